// A side that went empty, or a local root that became another folder, holds
// the run for approval however few files would go; ordinary deletions of a
// few files still go ahead. End to end: a real folder, a real index file and
// a folder-backed remote.

#include "engine/src/engine/empty_side_guard.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/src/engine/sync_engine.h"
#include "engine/src/index/sqlite_index_store.h"
#include "engine/src/util/hash.h"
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

using Tree = std::map<std::string, std::string>;

const Tree kThreeFiles{{"a.txt", "alpha"}, {"b.txt", "bravo"}, {"sub/c.txt", "charlie"}};

class EmptySideGuard : public ::testing::Test {
 public:
  EmptySideGuard() : localRoot(dir.path() / "local"), remoteRoot(dir.path() / "remote") {
    fs::create_directories(localRoot);
  }

  EventLog run(SyncDirection direction, RunOptions options = {}) {
    SqliteIndexStore store(pathToUtf8(dir.path() / "sync_index.db"));
    FolderProvider provider(remoteRoot);
    EventLog log;
    SyncEngine engine(store);
    engine.run(PairingConfig{"p1", pathToUtf8(localRoot), direction, {}, "laptop"}, provider, 2, log.sink(), options);
    EXPECT_EQ(log.violation(), "");
    return log;
  }

  // Three files in step on both sides, recorded in the index.
  void syncThreeFiles(SyncDirection direction) {
    const fs::path& source = direction == SyncDirection::pull ? remoteRoot : localRoot;
    for (const auto& [path, content] : kThreeFiles) writeFile(source, path, content);
    EXPECT_EQ(run(direction).report().filesTransferred, 3);
    ASSERT_EQ(treeOf(localRoot), kThreeFiles);
  }

  // The local root, now another folder: a new one with `files`.
  void replaceLocalRoot(const Tree& files) {
    fs::rename(localRoot, dir.path() / "local-old");
    fs::create_directories(localRoot);
    for (const auto& [path, content] : files) writeFile(localRoot, path, content);
  }

  Tree remoteFiles() {
    Tree tree = treeOf(remoteRoot);
    std::erase_if(tree, [](const auto& kv) { return kv.first.starts_with(".tarnwicker/"); });
    return tree;
  }

  TempDir dir;
  fs::path localRoot, remoteRoot;
};

struct HeldCase {
  const char* name;
  SyncDirection direction;
  std::function<void(EmptySideGuard&)> change;
  int64_t deletions;
  friend void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }
};

class HeldRuns : public EmptySideGuard, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(HeldRuns, AreHeldUntilTheUserApprovesTheirDeletions) {
  const HeldCase& c = GetParam();
  syncThreeFiles(c.direction);
  c.change(*this);
  const Tree localBefore = treeOf(localRoot);
  const Tree remoteBefore = remoteFiles();

  auto held = run(c.direction);
  ASSERT_EQ(held.names().back(), "NeedsAttention");
  EXPECT_EQ(std::get<NeedsAttention>(held.events().back()).plan.deleteCount(), c.deletions);
  EXPECT_EQ(treeOf(localRoot), localBefore);
  EXPECT_EQ(remoteFiles(), remoteBefore);
  // Held again on the next ordinary run: holding recorded nothing that lets it pass.
  EXPECT_EQ(run(c.direction).names().back(), "NeedsAttention");

  auto approved = run(c.direction, RunOptions{.approvedDeleteCount = c.deletions});
  EXPECT_EQ(approved.report().filesDeleted, c.deletions);
  EXPECT_EQ(treeOf(localRoot), remoteFiles());
}

