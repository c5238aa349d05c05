// Deletions a run cannot vouch for: what one side lacks of a path the runs
// before left out by a rule (it may have gone while nobody looked), and what
// a one-way run that has never gone ahead with its index would delete on the
// destination (files it never saw). End to end: a real folder, a real index
// file and a folder-backed remote.

#include <gtest/gtest.h>

#include <functional>

#include "core/errors.h"
#include "engine/src/engine/sync_engine.h"
#include "engine/src/index/sqlite_index_store.h"
#include "engine/src/util/hash.h"
#include "engine/tests/support/engine_run.h"
#include "engine/tests/support/event_log.h"
#include "engine/tests/support/folder_provider.h"

namespace tw::engine {
namespace {

using testing::EventLog;
using testing::FolderProvider;
using testing::TempDir;
using testing::treeOf;
using testing::writeFile;
namespace fs = std::filesystem;

using testing::Tree;
using Rules = std::vector<FilterRule>;

constexpr int64_t kOld = 1'000'000'000;  // seconds: 2001
constexpr int64_t kNew = 1'600'000'000;  // seconds: 2020

class Pairing {
 public:
  explicit Pairing(bool md5Hashes = false)
      : local(dir.path() / "local"),
        remote(dir.path() / "remote"),
        store(pathToUtf8(dir.path() / "sync_index.db")),
        provider(remote, md5Hashes) {
    fs::create_directories(local);
    fs::create_directories(remote);
  }

  EventLog run(SyncDirection direction, const Rules& rules = {}, RunOptions options = {}, std::string place = "") {
    return testing::runChecked(store,
                               PairingConfig{"p", pathToUtf8(local), direction, rules, "laptop", std::move(place)},
                               provider, 2, options);
  }

  Tree localTree() const { return treeOf(local); }
  Tree remoteTree() const { return treeOf(remote); }

