// Two-way runs against s3rver that decide by the remote MD5 hashes (the S3
// ETags) instead of downloading: every download is counted by a wrapper
// around the real provider.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/src/util/hash.h"
#include "engine/tests/support/counting_provider.h"
#include "tests/e2e/e2e_fixture.h"

namespace tw::e2e {
namespace {

using engine::testing::CountingProvider;

class S3Hashes : public E2eTest {
 protected:
  void SetUp() override {
    useServer("s3rver");
    if (IsSkipped() || HasFatalFailure()) return;
    local_ = localRoot("local");
    tree_ = {{"a.txt", "alpha"},
             {"sub/dir/b.txt", "bravo, nested"},
             {"caf\xC3\xA9 100% #1.txt", "unicode, space, percent"},
             {"big.bin", pseudoRandom((2 << 20) + 5, 3)},
             {"empty", ""}};
    for (const auto& [path, content] : tree_) writeFile(local_, path, content);
    auto push = run(config("main", local_, SyncDirection::push));
    ASSERT_TRUE(push.report().failures.empty()) << push.report().failures.front().message;
    ASSERT_EQ(remote(), tree_);
  }

  // A two-way run through the counting wrapper.
  EventLog countedRun(const std::string& pairingId, CountingProvider*& counter) {
    real_ = target().provider();
    counted_ = std::make_unique<CountingProvider>(*real_);
    counter = counted_.get();
    return run(config(pairingId, local_, SyncDirection::twoWay), counted_.get());
  }

  std::string md5Of(const std::string& relPath) {
    return engine::md5OfFile(engine::localPathFor(engine::pathToUtf8(local_), relPath));
  }

  fs::path local_;
  Tree tree_;
  std::unique_ptr<engine::RemoteProvider> real_;
  std::unique_ptr<CountingProvider> counted_;
};

TEST_F(S3Hashes, ListingCarriesTheMd5OfEveryFile) {
  auto p = target().provider();
  ASSERT_TRUE(p->capabilities().comparableHashes);
  auto index = store().loadAll("main");
  int seen = 0;
  p->list(
      [&](engine::RemoteEntry e) {
        ++seen;
        ASSERT_TRUE(e.hash) << e.relPath;
        EXPECT_EQ(*e.hash, md5Of(e.relPath)) << e.relPath;
        ASSERT_TRUE(index.contains(e.relPath)) << e.relPath;
        EXPECT_EQ(index[e.relPath].contentHash, e.hash) << e.relPath;
      },
      {});
  EXPECT_EQ(seen, static_cast<int>(tree_.size()));
}

TEST_F(S3Hashes, NoChangeTwoWayRunDownloadsNothing) {
  CountingProvider* counter = nullptr;
  auto idle = countedRun("main", counter);
  EXPECT_EQ(opsOf(idle), std::vector<std::string>{});
  EXPECT_EQ(counter->downloads, 0);
  EXPECT_EQ(counter->uploads, 0);
  EXPECT_EQ(counter->removes, 0);
  EXPECT_EQ(counter->lists, 1);
}

TEST_F(S3Hashes, TouchedFilesAreConfirmedByHashWithoutDownload) {
  // New modification times, same bytes: the local hash matches the recorded
  // one, the index takes the new times and nothing moves.
  for (const auto& [path, content] : tree_) writeFile(local_, path, content, 1'600'000'000);
  CountingProvider* counter = nullptr;
  auto run = countedRun("main", counter);
  EXPECT_EQ(opsOf(run), std::vector<std::string>{});
  EXPECT_EQ(counter->downloads, 0);
  EXPECT_EQ(counter->uploads, 0);
  auto index = store().loadAll("main");
  for (const auto& [path, content] : tree_) {
    ASSERT_TRUE(index.contains(path)) << path;
    EXPECT_EQ(index[path].localMtime, 1'600'000'000'000'000) << path;
    EXPECT_EQ(index[path].contentHash, md5Of(path)) << path;
  }
}

TEST_F(S3Hashes, FreshPairingOverEqualTreesComparesHashesInsteadOfDownloading) {
  // No index rows: both sides look added. Equal hashes make them one file;
  // without comparable hashes each would be a conflict.
  CountingProvider* counter = nullptr;
  auto fresh = countedRun("fresh", counter);
  EXPECT_EQ(opsOf(fresh), std::vector<std::string>{});
  EXPECT_EQ(counter->downloads, 0);
  EXPECT_EQ(counter->uploads, 0);
  auto index = store().loadAll("fresh");
  EXPECT_EQ(index.size(), tree_.size());
  for (const auto& [path, content] : tree_) EXPECT_EQ(index[path].contentHash, md5Of(path)) << path;
  EXPECT_EQ(treeOf(local_), tree_);
}

TEST_F(S3Hashes, RemoteEditOfTheSameSizeIsFoundByItsHash) {
  // The same length, other bytes: only the hash tells, and only that file
  // is downloaded.
  {
    auto other = target().provider();
    putRemote(*other, scratch(), "a.txt", "ALPHA");
  }
  CountingProvider* counter = nullptr;
  auto run = countedRun("main", counter);
  EXPECT_EQ(opsOf(run), std::vector<std::string>{"download:a.txt"});
  EXPECT_EQ(counter->downloads, 1);
  EXPECT_EQ(counter->uploads, 0);
  EXPECT_EQ(readFile(local_, "a.txt"), "ALPHA");
}

TEST_F(S3Hashes, MultipartObjectsWithoutMd5AreComparedByTheirRef) {
  // A multipart ETag ("<md5 of md5s>-<parts>") states no MD5: the listing
  // gives no hash and the runs decide by the ETag as a ref.
  const std::string big = pseudoRandom((6 << 20) + 1, 21);
  writeFile(local_, "multi.bin", big);
  auto multipart = s3ProviderWithMultipartFrom(target(), 5 << 20);
  auto push = run(config("main", local_, SyncDirection::twoWay), multipart.get());
  EXPECT_EQ(opsOf(push), std::vector<std::string>{"upload:multi.bin"});
  std::optional<engine::RemoteEntry> listed;
  multipart->list(
      [&](engine::RemoteEntry e) {
        if (e.relPath == "multi.bin") listed = e;
      },
      {});
  ASSERT_TRUE(listed);
  EXPECT_FALSE(listed->hash);
  EXPECT_NE(listed->ref.find('-'), std::string::npos) << listed->ref;
  EXPECT_EQ(store().loadAll("main")["multi.bin"].remoteRef, listed->ref);

  CountingProvider* counter = nullptr;
  auto idle = countedRun("main", counter);
  EXPECT_EQ(opsOf(idle), std::vector<std::string>{});
  EXPECT_EQ(counter->downloads, 0);

  // Another device stores other bytes of the same length in one piece.
  std::string other = big;
  other[0] = static_cast<char>(other[0] ^ 1);
  {
    auto p = target().provider();
    putRemote(*p, scratch(), "multi.bin", other);
  }
  auto changed = countedRun("main", counter);
  EXPECT_EQ(opsOf(changed), std::vector<std::string>{"download:multi.bin"});
  EXPECT_EQ(counter->downloads, 1);
  EXPECT_TRUE(readFile(local_, "multi.bin") == other);
}

}  // namespace
}  // namespace tw::e2e
