// A resolution acts only on the versions recorded with its conflict: real
// conflicts of real two-way runs against a folder-backed remote, a version
// that moved on afterwards on either side, and the next run that brings it
// in step.

#include <gtest/gtest.h>

#include "app/services/conflict_resolver/conflict_resolver.h"
#include "app/services/conflict_resolver/tests/conflict_bench.h"
#include "app/services/provider_factory/provider_factory.h"
#include "app/state/tests/support/run_task.h"
#include "core/errors.h"

namespace tw::app {
namespace {

using data::ConflictRow;
using engine::testing::readFile;
using engine::testing::writeFile;
using testing::ConflictBench;
using testing::runTask;
using testing::Tree;
using R = ConflictResolution;
namespace fs = std::filesystem;

class ConflictVersionsTest : public testing::FolderRemoteTest {
 protected:
  Tree remoteTree() { return engine::testing::treeOf(remoteRoot); }
  ConflictIndex index() const { return {bench.indexPath(), ConflictBench::kPairingId}; }
  ConflictRow oneConflict() {
    auto rows = bench.makeConflicts(remote, {{"docs/x.txt", "mine X", "theirs X!"}});
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? ConflictRow{} : rows[0];
  }
};

// Where a version moves on after the conflict was found.
enum class Moved { remoteFile, localFile, remoteCopy, localCopy };

struct MovedCase {
  const char* name;
  R choice;
  Moved moved;
  // The same size as before: only the time (here) or the ref (there) tells.
  bool sameSize;
};

class ConflictMovedOnTest : public ConflictVersionsTest, public ::testing::WithParamInterface<MovedCase> {
 protected:
  // Changes the version `moved` names, as the other device or the user would.
  void move(const ConflictRow& row, Moved moved, bool sameSize) {
    const std::string content = sameSize ? "later X!!" : "a later edit of x";
    switch (moved) {
      case Moved::remoteFile:
        writeFile(remoteRoot, row.relPath, content);
        break;
      case Moved::localFile:
        writeFile(bench.local, row.relPath, content, 1'800'000'000);
        break;
      case Moved::remoteCopy:
        writeFile(remoteRoot, row.conflictRelPath, sameSize ? "MINE X" : content);
        break;
      case Moved::localCopy:
        writeFile(bench.local, row.conflictRelPath, sameSize ? "MINE X" : content, 1'800'000'000);
        break;
    }
  }
};

TEST_P(ConflictMovedOnTest, RefusedUntouchedUntilARunBringsItInStep) {
  const MovedCase& c = GetParam();
  const ConflictRow row = oneConflict();
  ASSERT_TRUE(row.file && row.copy) << "the run records both versions with the conflict";
  move(row, c.moved, c.sameSize);
  const Tree localBefore = bench.localTree();
  const Tree remoteBefore = remoteTree();
  try {
    runTask(conflictResolver.resolve(bench.localRoot(), remote, c.choice, row, index()));
    FAIL() << "the resolution went ahead over a later version";
  } catch (const ConflictChangedError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Bad state: changed since the conflict was found; sync again to see both versions");
  }
  EXPECT_EQ(bench.localTree(), localBefore);
  EXPECT_EQ(remoteTree(), remoteBefore);

  // Without the index only the recorded versions vouch: still refused.
  auto batch = runTask(conflictResolver.resolveAll(std::map<int64_t, R>{{row.id, c.choice}}, bench.localRoot(),
                                                   remote, {row}));
  EXPECT_EQ(batch.changed, std::vector<int64_t>{row.id});
  EXPECT_TRUE(batch.resolved.empty());
  EXPECT_TRUE(batch.failures.empty());
  EXPECT_EQ(bench.localTree(), localBefore);
  EXPECT_EQ(remoteTree(), remoteBefore);

  // The next run brings the later version to both sides; the user sees both
  // versions, and the same choice now goes ahead on them.
  auto next = bench.sync(remote);
  EXPECT_TRUE(next.failures.empty());
  EXPECT_TRUE(next.conflicts.empty());
  const Tree seen = bench.localTree();
  ASSERT_EQ(remoteTree(), seen);
  runTask(conflictResolver.resolve(bench.localRoot(), remote, c.choice, row, index()));
  Tree expected = seen;
  if (c.choice == R::keepMine) expected[row.relPath] = seen.at(row.conflictRelPath);
  expected.erase(row.conflictRelPath);
  EXPECT_EQ(bench.localTree(), expected);
  EXPECT_EQ(remoteTree(), expected);
  auto after = bench.sync(remote);
  EXPECT_TRUE(after.conflicts.empty());
  EXPECT_EQ(after.filesTransferred, 0);
  EXPECT_EQ(bench.localTree(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConflictMovedOnTest,
    ::testing::Values(MovedCase{"MineOverTheirLaterEdit", R::keepMine, Moved::remoteFile, false},
                      MovedCase{"MineOverTheirLaterEditOfTheSameSize", R::keepMine, Moved::remoteFile, true},
                      MovedCase{"MineOverMyLaterEdit", R::keepMine, Moved::localFile, false},
                      MovedCase{"MineOverMyLaterEditOfTheSameSize", R::keepMine, Moved::localFile, true},
                      MovedCase{"MineAfterTheirEditOfTheCopy", R::keepMine, Moved::remoteCopy, false},
                      MovedCase{"MineAfterMyEditOfTheCopy", R::keepMine, Moved::localCopy, false},
                      MovedCase{"TheirsAfterTheirEditOfTheCopy", R::keepTheirs, Moved::remoteCopy, false},
                      MovedCase{"TheirsAfterTheirEditOfTheCopyOfTheSameSize", R::keepTheirs, Moved::remoteCopy, true},
                      MovedCase{"TheirsAfterMyEditOfTheCopy", R::keepTheirs, Moved::localCopy, true},
                      MovedCase{"TheirsAfterTheirLaterEdit", R::keepTheirs, Moved::remoteFile, false},
                      MovedCase{"TheirsAfterMyLaterEdit", R::keepTheirs, Moved::localFile, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The guarded writes themselves: a version that moves on between the look
// and the write is not replaced either.
TEST_F(ConflictVersionsTest, AVersionThatMovesOnDuringTheResolutionIsNotReplaced) {
  const ConflictRow row = oneConflict();
  remote.hook = [&](const std::string& op, const std::string& relPath) {
    if (op == "upload" && relPath == row.relPath) writeFile(remoteRoot, row.relPath, "theirs, saved just now");
  };
  EXPECT_THROW(runTask(conflictResolver.resolve(bench.localRoot(), remote, R::keepMine, row, index())),
               ConflictChangedError);
  remote.hook = nullptr;
  EXPECT_EQ(readFile(remoteRoot, row.relPath), "theirs, saved just now");
  EXPECT_EQ(readFile(bench.local, row.conflictRelPath), "mine X");
  EXPECT_EQ(readFile(remoteRoot, row.conflictRelPath), "mine X");
  EXPECT_EQ(readFile(bench.local, row.relPath), "theirs X!");

  // The user saves the file while keepMine's upload runs: that edit stays
  // here, mine went up, and the copy is kept on both sides, so the next run
  // finds the file changed on both sides.
  bench.sync(remote);
  remote.hook = [&](const std::string& op, const std::string& relPath) {
    if (op == "upload" && relPath == row.relPath)
      writeFile(bench.local, row.relPath, "my edit during the upload", 1'900'000'000);
  };
  EXPECT_THROW(runTask(conflictResolver.resolve(bench.localRoot(), remote, R::keepMine, row, index())),
               ConflictChangedError);
  remote.hook = nullptr;
  EXPECT_EQ(readFile(bench.local, row.relPath), "my edit during the upload");
  EXPECT_EQ(readFile(remoteRoot, row.relPath), "mine X");
  EXPECT_EQ(readFile(bench.local, row.conflictRelPath), "mine X");
  EXPECT_EQ(readFile(remoteRoot, row.conflictRelPath), "mine X");
}

// "Keep all": the rows whose versions moved on are left and counted; the
// others are resolved.
TEST_F(ConflictVersionsTest, ABatchLeavesTheRowsThatMovedOnAndCountsThem) {
  auto rows = bench.makeConflicts(remote, {{"a.txt", "mine A", "theirs A!"},
                                           {"b.txt", "mine B", "theirs B!"},
                                           {"c.txt", "mine C", "theirs C!"}});
  ASSERT_EQ(rows.size(), 3u);
  writeFile(remoteRoot, "a.txt", "theirs A, later");
  writeFile(bench.local, rows[2].conflictRelPath, "mine C, later", 1'800'000'000);
  std::map<int64_t, R> all;
  for (const auto& row : rows) all[row.id] = R::keepMine;
  auto result = runTask(conflictResolver.resolveAll(all, bench.localRoot(), remote, rows, index()));
  EXPECT_EQ(result.changed, (std::vector<int64_t>{rows[0].id, rows[2].id}));
  EXPECT_EQ(result.resolved, (std::vector<std::pair<int64_t, R>>{{rows[1].id, R::keepMine}}));
  EXPECT_TRUE(result.failures.empty());
  EXPECT_EQ(readFile(remoteRoot, "a.txt"), "theirs A, later");
  EXPECT_EQ(readFile(bench.local, rows[0].conflictRelPath), "mine A");
  EXPECT_EQ(readFile(remoteRoot, "b.txt"), "mine B");
  EXPECT_FALSE(fs::exists(remoteRoot / rows[1].conflictRelPath));
  EXPECT_EQ(readFile(bench.local, rows[2].conflictRelPath), "mine C, later");
  EXPECT_EQ(readFile(remoteRoot, rows[2].conflictRelPath), "mine C");
}

// Two rows of one file in a batch: the first one's keepMine is a later
// version of the file for the second, which is left.
TEST_F(ConflictVersionsTest, ABatchsOwnWriteCountsAsALaterVersionForAnotherRowOfTheFile) {
  const ConflictRow row = oneConflict();
  writeFile(bench.local, "docs/other copy.txt", "another mine");
  writeFile(remoteRoot, "docs/other copy.txt", "another mine");
  bench.sync(remote);
  ConflictRow second{row.id + 1, row.relPath, "docs/other copy.txt"};
  second.file = row.file;
  auto result = runTask(conflictResolver.resolveAll(std::map<int64_t, R>{{row.id, R::keepMine}, {second.id, R::keepMine}},
                                                    bench.localRoot(), remote, {row, second}));
  EXPECT_EQ(result.resolved, (std::vector<std::pair<int64_t, R>>{{row.id, R::keepMine}}));
  EXPECT_EQ(result.changed, std::vector<int64_t>{second.id});
  EXPECT_EQ(readFile(remoteRoot, row.relPath), "mine X");
  EXPECT_EQ(readFile(bench.local, row.relPath), "mine X");
}

// A conflict stored before versions were recorded: the state the index holds
// in step (what the last run saw) vouches; anything else is refused.
TEST_F(ConflictVersionsTest, AConflictStoredWithoutVersionsActsOnlyOnWhatTheLastRunSaw) {
  const ConflictRow recorded = oneConflict();
  ConflictRow old{recorded.id, recorded.relPath, recorded.conflictRelPath};
  // Without the index nothing vouches.
  EXPECT_THROW(runTask(conflictResolver.resolve(bench.localRoot(), remote, R::keepTheirs, old)),
               ConflictChangedError);
  writeFile(remoteRoot, old.relPath, "theirs, later");
  EXPECT_THROW(runTask(conflictResolver.resolve(bench.localRoot(), remote, R::keepTheirs, old, index())),
               ConflictChangedError);
  EXPECT_TRUE(fs::exists(bench.local / old.conflictRelPath));
  bench.sync(remote);
  runTask(conflictResolver.resolve(bench.localRoot(), remote, R::keepTheirs, old, index()));
  const Tree expected{{old.relPath, "theirs, later"}};
  EXPECT_EQ(bench.localTree(), expected);
  EXPECT_EQ(remoteTree(), expected);
}

// The server does not answer: the fresh look fails first, so nothing is
// touched, in a batch for every row.
TEST_F(ConflictVersionsTest, AnUnreachableServerFailsEveryRowBeforeAnythingIsTouched) {
  auto rows = bench.makeConflicts(remote, {{"a.txt", "mine A", "theirs A!"}, {"b.txt", "mine B", "theirs B!"}});
  ASSERT_EQ(rows.size(), 2u);
  data::ProviderSpec spec;
  spec.kind = data::ProviderKind::webdav;
  spec.settings["baseUrl"] = "http://127.0.0.1:9/dav/";  // nothing listens on port 9
  spec.settings["username"] = "u";
  spec.secrets["password"] = "p";
  auto provider = buildProvider(spec, {});
  const Tree localBefore = bench.localTree();
  auto result = runTask(conflictResolver.resolveAll(
      std::map<int64_t, R>{{rows[0].id, R::keepTheirs}, {rows[1].id, R::keepMine}}, bench.localRoot(), *provider,
      rows, index()));
  runTask(disposeProviderOffLoop(std::move(provider)));
  EXPECT_TRUE(result.resolved.empty());
  EXPECT_TRUE(result.changed.empty());
  ASSERT_EQ(result.failures.size(), 2u);
  for (const auto& [path, text] : result.failures) EXPECT_TRUE(text.starts_with("SocketException: ")) << text;
  // keepTheirs would have removed the local copy first.
  EXPECT_EQ(bench.localTree(), localBefore);
}

}  // namespace
}  // namespace tw::app
