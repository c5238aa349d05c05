#include "engine/src/diff/differ.h"

#include <gtest/gtest.h>

#include <map>

namespace tw::engine {
namespace {

const ProviderCapabilities kS3{true, ChecksumKind::md5, false};
const ProviderCapabilities kDav{false, ChecksumKind::none, true};

struct Sides {
  PathMap<LocalEntry> local;
  PathMap<RemoteEntry> remote;
  PathMap<IndexEntry> index;
  std::map<std::string, std::string> localHashes;  // what hashLocal answers
  std::vector<std::string> hashed;

  void addLocal(const std::string& p, int64_t size, int64_t mtime, std::string md5 = "") {
    local[p] = LocalEntry{p, size, mtime};
    if (!md5.empty()) localHashes[p] = md5;
  }
  void addRemote(const std::string& p, int64_t size, std::optional<std::string> hash, std::string ref) {
    remote[p] = RemoteEntry{p, size, std::nullopt, std::move(hash), std::move(ref)};
  }
  void addIndex(const std::string& p, int64_t size, int64_t mtime, std::optional<std::string> hash,
                std::optional<std::string> ref) {
    index[p] = IndexEntry{p, size, mtime, std::move(hash), std::move(ref), 1};
  }
  DiffResult run(const ProviderCapabilities& caps, SyncDirection dir) {
    return Differ::compute(
        caps, dir,
        [this](const std::string& p) {
          hashed.push_back(p);
          return localHashes.at(p);
        },
        index, local, 5000, remote);
  }
};

std::vector<SyncOp> ops(const DiffResult& r) { return r.plan.ops; }

// The decision table for a path both sides hold: each row is run as a push
// and as a pull; the transfer goes in the run's direction.
TEST(OneWayDiffer, DecisionTableForBothDirections) {
  struct Row {
    const char* label;
    ProviderCapabilities caps;
    int64_t localSize, remoteSize;
    std::optional<std::string> remoteHash;
    std::string remoteRef;
    bool hasIndex;
    int64_t indexSize, indexMtime;
    std::optional<std::string> indexHash, indexRef;
    std::string localMd5;
    bool transfer;
    bool hashesLocal;
    bool recordsIndex;
  } rows[] = {
      {"sizes differ", kS3, 5, 6, "h", "r", true, 5, 100, "h", "r", "h", true, false, false},
      {"current, refs equal", kDav, 5, 5, {}, "r1", true, 5, 100, {}, "r1", "", false, false, false},
      {"current, refs differ", kDav, 5, 5, {}, "r2", true, 5, 100, {}, "r1", "", true, false, false},
      {"current, no recorded ref", kDav, 5, 5, {}, "r1", true, 5, 100, {}, {}, "", true, false, false},
      {"current, hashes equal", kS3, 5, 5, "h", "r2", true, 5, 100, "h", "r1", "", false, false, false},
      {"current, hashes differ", kS3, 5, 5, "h2", "r1", true, 5, 100, "h1", "r1", "", true, false, false},
      {"current, no remote hash: refs decide", kS3, 5, 5, {}, "r1", true, 5, 100, "h", "r1", "", false, false,
       false},
      {"current, no remote hash, refs differ", kS3, 5, 5, {}, "r2", true, 5, 100, "h", "r1", "", true, false,
       false},
      {"no index, hash proves equal", kS3, 5, 5, "h", "r", false, 0, 0, {}, {}, "h", false, true, true},
      {"no index, hash differs", kS3, 5, 5, "h", "r", false, 0, 0, {}, {}, "x", true, true, false},
      {"no index, not comparable", kDav, 5, 5, {}, "r", false, 0, 0, {}, {}, "", true, false, false},
      {"stale mtime, hash equal", kS3, 5, 5, "h", "r", true, 5, 99, "h", "r", "h", false, true, true},
      {"stale mtime, WebDAV", kDav, 5, 5, {}, "r", true, 5, 99, {}, "r", "", true, false, false},
      {"stale size in index", kDav, 5, 5, {}, "r", true, 4, 100, {}, "r", "", true, false, false},
  };
  for (SyncDirection dir : {SyncDirection::push, SyncDirection::pull}) {
    for (const auto& row : rows) {
      Sides s;
      s.addLocal("f", row.localSize, 100, row.localMd5);
      s.addRemote("f", row.remoteSize, row.remoteHash, row.remoteRef);
      if (row.hasIndex) s.addIndex("f", row.indexSize, row.indexMtime, row.indexHash, row.indexRef);
      auto result = s.run(row.caps, dir);
      std::string label = std::string(row.label) + (dir == SyncDirection::push ? " (push)" : " (pull)");
      if (row.transfer) {
        ASSERT_EQ(result.plan.ops.size(), 1u) << label;
        const auto& op = result.plan.ops[0];
        EXPECT_EQ(op.kind, dir == SyncDirection::push ? OpKind::upload : OpKind::download) << label;
        EXPECT_EQ(op.bytes, dir == SyncDirection::push ? row.localSize : row.remoteSize) << label;
      } else {
        EXPECT_TRUE(result.plan.ops.empty()) << label;
      }
      EXPECT_EQ(!s.hashed.empty(), row.hashesLocal) << label;
      if (row.recordsIndex) {
        ASSERT_EQ(result.indexUpdates.size(), 1u) << label;
        EXPECT_EQ(result.indexUpdates[0], (IndexEntry{"f", row.localSize, 100, row.localMd5, row.remoteRef, 5000}))
            << label;
      } else {
        EXPECT_TRUE(result.indexUpdates.empty()) << label;
      }
    }
  }
}

TEST(OneWayDiffer, MissingAtDestinationTransfersAndExtraIsDeleted) {
  Sides s;
  s.addLocal("b.txt", 3, 1);
  s.addLocal("a.txt", 2, 1);
  s.addRemote("z.txt", 9, {}, "r");
  s.addRemote("c.txt", 9, {}, "r");
  auto push = s.run(kDav, SyncDirection::push);
  EXPECT_EQ(ops(push), (std::vector<SyncOp>{{OpKind::upload, "a.txt", 2, {}},
                                            {OpKind::upload, "b.txt", 3, {}},
                                            {OpKind::deleteRemote, "c.txt", 0, {}},
                                            {OpKind::deleteRemote, "z.txt", 0, {}}}));
  EXPECT_EQ(push.plan.destinationCount, 2);
  EXPECT_FALSE(push.plan.deleteGuard.has_value());

  auto pull = s.run(kDav, SyncDirection::pull);
  EXPECT_EQ(ops(pull), (std::vector<SyncOp>{{OpKind::download, "c.txt", 9, {}},
                                            {OpKind::download, "z.txt", 9, {}},
                                            {OpKind::deleteLocal, "a.txt", 0, {}},
                                            {OpKind::deleteLocal, "b.txt", 0, {}}}));
  EXPECT_EQ(pull.plan.destinationCount, 2);
}

TEST(OneWayDiffer, EmptySourceDeletesAllAndTripsGuard) {
  Sides s;
  for (int i = 0; i < 40; ++i) s.addRemote("f" + std::to_string(i), 1, {}, "r");
  auto r = s.run(kDav, SyncDirection::push);
  EXPECT_EQ(r.plan.deleteCount(), 40);
  EXPECT_EQ(r.plan.transferCount(), 0);
  EXPECT_EQ(r.plan.destinationCount, 40);
  EXPECT_TRUE(r.plan.tripsDeleteGuard());
}

TEST(OneWayDiffer, FirstPushToS3HoldingSameFilesHashesEachOnce) {
  Sides s;
  for (int i = 0; i < 5; ++i) {
    std::string p = "d/f" + std::to_string(i);
    s.addLocal(p, 10, 7, "m" + std::to_string(i));
    s.addRemote(p, 10, "m" + std::to_string(i), "m" + std::to_string(i));
  }
  auto r = s.run(kS3, SyncDirection::push);
  EXPECT_TRUE(r.plan.ops.empty());
  EXPECT_EQ(r.indexUpdates.size(), 5u);
  EXPECT_EQ(s.hashed.size(), 5u);
  // Same files on WebDAV: all uploaded, nothing hashed.
  Sides dav = s;
  dav.hashed.clear();
  for (auto& [p, e] : dav.remote) e.hash.reset();
  auto d = dav.run(kDav, SyncDirection::push);
  EXPECT_EQ(d.plan.ops.size(), 5u);
  EXPECT_TRUE(dav.hashed.empty());
}

TEST(OneWayDiffer, OrdersByUtf16AndLeavesIndexOfVanishedPathsAlone) {
  Sides s;
  s.addLocal("\xEE\x80\x80", 1, 1);      // U+E000
  s.addLocal("\xF0\x9F\x98\x80", 1, 1);  // U+1F600 sorts first in UTF-16
  s.addLocal("B", 1, 1);
  s.addLocal("a", 1, 1);
  s.addIndex("gone", 1, 1, {}, "r");
  auto r = s.run(kDav, SyncDirection::push);
  ASSERT_EQ(r.plan.ops.size(), 4u);
  EXPECT_EQ(r.plan.ops[0].relPath, "B");
  EXPECT_EQ(r.plan.ops[1].relPath, "a");
  EXPECT_EQ(r.plan.ops[2].relPath, "\xF0\x9F\x98\x80");
  EXPECT_EQ(r.plan.ops[3].relPath, "\xEE\x80\x80");
  EXPECT_TRUE(r.indexUpdates.empty());
}

TEST(OneWayDiffer, HashFailurePassesOnAndTwoWayIsRefused) {
  Sides s;
  s.addLocal("f", 5, 1);
  s.addRemote("f", 5, "h", "r");
  EXPECT_THROW(Differ::compute(
                   kS3, SyncDirection::push, [](const std::string&) -> std::string { throw std::runtime_error("gone"); },
                   s.index, s.local, 0, s.remote),
               std::runtime_error);
  EXPECT_THROW(s.run(kDav, SyncDirection::twoWay), ArgumentError);
}

}  // namespace
}  // namespace tw::engine
