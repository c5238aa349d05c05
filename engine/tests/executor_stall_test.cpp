// The executor once its provider has found the server stalled: no further
// try of anything that needs the server, no retry wait, local work goes on.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <mutex>

#include "core/errors.h"
#include "engine/src/apply/executor.h"
#include "engine/src/index/sqlite_index_store.h"
#include "engine/src/util/hash.h"
#include "engine/tests/support/event_log.h"
#include "engine/tests/support/folder_provider.h"

namespace tw::engine {
namespace {

using testing::EventLog;
using testing::FolderProvider;
using testing::TempDir;
using testing::writeFile;
namespace fs = std::filesystem;

// Drives Executor::apply over eight uploads, one remote deletion and one local deletion against a
// folder remote that starts failing at f1.txt. The provider's hook counts tries per path and keeps
// the stall's error, which stallFailure gives out; the sleeper counts retry waits and returns at
// once instead of sleeping. The fixture's apply lists the remote first, runs the plan and checks
// the event log against it. The test then reads the counters and both folders, at concurrency 1
// and 4.
class CountingSleeper : public Sleeper {
 public:
  bool sleepFor(std::chrono::milliseconds, std::stop_token stop) override {
    ++waits;
    return !stop.stop_requested();
  }
  std::atomic<int> waits{0};
};

// A folder remote whose server stalls during the upload of one path: that
// request and every later one fail with the stall's time-out, as the real
// providers' clients do.
class StallingProvider : public FolderProvider {
 public:
  StallingProvider(fs::path root, std::string stallsAt) : FolderProvider(std::move(root)) {
    hook = [this, at = std::move(stallsAt)](const std::string& op, const std::string& relPath) {
      // Listing stays outside the count and the stall, so the fixture can build its remote map
      // from this same provider before the run.
      if (op == "list") return;
      std::lock_guard lock(mutex_);
      // Counted before the stall check, so a refused request is a try too: f1.txt ends at 1
      // although its upload never succeeds.
      ++tries_[relPath];
      // One exception_ptr is kept under the mutex, so parallel workers and stallFailure all see
      // the same error.
      if (!stalled_ && relPath == at)
        stalled_ = std::make_exception_ptr(TimeoutError("No byte moved for 60000 ms: the server stalled"));
      if (stalled_) std::rethrow_exception(stalled_);
    };
  }
  std::exception_ptr stallFailure() const override {
    std::lock_guard lock(mutex_);
    return stalled_;
  }
  int tries(const std::string& relPath) const {
    std::lock_guard lock(mutex_);
    auto it = tries_.find(relPath);
    return it == tries_.end() ? 0 : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::exception_ptr stalled_;
  std::map<std::string, int> tries_;
};

SyncOp op(OpKind kind, std::string path, int64_t bytes = 0) {
  return SyncOp{kind, std::move(path), bytes, {}};
}

class ExecutorStall : public ::testing::TestWithParam<int> {
 protected:
  ExecutorStall() : localRoot(dir.path() / "local"), store(pathToUtf8(dir.path() / "i.db")) {
    fs::create_directories(localRoot);
  }

  EventLog apply(const SyncPlan& plan, RemoteProvider& provider, int concurrency) {
    PathMap<LocalEntry> local = engine::testing::localEntriesOf(localRoot);
    PathMap<RemoteEntry> remote;
    provider.list([&](RemoteEntry e) { remote[e.relPath] = e; }, {});
    PairingConfig config{"p", pathToUtf8(localRoot), SyncDirection::twoWay, {}, "Laptop"};
    PathTable sides = PathTable::fromMaps(local, remote, {});
    ExecutorRun run{config, plan, provider, store, sides, concurrency, 1, {}};
    EventLog log;
    Executor::apply(run, log.sink(), sleeper);
    EXPECT_EQ(log.executionViolation(plan), "");
    return log;
  }

  // Declared first because the other paths are built from it, and so destroyed last, after the
  // store has closed its database file.
  TempDir dir;
  fs::path localRoot;
  SqliteIndexStore store;
  CountingSleeper sleeper;
};

TEST_P(ExecutorStall, OperationsAfterTheStallFailAtOnceAndLocalDeletionsStillRun) {
  const int concurrency = GetParam();
  SyncPlan plan;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    writeFile(localRoot, name, "content " + name);
    plan.ops.push_back(op(OpKind::upload, name, 10));
  }
  StallingProvider provider(dir.path() / "remote", "f1.txt");
  writeFile(provider.root(), "remote-only.txt", "r");
  writeFile(localRoot, "local-only.txt", "l");
  plan.ops.push_back(op(OpKind::deleteRemote, "remote-only.txt"));
  plan.ops.push_back(op(OpKind::deleteLocal, "local-only.txt"));

  const auto report = apply(plan, provider, concurrency).report();

  EXPECT_EQ(sleeper.waits, 0) << "no retry waits once the server stalled";
  EXPECT_EQ(provider.tries("f1.txt"), 1);
  // At concurrency 1 nothing after the stall reaches the provider; with
  // more workers, a transfer already started may, once.
  for (int i = 2; i < 8; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    EXPECT_LE(provider.tries(name), concurrency == 1 ? 0 : 1) << name;
  }
  EXPECT_EQ(provider.tries("remote-only.txt"), 0);
  EXPECT_EQ(report.status, SyncStatus::partial);
  EXPECT_EQ(report.filesDeleted, 1);
  EXPECT_FALSE(fs::exists(localRoot / "local-only.txt"));
  EXPECT_TRUE(fs::exists(provider.root() / "remote-only.txt"));
  // Ten operations less the local deletion, which filesDeleted counts, leave nine. At concurrency
  // 1 that is one transfer, f0.txt, and eight failures: seven uploads and the remote deletion.
  EXPECT_EQ(report.filesTransferred + static_cast<int64_t>(report.failures.size()), 9);
  for (const auto& f : report.failures) {
    EXPECT_FALSE(f.relPath.empty());
    // Operations that were never sent still report the stall's own message, so the user sees the
    // cause under each path.
    EXPECT_EQ(f.message, "TimeoutException: No byte moved for 60000 ms: the server stalled") << f.relPath;
  }
}

INSTANTIATE_TEST_SUITE_P(Concurrency, ExecutorStall, ::testing::Values(1, 4));

}  // namespace
}  // namespace tw::engine
