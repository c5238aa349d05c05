// A side that went empty, or a local root that became another folder, holds
// the run for approval however few files would go, and so does a one-way run
// from an empty source onto files it would all delete, first runs included;
// ordinary deletions of a few files still go ahead. End to end: a real folder, a real index file and
// a folder-backed remote.

#include "engine/src/engine/empty_side_guard.h"

#include <gtest/gtest.h>

#include <functional>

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

const Tree kThreeFiles{{"a.txt", "alpha"}, {"b.txt", "bravo"}, {"sub/c.txt", "charlie"}};
const Tree kOtherFile{{"d.txt", "delta"}};

class EmptySideGuard : public ::testing::Test {
 public:
  EmptySideGuard() : localRoot(dir.path() / "local"), remoteRoot(dir.path() / "remote") {
    fs::create_directories(localRoot);
  }

  EventLog run(SyncDirection direction, RunOptions options = {}) {
    SqliteIndexStore store(pathToUtf8(dir.path() / "sync_index.db"));
    FolderProvider provider(remoteRoot);
    return testing::runChecked(store, PairingConfig{"p1", pathToUtf8(localRoot), direction, {}, "laptop"}, provider, 2,
                               options);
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

// A one-way run from a source holding no file would empty the destination
// whatever the index holds: with none (a first run, a mistyped folder, an
// index dropped after the account moved) it is held as well.
struct FirstRunCase {
  const char* name;
  SyncDirection direction;
  Tree local, remote;
  int64_t heldDeletions;  // 0: not held
  Tree after;             // both sides, once any hold is approved
  friend void PrintTo(const FirstRunCase& c, std::ostream* os) { *os << c.name; }
};

class FirstRuns : public EmptySideGuard, public ::testing::WithParamInterface<FirstRunCase> {};

TEST_P(FirstRuns, FromAnEmptySourceAreHeldUntilApproved) {
  const FirstRunCase& c = GetParam();
  for (const auto& [path, content] : c.local) writeFile(localRoot, path, content);
  for (const auto& [path, content] : c.remote) writeFile(remoteRoot, path, content);

  auto first = run(c.direction);
  if (c.heldDeletions > 0) {
    ASSERT_EQ(first.names().back(), "NeedsAttention");
    EXPECT_EQ(std::get<NeedsAttention>(first.events().back()).plan.deleteCount(), c.heldDeletions);
    EXPECT_EQ(treeOf(localRoot), c.local);
    EXPECT_EQ(remoteFiles(), c.remote);
    // The plan is approved as any held plan is: by its deletion count.
    auto approved = run(c.direction, RunOptions{.approvedDeleteCount = c.heldDeletions});
    ASSERT_EQ(approved.names().back(), "CycleCompleted");
    EXPECT_EQ(approved.report().filesDeleted, c.heldDeletions);
  } else {
    ASSERT_EQ(first.names().back(), "CycleCompleted");
  }
  EXPECT_EQ(treeOf(localRoot), c.after);
  EXPECT_EQ(remoteFiles(), c.after);
}

const FirstRunCase kFirstRunCases[] = {
    {"PullOntoAnEmptyRemoteFolder", SyncDirection::pull, kThreeFiles, {}, 3, {}},
    {"PushFromAnEmptyLocalFolder", SyncDirection::push, {}, kThreeFiles, 3, {}},
    // A source holding a file of its own is no empty side, but a first run
    // has never seen the destination's files: its deletions wait for
    // approval, however few.
    {"PullFromARemoteHoldingAnotherFile", SyncDirection::pull, kThreeFiles, kOtherFile, 3, kOtherFile},
    {"PushFromALocalFolderHoldingAnotherFile", SyncDirection::push, kOtherFile, kThreeFiles, 3, kOtherFile},
    // Two-way runs without an index delete nothing: each side's files go over.
    {"TwoWayOntoAnEmptyRemoteFolder", SyncDirection::twoWay, kThreeFiles, {}, 0, kThreeFiles},
    {"TwoWayFromAnEmptyLocalFolder", SyncDirection::twoWay, {}, kThreeFiles, 0, kThreeFiles},
};

INSTANTIATE_TEST_SUITE_P(NoIndex, FirstRuns, ::testing::ValuesIn(kFirstRunCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The plan's operations: `uploads` uploads, then `deletes` deletions of `kind`.
std::vector<OpKind> opsOf(int uploads, int deletes, OpKind kind) {
  std::vector<OpKind> ops(static_cast<std::size_t>(uploads), OpKind::upload);
  ops.insert(ops.end(), static_cast<std::size_t>(deletes), kind);
  return ops;
}

TEST(EmptySideRule, CountsOnlyTheIndexedPathsOfEachSideAndEveryFileOfTheSource) {
  using enum SyncDirection;
  constexpr OpKind remote = OpKind::deleteRemote, local = OpKind::deleteLocal;
  struct Case {
    const char* name;
    SyncDirection direction;
    IndexedSides sides;
    std::vector<OpKind> ops;
    bool held;
  };
  // Every plan here has a destination of three files.
  const Case cases[] = {
      {"two-way, no index", twoWay, {0, 0, 0, 0, 3}, opsOf(0, 3, remote), false},
      {"push, no index, no local file", push, {0, 0, 0, 0, 3}, opsOf(0, 3, remote), true},
      {"pull, no index, no remote file", pull, {0, 0, 0, 3, 0}, opsOf(0, 3, local), true},
      {"push, no index, one local file", push, {0, 0, 0, 1, 3}, opsOf(1, 3, remote), false},
      {"pull, no remote file, not every local file deleted", pull, {0, 0, 0, 3, 0}, opsOf(0, 2, local), false},
      {"push, nothing to delete", push, {0, 0, 0, 0, 3}, opsOf(0, 0, remote), false},
      {"local empty, remote deletion", twoWay, {3, 0, 3, 0, 3}, opsOf(1, 1, remote), true},
      {"local empty, nothing deleted", twoWay, {3, 0, 3, 0, 3}, {OpKind::download}, false},
      {"remote empty, local deletion", twoWay, {3, 3, 0, 3, 0}, opsOf(0, 1, local), true},
      {"remote empty, remote deletion only", twoWay, {3, 3, 0, 3, 1}, opsOf(0, 1, remote), false},
      {"both sides keep a file", twoWay, {3, 1, 1, 2, 2}, {remote, local}, false},
  };
  for (const Case& c : cases) {
    SyncPlan plan;
    for (OpKind kind : c.ops) plan.ops.push_back(SyncOp{kind, "x", 0, std::nullopt});
    plan.destinationCount = 3;
    EXPECT_EQ(deletesForAnEmptySide(c.direction, c.sides, plan), c.held) << c.name;
  }
}

}  // namespace
}  // namespace tw::engine
