/*
 * Pins the counting and guard rules of SyncPlan and the exact spelling its enum name tables
 * accept. The plans come from one builder that gives each kind of operation its own byte size, so
 * a total shows which kinds went into it.
 */
#include <gtest/gtest.h>

#include "engine/src/model/sync_types.h"

namespace tw::engine {
namespace {

// Deletions alternate, starting with deleteRemote at index 0, so four of them are two per side and
// a count of one kind alone would give 2.
SyncPlan planWith(int uploads, int deletes, int conflicts, int64_t destination, std::optional<bool> guard = {}) {
  SyncPlan plan;
  for (int i = 0; i < uploads; ++i) plan.ops.push_back({OpKind::upload, "u" + std::to_string(i), 10, {}});
  for (int i = 0; i < conflicts; ++i)
    plan.ops.push_back({OpKind::conflict, "c" + std::to_string(i), 7, "c" + std::to_string(i) + " (conflict)"});
  for (int i = 0; i < deletes; ++i)
    plan.ops.push_back({i % 2 ? OpKind::deleteLocal : OpKind::deleteRemote, "d" + std::to_string(i), 0, {}});
  plan.destinationCount = destination;
  plan.deleteGuard = guard;
  return plan;
}

TEST(SyncPlan, DeleteGuardAtItsBoundaries) {
  // With no guard set, 10 deletions of 39 trip because 4 times 10 exceeds 39, while 11 of 44 just
  // pass. A set guard overrides the computation both ways: false lets 100 of 100 through, true
  // trips even an empty plan.
  struct Case {
    int deletes;
    int64_t destination;
    std::optional<bool> guard;
    bool trips;
  } cases[] = {
      {10, 40, {}, false},   // 40 is not less than 40
      {10, 39, {}, true},
      {9, 0, {}, false},     // fewer than 10 never trips the computed rule
      {9, 10, {}, false},
      {10, 0, {}, true},
      {11, 44, {}, false},
      {11, 43, {}, true},
      {100, 100, false, false},
      {1, 1000, true, true},
      {0, 0, true, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(planWith(0, c.deletes, 0, c.destination, c.guard).tripsDeleteGuard(), c.trips)
        << c.deletes << " of " << c.destination;
}

TEST(SyncPlan, DerivedCounts) {
  auto plan = planWith(3, 4, 2, 10);
  EXPECT_EQ(plan.deleteCount(), 4);
  EXPECT_EQ(plan.transferCount(), 5);  // conflicts count as transfers
  EXPECT_EQ(plan.conflictCount(), 2);
  EXPECT_EQ(plan.totalBytes(), 3 * 10 + 2 * 7);
  EXPECT_EQ(planWith(0, 5, 0, 5).totalBytes(), 0);
  EXPECT_EQ(SyncPlan{}.transferCount(), 0);
}

TEST(SyncPlan, EnumNamesAreStrict) {
  EXPECT_EQ(kSyncDirectionNames.name(SyncDirection::twoWay), "twoWay");
  EXPECT_EQ(kSyncDirectionNames.parse("pull"), SyncDirection::pull);
  EXPECT_THROW(kSyncDirectionNames.parse("Pull"), ArgumentError);
  EXPECT_EQ(kOpKindNames.parse("deleteLocal"), OpKind::deleteLocal);
}

}  // namespace
}  // namespace tw::engine