  TempDir dir;
  fs::path local, remote;
  SqliteIndexStore store;
  FolderProvider provider;
};

int64_t deletionsOf(const EventLog& log) {
  for (const auto& event : log.events())
    if (const auto* ready = std::get_if<PlanReady>(&event)) return ready->plan.deleteCount();
  return -1;
}

std::vector<SyncOp> opsOf(const EventLog& log) {
  for (const auto& event : log.events())
    if (const auto* ready = std::get_if<PlanReady>(&event)) return ready->plan.ops;
  return {};
}

// --- A path back from being left out -------------------------------------

struct LeftOutCase {
  const char* name;
  Tree synced;                        // in step on both sides, recorded, before any rule
  Rules leftOutBy;                    // the rules of the runs that left the paths out
  std::function<void(Pairing&)> meanwhile;  // what changes while they are out
  Rules backWith;                     // the rules of the run they are back in
  Tree after;                         // both sides after that run
  friend void PrintTo(const LeftOutCase& c, std::ostream* os) { *os << c.name; }
};

const Tree kVideos{{"notes.txt", "n"}, {"videos/a.mp4", "clip a"}, {"videos/b.mp4", "clip b"},
                   {"videos/old/c.mp4", "clip c"}};

Rules excludeFolder(const char* pattern) {
  return {FilterRule::create(FilterAction::exclude, pattern, FilterTarget::folders)};
}

class LeftOutPaths : public ::testing::TestWithParam<LeftOutCase> {};

// Two-way: the side that lacks such a path takes it as first seen there and
// gets it back; a path both sides hold keeps its entry as the base.
TEST_P(LeftOutPaths, TwoWayBringsBackWhatOneSideLostWhileTheyWereOut) {
  const LeftOutCase& c = GetParam();
  Pairing p;
  for (const auto& [path, content] : c.synced) writeFile(p.local, path, content, kOld);
  ASSERT_EQ(p.run(SyncDirection::twoWay).report().filesTransferred, static_cast<int64_t>(c.synced.size()));
  ASSERT_EQ(p.remoteTree(), c.synced);

  auto out = p.run(SyncDirection::twoWay, c.leftOutBy);
  EXPECT_TRUE(opsOf(out).empty());
  c.meanwhile(p);
  // Still out: nothing happens to them.
  EXPECT_TRUE(opsOf(p.run(SyncDirection::twoWay, c.leftOutBy)).empty());

  auto back = p.run(SyncDirection::twoWay, c.backWith);
  ASSERT_EQ(back.names().back(), "CycleCompleted");
  EXPECT_EQ(back.report().filesDeleted, 0);
  EXPECT_EQ(back.report().conflicts.size(), 0u);
  EXPECT_EQ(p.localTree(), c.after);
  EXPECT_EQ(p.remoteTree(), c.after);
  // Settled: the next run has nothing to do.
  EXPECT_TRUE(opsOf(p.run(SyncDirection::twoWay, c.backWith)).empty());
}

const LeftOutCase kLeftOutCases[] = {
    {"FolderRuleLiftedAfterALocalDeletion", kVideos, excludeFolder("videos"),
     [](Pairing& p) { fs::remove_all(p.local / "videos"); }, {}, kVideos},
    {"FolderRuleLiftedAfterARemoteDeletion", kVideos, excludeFolder("videos"),
     [](Pairing& p) { fs::remove_all(p.remote / "videos"); }, {}, kVideos},
    {"FolderRuleEditedIntoAnotherRule", kVideos, excludeFolder("videos"),
     [](Pairing& p) { fs::remove_all(p.local / "videos"); },
     Rules{FilterRule::create(FilterAction::exclude, "*.tmp", FilterTarget::files)}, kVideos},
    {"FileRuleLifted", Tree{{"art.psd", "layers"}, {"notes.txt", "n"}},
     Rules{FilterRule::create(FilterAction::exclude, "*.psd", FilterTarget::files)},
     [](Pairing& p) { fs::remove(p.local / "art.psd"); }, {}, Tree{{"art.psd", "layers"}, {"notes.txt", "n"}}},
    {"SizeBoundLifted", Tree{{"big.bin", "0123456789"}, {"notes.txt", "n"}},
     Rules{FilterRule::create(FilterAction::exclude, "*", FilterTarget::files, {.minSizeBytes = 5})},
     [](Pairing& p) { fs::remove(p.local / "big.bin"); }, {}, Tree{{"big.bin", "0123456789"}, {"notes.txt", "n"}}},
    {"DateBoundLifted", Tree{{"old.txt", "from 2001"}},
     // The remote copy is as new as its upload: the bound hides it there.
     Rules{FilterRule::create(FilterAction::exclude, "*", FilterTarget::files,
                              {.modifiedAfterMs = (kOld + 1000) * 1000})},
     [](Pairing& p) { fs::remove(p.local / "old.txt"); }, {}, Tree{{"old.txt", "from 2001"}}},
    {"OnBothSidesUnchangedTakesNoConflictCopy", kVideos, excludeFolder("videos"), [](Pairing&) {}, {}, kVideos},
    {"OnBothSidesEditedOnOneCarriesTheEdit", kVideos, excludeFolder("videos"),
     [](Pairing& p) { writeFile(p.remote, "videos/a.mp4", "clip a, recut", kNew); }, {},
     Tree{{"notes.txt", "n"}, {"videos/a.mp4", "clip a, recut"}, {"videos/b.mp4", "clip b"},
          {"videos/old/c.mp4", "clip c"}}},
};

INSTANTIATE_TEST_SUITE_P(TwoWay, LeftOutPaths, ::testing::ValuesIn(kLeftOutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One-way: a deletion of such a path waits for approval, however few.
struct OneWayCase {
  const char* name;
  SyncDirection direction;
  bool lostOnTheSource;  // else the destination lost it; the source brings it back
  friend void PrintTo(const OneWayCase& c, std::ostream* os) { *os << c.name; }
};

class LeftOutOneWay : public ::testing::TestWithParam<OneWayCase> {};

TEST_P(LeftOutOneWay, DeletionsOfPathsBackFromBeingLeftOutWaitForApproval) {
  const OneWayCase& c = GetParam();
  const bool push = c.direction == SyncDirection::push;
  Pairing p;
  const fs::path& source = push ? p.local : p.remote;
  const fs::path& destination = push ? p.remote : p.local;
  for (const auto& [path, content] : kVideos) writeFile(source, path, content, kOld);
  ASSERT_EQ(p.run(c.direction).report().filesTransferred, 4);
  const Rules rules = excludeFolder("videos");
  EXPECT_TRUE(opsOf(p.run(c.direction, rules)).empty());
  fs::remove_all((c.lostOnTheSource ? source : destination) / "videos");
  EXPECT_TRUE(opsOf(p.run(c.direction, rules)).empty());

  auto back = p.run(c.direction);
  if (!c.lostOnTheSource) {
    // Nothing to delete: the source copies them over again.
    ASSERT_EQ(back.names().back(), "CycleCompleted");
    EXPECT_EQ(p.localTree(), kVideos);
    EXPECT_EQ(p.remoteTree(), kVideos);
    return;
  }
  ASSERT_EQ(back.names().back(), "NeedsAttention");
  EXPECT_EQ(deletionsOf(back), 3);
  EXPECT_EQ(treeOf(destination), kVideos);
  // Asked again without an answer: still held.
  EXPECT_EQ(p.run(c.direction).names().back(), "NeedsAttention");
  auto approved = p.run(c.direction, {}, RunOptions{.approvedDeleteCount = 3});
  ASSERT_EQ(approved.names().back(), "CycleCompleted");
  EXPECT_EQ(approved.report().filesDeleted, 3);
  EXPECT_EQ(treeOf(destination), (Tree{{"notes.txt", "n"}}));
  // From then on the ordinary guard: one deletion of a file that was never
  // left out goes ahead.
  writeFile(destination, "other.txt", "another device's");
  EXPECT_EQ(p.run(c.direction).report().filesDeleted, 1);
  EXPECT_EQ(treeOf(destination), (Tree{{"notes.txt", "n"}}));
}

const OneWayCase kOneWayCases[] = {
    {"PushAfterALocalDeletion", SyncDirection::push, true},
    {"PullAfterARemoteDeletion", SyncDirection::pull, true},
    {"PushAfterARemoteDeletion", SyncDirection::push, false},
    {"PullAfterALocalDeletion", SyncDirection::pull, false},
};

INSTANTIATE_TEST_SUITE_P(Directions, LeftOutOneWay, ::testing::ValuesIn(kOneWayCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A run held for another reason still notes what it left out, so a path
// left out only by that run is known for out of sight later.
TEST(LeftOutPathsRecord, AHeldRunNotesWhatItLeftOutAndForgetsNothing) {
  Pairing p;
  for (int i = 0; i < 12; ++i) writeFile(p.local, "f" + std::to_string(i) + ".txt", "x", kOld);
  writeFile(p.local, "art.psd", "layers", kOld);
  ASSERT_EQ(p.run(SyncDirection::twoWay).report().filesTransferred, 13);
  // Twelve local deletions trip the guard; the run that holds them is the
  // only one that ever left art.psd out.
  for (int i = 0; i < 12; ++i) fs::remove(p.local / ("f" + std::to_string(i) + ".txt"));
  const Rules psd{FilterRule::create(FilterAction::exclude, "*.psd", FilterTarget::files)};
  ASSERT_EQ(p.run(SyncDirection::twoWay, psd).names().back(), "NeedsAttention");
  EXPECT_EQ(p.store.leftOutPaths("p"), std::vector<std::string>{"art.psd"});
  fs::remove(p.local / "art.psd");
  auto back = p.run(SyncDirection::twoWay, {}, RunOptions{.approvedDeleteCount = 12});
  ASSERT_EQ(back.names().back(), "CycleCompleted");
  EXPECT_EQ(back.report().filesDeleted, 12);
  EXPECT_EQ(p.localTree(), (Tree{{"art.psd", "layers"}}));
  EXPECT_EQ(p.remoteTree(), (Tree{{"art.psd", "layers"}}));
  EXPECT_TRUE(p.store.leftOutPaths("p").empty());
}

// A transfer that brings such a path back and fails leaves it first seen:
// the next run tries again and never takes the lack for a deletion.
TEST(LeftOutPathsRecord, AFailedCopyBackIsTriedAgainNotTakenForADeletion) {
  Pairing p;
  writeFile(p.local, "videos/a.mp4", "clip a", kOld);
  writeFile(p.local, "notes.txt", "n", kOld);
  p.run(SyncDirection::twoWay);
  p.run(SyncDirection::twoWay, excludeFolder("videos"));
  fs::remove_all(p.local / "videos");
  p.provider.hook = [](const std::string& op, const std::string& path) {
    if (op == "download" && path == "videos/a.mp4") throw StateError("refused");
  };
  auto failed = p.run(SyncDirection::twoWay);
  EXPECT_EQ(failed.report().failures.size(), 1u);
  p.provider.hook = nullptr;
  auto again = p.run(SyncDirection::twoWay);
  EXPECT_EQ(again.report().filesDeleted, 0);
  EXPECT_EQ(p.localTree(), (Tree{{"notes.txt", "n"}, {"videos/a.mp4", "clip a"}}));
  EXPECT_EQ(p.remoteTree(), p.localTree());
}

// --- A one-way run that never went ahead with its index --------------------

struct FirstRunCase {
  const char* name;
  SyncDirection direction;
  bool md5Hashes;  // a remote whose hashes compare: equal files are recorded before the hold
  std::function<void(Pairing&)> beforeRun;  // what makes this run a first one
  friend void PrintTo(const FirstRunCase& c, std::ostream* os) { *os << c.name; }
};

class FirstOneWayRuns : public ::testing::TestWithParam<FirstRunCase> {};

// A second device's first push onto a folder where another keeps 8 files (or
// the pull sibling): every deletion on the destination waits for approval,
// and asking again without one holds again, even after the equal files were
// recorded. Once approved, the ordinary guard applies.
TEST_P(FirstOneWayRuns, HoldEveryDeletionOnTheDestinationUntilApproved) {
  const FirstRunCase& c = GetParam();
  const bool push = c.direction == SyncDirection::push;
  Pairing p(c.md5Hashes);
  const fs::path& source = push ? p.local : p.remote;
  const fs::path& destination = push ? p.remote : p.local;
  c.beforeRun(p);
  Tree theirs;
  for (int i = 0; i < 8; ++i) theirs["desk/f" + std::to_string(i) + ".txt"] = "desktop " + std::to_string(i);
  for (const auto& [path, content] : theirs) writeFile(destination, path, content);
  writeFile(source, "laptop.txt", "mine");
  // One file both hold alike.
  writeFile(source, "shared.txt", "same");
  writeFile(destination, "shared.txt", "same");
  Tree before = theirs;
  before["shared.txt"] = "same";

  for (int attempt = 0; attempt < 2; ++attempt) {
    auto held = p.run(c.direction, {}, {}, "place");
    ASSERT_EQ(held.names().back(), "NeedsAttention") << attempt;
    const SyncPlan plan = std::get<NeedsAttention>(held.events().back()).plan;
    EXPECT_EQ(plan.deleteCount(), 8);
    EXPECT_EQ(plan.destinationCount, 9);
    EXPECT_EQ(treeOf(destination), before);
  }
  auto approved = p.run(c.direction, {}, RunOptions{.approvedDeleteCount = 8}, "place");
  ASSERT_EQ(approved.names().back(), "CycleCompleted");
  EXPECT_EQ(approved.report().filesDeleted, 8);
  EXPECT_EQ(treeOf(destination), (Tree{{"laptop.txt", "mine"}, {"shared.txt", "same"}}));

  // Another device adds a file to the destination: one deletion, below the
  // guard, goes ahead as it did before.
  writeFile(destination, "late.txt", "late");
  auto next = p.run(c.direction, {}, {}, "place");
  ASSERT_EQ(next.names().back(), "CycleCompleted");
  EXPECT_EQ(next.report().filesDeleted, 1);
}

const FirstRunCase kFirstRunCases[] = {
    {"PushWithNoIndex", SyncDirection::push, false, [](Pairing&) {}},
    {"PullWithNoIndex", SyncDirection::pull, false, [](Pairing&) {}},
    {"PushWithNoIndexRecordingEqualFiles", SyncDirection::push, true, [](Pairing&) {}},
    {"PullWithNoIndexRecordingEqualFiles", SyncDirection::pull, true, [](Pairing&) {}},
    // The index of another place goes with the change of place.
    {"PushAfterAChangeOfPlace", SyncDirection::push, false,
     [](Pairing& p) {
       writeFile(p.local, "earlier.txt", "e");
       p.run(SyncDirection::push, {}, {}, "another place");
       fs::remove(p.local / "earlier.txt");
       fs::remove_all(p.remote);
       fs::create_directories(p.remote);
     }},
    {"PullAfterTheIndexWasRemoved", SyncDirection::pull, false,
     [](Pairing& p) {
       writeFile(p.remote, "earlier.txt", "e");
       p.run(SyncDirection::pull, {}, {}, "place");
       p.store.removeAllForPairing("p");
       fs::remove_all(p.remote);
       fs::create_directories(p.remote);
       fs::remove(p.local / "earlier.txt");
     }},
};

INSTANTIATE_TEST_SUITE_P(Directions, FirstOneWayRuns, ::testing::ValuesIn(kFirstRunCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A first run that deletes nothing, and a first two-way run (which has no
// base to delete from), go ahead at once.
TEST(FirstRunsThatDeleteNothing, GoAheadInEveryDirection) {
  for (auto direction : {SyncDirection::push, SyncDirection::pull, SyncDirection::twoWay}) {
    SCOPED_TRACE(kSyncDirectionNames.name(direction));
    Pairing p;
    writeFile(p.local, "mine.txt", "m");
    if (direction != SyncDirection::push) writeFile(p.remote, "theirs.txt", "t");
    if (direction == SyncDirection::pull) fs::remove(p.local / "mine.txt");
    auto log = p.run(direction);
    ASSERT_EQ(log.names().back(), "CycleCompleted");
    EXPECT_EQ(log.report().filesDeleted, 0);
    EXPECT_EQ(p.localTree(), p.remoteTree());
  }
}

}  // namespace
}  // namespace tw::engine
