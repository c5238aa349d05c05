// A deletion the user approved that the storage then refuses: later runs
// are not held again for it, so the rest of their plan goes ahead and the
// refusal is a failure of that file; any other deletion is still held, and
// the approval goes once it no longer applies. End to end: a real folder, a
// real index file and a folder-backed remote that refuses deletions.

#include "engine/src/engine/approved_deletions.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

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
using Paths = std::set<std::string>;

std::string fileName(int i) {
  return "f" + std::to_string(100 + i).substr(1) + ".txt";
}

class ApprovedDeletionsTest : public ::testing::Test {
 public:
  ApprovedDeletionsTest() : localRoot(dir.path() / "local"), remoteRoot(dir.path() / "remote") {
    fs::create_directories(localRoot);
  }

  EventLog run(RunOptions options = {}) {
    SqliteIndexStore store(indexPath());
    FolderProvider provider(remoteRoot);
    provider.hook = [this](const std::string& op, const std::string& relPath) {
      if (op == "delete" && refused.contains(relPath)) throw StateError("Permission denied: " + relPath);
    };
    return testing::runChecked(store, PairingConfig{"p1", pathToUtf8(localRoot), SyncDirection::push, {}, "laptop"},
                               provider, 2, options);
  }

  // `count` files pushed and in step; the first `removed` of them then
  // deleted locally, their remote deletion refused by the storage.
  void pushThenRemove(int count, int removed) {
    for (int i = 0; i < count; ++i) writeFile(localRoot, fileName(i), "content " + std::to_string(i));
    ASSERT_EQ(run().report().filesTransferred, count);
    for (int i = 0; i < removed; ++i) {
      fs::remove(localRoot / fileName(i));
      removedPaths.insert(fileName(i));
    }
    refused = removedPaths;
  }

  std::vector<ApprovedDeletion> approvals() {
    SqliteIndexStore store(indexPath());
    return store.approvedDeletions("p1");
  }

  Tree remoteFiles() {
    Tree tree = treeOf(remoteRoot);
    std::erase_if(tree, [](const auto& kv) { return kv.first.starts_with(".tarnwicker/"); });
    return tree;
  }

  static Paths failedPaths(const EventLog& log) {
    Paths out;
    for (const auto& f : log.report().failures) out.insert(f.relPath);
    return out;
  }

  std::string indexPath() const { return pathToUtf8(dir.path() / "sync_index.db"); }

  TempDir dir;
  fs::path localRoot, remoteRoot;
  Paths removedPaths;
  Paths refused;  // read on the run's threads, changed only between runs
};

// The two ways a deletion is held: a local folder emptied, and a large share
// of the remote files deleted.
struct HoldCase {
  const char* name;
  int files;
  int removed;
  friend void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }
};

class RefusedApprovedDeletions : public ApprovedDeletionsTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(RefusedApprovedDeletions, FailAsFilesInLaterRunsInsteadOfHoldingThem) {
  const HoldCase& c = GetParam();
  pushThenRemove(c.files, c.removed);

  ASSERT_EQ(run().names().back(), "NeedsAttention");
  auto approved = run(RunOptions{.approvedDeleteCount = c.removed});
  ASSERT_EQ(approved.names().back(), "CycleCompleted");
  EXPECT_EQ(approved.report().status, SyncStatus::partial);
  EXPECT_EQ(approved.report().filesDeleted, 0);
  EXPECT_EQ(failedPaths(approved), removedPaths);

  // The next ordinary run does the rest of its plan; the refused deletions
  // are failures of their files again.
  writeFile(localRoot, "new.txt", "made since");
  auto next = run();
  ASSERT_EQ(next.names().back(), "CycleCompleted");
  EXPECT_EQ(next.report().status, SyncStatus::partial);
  EXPECT_EQ(next.report().filesTransferred, 1);
  EXPECT_EQ(failedPaths(next), removedPaths);
  EXPECT_EQ(remoteFiles().at("new.txt"), "made since");
  EXPECT_EQ(remoteFiles().size(), static_cast<std::size_t>(c.files) + 1);

  // A deletion the user never approved holds the plan as before.
  fs::remove(localRoot / "new.txt");
  auto other = run();
  ASSERT_EQ(other.names().back(), "NeedsAttention");
  EXPECT_EQ(std::get<NeedsAttention>(other.events().back()).plan.deleteCount(), c.removed + 1);
  EXPECT_TRUE(remoteFiles().contains("new.txt"));