const HeldCase kHeldCases[] = {
    {"PushFromAFolderEmptiedInPlace", SyncDirection::push,
     [](EmptySideGuard& t) {
       for (const auto& [path, _] : kThreeFiles) fs::remove(t.localRoot / path);
     },
     3},
    {"PushFromAFolderReplacedByAnEmptyOne", SyncDirection::push, [](EmptySideGuard& t) { t.replaceLocalRoot({}); }, 3},
    {"PushFromALinkToAnEmptyFolder", SyncDirection::push,
     [](EmptySideGuard& t) {
       fs::create_directories(t.dir.path() / "empty");
       fs::rename(t.localRoot, t.dir.path() / "local-old");
       fs::create_directory_symlink(t.dir.path() / "empty", t.localRoot);
     },
     3},
    {"TwoWayWithAnEmptiedLocalFolder", SyncDirection::twoWay,
     [](EmptySideGuard& t) {
       for (const auto& [path, _] : kThreeFiles) fs::remove(t.localRoot / path);
       writeFile(t.localRoot, "new.txt", "a file made since");
     },
     3},
    {"TwoWayWithAWipedRemote", SyncDirection::twoWay,
     [](EmptySideGuard& t) {
       for (const auto& [path, _] : kThreeFiles) fs::remove(t.remoteRoot / path);
     },
     3},
    {"PullFromAWipedRemote", SyncDirection::pull,
     [](EmptySideGuard& t) {
       for (const auto& [path, _] : kThreeFiles) fs::remove(t.remoteRoot / path);
     },
     3},
    // Another folder that still holds two of the files: one deletion, held
    // because the root is not the one the index was made for.
    {"PushFromAnotherFolderWithOneFileMissing", SyncDirection::push,
     [](EmptySideGuard& t) {
       t.replaceLocalRoot({{"a.txt", "alpha"}, {"b.txt", "bravo"}});
     },
     1},
};

INSTANTIATE_TEST_SUITE_P(EmptySide, HeldRuns, ::testing::ValuesIn(kHeldCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EmptySideGuard, AFewDeletionsInTheSameFolderGoAhead) {
  syncThreeFiles(SyncDirection::twoWay);
  fs::remove(localRoot / "a.txt");
  fs::remove(remoteRoot / "b.txt");
  auto log = run(SyncDirection::twoWay);
  EXPECT_EQ(log.report().filesDeleted, 2);
  EXPECT_EQ(treeOf(localRoot), (Tree{{"sub/c.txt", "charlie"}}));
  EXPECT_EQ(remoteFiles(), treeOf(localRoot));
}

TEST_F(EmptySideGuard, AnotherRootWithoutDeletionsGoesAheadAndBecomesTheRecordedOne) {
  syncThreeFiles(SyncDirection::push);
  replaceLocalRoot(kThreeFiles);
  EXPECT_EQ(run(SyncDirection::push).names().back(), "CycleCompleted");
  // The moved folder is the pairing's folder from now on: one deletion is ordinary.
  fs::remove(localRoot / "a.txt");
  EXPECT_EQ(run(SyncDirection::push).report().filesDeleted, 1);
  EXPECT_EQ(remoteFiles(), treeOf(localRoot));
}

TEST_F(EmptySideGuard, APreviewRecordsNoRoot) {
  syncThreeFiles(SyncDirection::push);
  replaceLocalRoot({{"a.txt", "alpha"}});
  EXPECT_EQ(run(SyncDirection::push, RunOptions{.previewOnly = true}).names().back(), "PlanReady");
  EXPECT_EQ(run(SyncDirection::push).names().back(), "NeedsAttention");
}

TEST(EmptySideRule, CountsOnlyTheIndexedPathsOfEachSide) {
  struct Case {
    const char* name;
    IndexedSides sides;
    std::vector<OpKind> ops;
    bool held;
  };
  const Case cases[] = {
      {"no index: a first run", {0, 0, 0}, {OpKind::deleteRemote}, false},
      {"local empty, remote deletion", {3, 0, 3}, {OpKind::upload, OpKind::deleteRemote}, true},
      {"local empty, nothing deleted", {3, 0, 3}, {OpKind::download}, false},
      {"remote empty, local deletion", {3, 3, 0}, {OpKind::deleteLocal}, true},
      {"remote empty, remote deletion only", {3, 3, 0}, {OpKind::deleteRemote}, false},
      {"both sides keep a file", {3, 1, 1}, {OpKind::deleteRemote, OpKind::deleteLocal}, false},
  };
  for (const Case& c : cases) {
    SyncPlan plan;
    for (OpKind kind : c.ops) plan.ops.push_back(SyncOp{kind, "x", 0, std::nullopt});
    EXPECT_EQ(deletesForAnEmptySide(c.sides, plan), c.held) << c.name;
  }
}

}  // namespace
}  // namespace tw::engine
