// The resolver on a local folder where a link stands in place of a folder
// on the way to the conflict: every choice must fail before it touches a
// file outside the pairing's folder or the remote.

#include <gtest/gtest.h>

#include "app/services/conflict_resolver/conflict_resolver.h"
#include "app/services/conflict_resolver/tests/conflict_bench.h"
#include "app/state/tests/support/run_task.h"

namespace tw::app {
namespace {

using data::ConflictRow;
using engine::testing::FolderProvider;
using engine::testing::readFile;
using engine::testing::writeFile;
using testing::ConflictBench;
using testing::runTask;
using testing::Tree;
using R = ConflictResolution;
namespace fs = std::filesystem;

class ConflictResolverLinkTest : public testing::FolderRemoteTest {
 protected:
  // A real conflict on docs/c.txt; then "docs" is moved away and a link to
  // an outside folder put in its place, which holds files of the same names.
  ConflictRow conflictBehindALink() {
    auto rows = bench.makeConflicts(remote, {{"docs/c.txt", "mine C", "theirs C!"}});
    EXPECT_EQ(rows.size(), 1u);
    if (rows.empty()) return {};
    fs::rename(bench.local / "docs", bench.dir.path() / "moved-docs");
    writeFile(outside, "c.txt", "outside file");
    writeFile(outside, rows[0].conflictRelPath.substr(std::string("docs/").size()), "outside secret");
    fs::create_symlink(outside, bench.local / "docs");
    return rows[0];
  }

  fs::path outside = bench.dir.path() / "outside";
};

TEST_F(ConflictResolverLinkTest, ALinkOnTheWayFailsEveryChoiceAndTouchesNothing) {
  const ConflictRow row = conflictBehindALink();
  ASSERT_FALSE(row.relPath.empty());
  const Tree outsideBefore = engine::testing::treeOf(outside);
  const Tree remoteBefore = ConflictBench::remoteTree(remote);
  const auto callsBefore = remote.calls().size();
  for (R choice : {R::keepTheirs, R::keepMine}) {
    auto result =
        runTask(conflictResolver.resolveAll(std::map<int64_t, R>{{row.id, choice}}, bench.localRoot(), remote, {row}));
    EXPECT_TRUE(result.resolved.empty()) << toString(choice);
    ASSERT_EQ(result.failures.size(), 1u) << toString(choice);
    EXPECT_EQ(result.failures.at("docs/c.txt"), "Bad state: Refusing to follow the symbolic link at docs")
        << toString(choice);
    EXPECT_THROW(runTask(conflictResolver.resolve(bench.localRoot(), remote, choice, row)), StateError);
  }
  // Nothing outside was removed, overwritten or uploaded; the remote was
  // not asked for anything.
  EXPECT_EQ(engine::testing::treeOf(outside), outsideBefore);
  EXPECT_EQ(remote.calls().size(), callsBefore);
  EXPECT_EQ(ConflictBench::remoteTree(remote), remoteBefore);
  EXPECT_TRUE(fs::is_symlink(bench.local / "docs"));
  // keepBoth changes no file, so it stays resolved.
  auto both = runTask(
      conflictResolver.resolveAll(std::map<int64_t, R>{{row.id, R::keepBoth}}, bench.localRoot(), remote, {row}));
  EXPECT_EQ(both.resolved, (std::vector<std::pair<int64_t, R>>{{row.id, R::keepBoth}}));
}

// The pairing's folder itself may be a link the user chose: only links below
// it are refused.
TEST_F(ConflictResolverLinkTest, ARootThatIsALinkStillResolves) {
  auto rows = bench.makeConflicts(remote, {{"docs/c.txt", "mine C", "theirs C!"}, {"d.txt", "mine D", "theirs D!"}});
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0].relPath, "d.txt");
  const fs::path linkedRoot = bench.dir.path() / "linked-root";
  fs::create_symlink(bench.local, linkedRoot);
  auto result =
      runTask(conflictResolver.resolveAll(std::map<int64_t, R>{{rows[0].id, R::keepMine}, {rows[1].id, R::keepTheirs}},
                                          engine::pathToUtf8(linkedRoot), remote, rows));
  EXPECT_TRUE(result.failures.empty());
  const Tree expected{{"d.txt", "mine D"}, {"docs/c.txt", "theirs C!"}};
  EXPECT_EQ(bench.localTree(), expected);
  EXPECT_EQ(ConflictBench::remoteTree(remote), expected);
}

// A relative root names whatever folder the process runs in.
TEST_F(ConflictResolverLinkTest, ARelativeRootIsRefusedBeforeAnything) {
  auto rows = bench.makeConflicts(remote, {{"a.txt", "mine A", "theirs A!"}});
  ASSERT_EQ(rows.size(), 1u);
  const auto callsBefore = remote.calls().size();
  for (const char* root : {"", ".", "local"}) {
    auto result =
        runTask(conflictResolver.resolveAll(std::map<int64_t, R>{{rows[0].id, R::keepTheirs}}, root, remote, rows));
    ASSERT_EQ(result.failures.size(), 1u) << root;
    EXPECT_TRUE(result.failures.at("a.txt").starts_with("Bad state: Refusing a conflict in a local folder"))
        << result.failures.at("a.txt");
  }
  EXPECT_EQ(remote.calls().size(), callsBefore);
  EXPECT_EQ(readFile(bench.local, rows[0].conflictRelPath), "mine A");
}

}  // namespace
}  // namespace tw::app