  // Once the storage accepts them the deletions happen and nothing stays approved.
  refused.clear();
  auto accepted = run(RunOptions{.approvedDeleteCount = c.removed + 1});
  EXPECT_EQ(accepted.report().status, SyncStatus::ok);
  EXPECT_EQ(accepted.report().filesDeleted, c.removed + 1);
  EXPECT_EQ(remoteFiles(), treeOf(localRoot));
  EXPECT_TRUE(approvals().empty());
}

const HoldCase kHoldCases[] = {
    {"AnEmptiedLocalFolder", 3, 3},
    {"ALargeShareOfTheFiles", 40, 12},
};

INSTANTIATE_TEST_SUITE_P(Held, RefusedApprovedDeletions, ::testing::ValuesIn(kHoldCases),
                         [](const auto& info) { return std::string(info.param.name); });

// After an approved deletion failed, something makes it no longer apply;
// the same deletion due again later is held again.
struct ForgetCase {
  const char* name;
  std::function<void(ApprovedDeletionsTest&)> forget;
  std::function<void(ApprovedDeletionsTest&)> dueAgain;
  friend void PrintTo(const ForgetCase& c, std::ostream* os) { *os << c.name; }
};

class ForgottenApprovals : public ApprovedDeletionsTest, public ::testing::WithParamInterface<ForgetCase> {};

TEST_P(ForgottenApprovals, HoldTheSameDeletionAgain) {
  const ForgetCase& c = GetParam();
  pushThenRemove(40, 12);
  ASSERT_EQ(run().names().back(), "NeedsAttention");
  ASSERT_EQ(failedPaths(run(RunOptions{.approvedDeleteCount = 12})), removedPaths);
  ASSERT_EQ(approvals().size(), 12u);

  c.forget(*this);
  EXPECT_TRUE(approvals().empty());
  c.dueAgain(*this);
  auto again = run();
  ASSERT_EQ(again.names().back(), "NeedsAttention");
  EXPECT_EQ(std::get<NeedsAttention>(again.events().back()).plan.deleteCount(), 12);
}

const ForgetCase kForgetCases[] = {
    {"TheIndexIsReset",
     [](ApprovedDeletionsTest& t) {
       SqliteIndexStore store(t.indexPath());
       store.removeAllForPairing("p1");
     },
     [](ApprovedDeletionsTest&) {}},
    {"TheSourceHoldsTheFilesAgain",
     [](ApprovedDeletionsTest& t) {
       for (const auto& path : t.removedPaths) writeFile(t.localRoot, path, "restored");
       EXPECT_EQ(t.run().report().status, SyncStatus::ok);
     },
     [](ApprovedDeletionsTest& t) {
       for (const auto& path : t.removedPaths) fs::remove(t.localRoot / path);
     }},
    {"TheFilesAreGoneFromTheRemote",
     [](ApprovedDeletionsTest& t) {
       for (const auto& path : t.removedPaths) fs::remove(t.remoteRoot / path);
       EXPECT_EQ(t.run().report().status, SyncStatus::ok);
     },
     [](ApprovedDeletionsTest& t) {
       for (const auto& path : t.removedPaths) writeFile(t.remoteRoot, path, "put back by another device");
     }},
};

INSTANTIATE_TEST_SUITE_P(NoLongerApplying, ForgottenApprovals, ::testing::ValuesIn(kForgetCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A run stopped before its approved deletions ran keeps them approved: the
// user's answer is not asked for twice.
TEST_F(ApprovedDeletionsTest, AStoppedApprovedRunKeepsItsApproval) {
  pushThenRemove(3, 3);
  refused.clear();
  ASSERT_EQ(run().names().back(), "NeedsAttention");
  {
    SqliteIndexStore store(indexPath());
    FolderProvider provider(remoteRoot);
    std::stop_source stop;
    EventLog log;
    EventSink sink = log.sink();
    SyncEngine engine(store);
    engine.run(
        PairingConfig{"p1", pathToUtf8(localRoot), SyncDirection::push, {}, "laptop"}, provider, 1,
        [&](const SyncEvent& event) {
          sink(event);
          if (std::holds_alternative<PlanReady>(event)) stop.request_stop();
        },
        RunOptions{.approvedDeleteCount = 3}, stop.get_token());
    EXPECT_EQ(log.names().back(), "PlanReady");
  }
  EXPECT_EQ(remoteFiles().size(), 3u);
  auto next = run();
  ASSERT_EQ(next.names().back(), "CycleCompleted");
  EXPECT_EQ(next.report().filesDeleted, 3);
  EXPECT_TRUE(approvals().empty());
}

}  // namespace
}  // namespace tw::engine
