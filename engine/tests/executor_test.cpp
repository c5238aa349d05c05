// The executor on hand-made plans: a temporary local folder, a real index
// database and a folder-backed remote.

#include "engine/src/apply/executor.h"

#include <gtest/gtest.h>

#include "core/digest.h"
#include "core/errors.h"
#include "engine/src/index/sqlite_index_store.h"
#include "engine/src/util/hash.h"
#include "engine/tests/support/event_log.h"
#include "engine/tests/support/folder_provider.h"

namespace tw::engine {
namespace {

using testing::EventLog;
using testing::FolderProvider;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;
namespace fs = std::filesystem;

class NoWait : public Sleeper {
 public:
  bool sleepFor(std::chrono::milliseconds, std::stop_token stop) override { return !stop.stop_requested(); }
};

class ExecutorTest : public ::testing::Test {
 protected:
  ExecutorTest()
      : localRoot(dir.path() / "local"), provider(dir.path() / "remote"), store(pathToUtf8(dir.path() / "i.db")) {
    fs::create_directories(localRoot);
  }

  // Runs the plan; the local map is what a scan would have seen now.
  EventLog apply(const SyncPlan& plan, int concurrency = 4) {
    PathMap<LocalEntry> local;
    if (fs::exists(localRoot))
      for (auto& e : fs::recursive_directory_iterator(localRoot)) {
        if (!e.is_regular_file()) continue;
        std::string rel = pathToUtf8(fs::relative(e.path(), localRoot));
        struct stat st{};
        ::stat(e.path().c_str(), &st);
        local[rel] = LocalEntry{rel, st.st_size, st.st_mtim.tv_sec * 1'000'000 + st.st_mtim.tv_nsec / 1000};
      }
    PathMap<RemoteEntry> remote;
    provider.list([&](RemoteEntry e) { remote[e.relPath] = e; }, {});
    PairingConfig config{"p", pathToUtf8(localRoot), SyncDirection::twoWay, {}, "My Laptop"};
    ExecutorRun run{config, plan, provider, store, remote, local, concurrency, 1234, {"a note"}};
    EventLog log;
    Executor::apply(run, log.sink(), sleeper);
    EXPECT_EQ(log.executionViolation(plan), "");
    return log;
  }

  TempDir dir;
  fs::path localRoot;
  FolderProvider provider;
  SqliteIndexStore store;
  NoWait sleeper;
};

SyncOp op(OpKind kind, std::string path, int64_t bytes = 0, std::optional<std::string> copy = {}) {
  return SyncOp{kind, std::move(path), bytes, std::move(copy)};
}

TEST_F(ExecutorTest, EmptyPlanGivesOnlyAnOkReport) {
  auto log = apply(SyncPlan{}, 0);
  EXPECT_EQ(log.names(), std::vector<std::string>{"CycleCompleted"});
  auto report = log.report();
  EXPECT_EQ(report.status, SyncStatus::ok);
  EXPECT_EQ(report.startedAtMs, 1234);
  EXPECT_EQ(report.notes, std::vector<std::string>{"a note"});
  EXPECT_EQ(provider.batchWorkers, 0);  // handed on unchanged; one worker runs
}

TEST_F(ExecutorTest, TransfersRunBeforeADeletionListedFirst) {
  writeFile(localRoot, "up.txt", "u");
  writeFile(provider.root(), "gone.txt", "g");
  SyncPlan plan{{op(OpKind::deleteRemote, "gone.txt"), op(OpKind::upload, "up.txt", 1)}, 1, std::nullopt};
  auto log = apply(plan, 0);
  auto calls = provider.calls();
  EXPECT_EQ(calls[calls.size() - 2], "upload:up.txt");
  EXPECT_EQ(calls.back(), "delete:gone.txt");
  EXPECT_EQ(log.report().filesDeleted, 1);
}

TEST_F(ExecutorTest, AFailureOutsideTheOperationsFailsTheRunWithAnEmptyPath) {
  struct Throwing : FolderProvider {
    using FolderProvider::FolderProvider;
    std::unique_ptr<ProviderBatch> beginBatch(int) override { throw StateError("no batch today"); }
  } throwing(dir.path() / "remote2");
  PathMap<RemoteEntry> remote;
  PathMap<LocalEntry> local;
  PairingConfig config{"p", pathToUtf8(localRoot), SyncDirection::push, {}, "d"};
  SyncPlan plan{{op(OpKind::upload, "x", 1)}, 0, std::nullopt};
  ExecutorRun run{config, plan, throwing, store, remote, local, 4, 5, {}};
  EventLog log;
  Executor::apply(run, log.sink(), sleeper);
  EXPECT_EQ(log.names(), std::vector<std::string>{"CycleCompleted"});
  auto report = log.report();
  EXPECT_EQ(report.status, SyncStatus::failed);
  EXPECT_EQ(report.failures, (std::vector<FileFailure>{{"", "Bad state: no batch today"}}));
}

TEST_F(ExecutorTest, ConflictKeepsTheLocalVersionAsACopyAndTakesTheRemoteOne) {
  writeFile(localRoot, "d/a.txt", "mine!");
  writeFile(provider.root(), "d/a.txt", "theirs");
  const std::string copy = "d/a (conflict from My Laptop on 2024-03-07).txt";
  auto log = apply(SyncPlan{{op(OpKind::conflict, "d/a.txt", 11, copy)}, 1, false});
  auto report = log.report();
  EXPECT_EQ(report.conflicts, (std::vector<ConflictRecord>{{"d/a.txt", copy, "My Laptop"}}));
  EXPECT_EQ(report.bytesTransferred, 11);
  EXPECT_EQ(readFile(localRoot, "d/a.txt"), "theirs");
  EXPECT_EQ(readFile(localRoot, copy), "mine!");
  EXPECT_EQ(readFile(provider.root(), copy), "mine!");
  auto index = store.loadAll("p");
  EXPECT_TRUE(index.contains(copy));
  EXPECT_EQ(index["d/a.txt"].contentHash, md5Hex("theirs"));
}

TEST_F(ExecutorTest, ConflictWithoutLocalFileOnlyDownloads) {
  writeFile(provider.root(), "a.txt", "theirs");
  auto log = apply(SyncPlan{{op(OpKind::conflict, "a.txt", 6, "a (c).txt")}, 1, false});
  EXPECT_TRUE(log.report().conflicts.empty());
  EXPECT_EQ(provider.uploads, 0);
  EXPECT_EQ(readFile(localRoot, "a.txt"), "theirs");
}

TEST_F(ExecutorTest, ConflictRefusesAPathItDidNotMake) {
  writeFile(localRoot, "a.txt", "mine");
  writeFile(localRoot, "a (c).txt", "someone else's file");
  writeFile(provider.root(), "a.txt", "theirs");
  auto log = apply(SyncPlan{{op(OpKind::conflict, "a.txt", 10, "a (c).txt")}, 1, false});
  auto report = log.report();
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_NE(report.failures[0].message.find("already exists"), std::string::npos);
  EXPECT_EQ(readFile(localRoot, "a.txt"), "mine");
  EXPECT_EQ(readFile(localRoot, "a (c).txt"), "someone else's file");
  EXPECT_EQ(provider.uploads, 0);
  EXPECT_EQ(provider.downloads, 0);
}

TEST_F(ExecutorTest, ConflictRetriedAfterABrokenDownloadRecordsOnceAndUploadsAgain) {
  writeFile(localRoot, "a.txt", "mine");
  writeFile(provider.root(), "a.txt", "theirs");
  int downloads = 0;
  provider.hook = [&](const std::string& kind, const std::string&) {
    if (kind == "download" && ++downloads == 1) throw SocketError("Connection reset");
  };
  auto log = apply(SyncPlan{{op(OpKind::conflict, "a.txt", 10, "a (c).txt")}, 1, false});
  auto report = log.report();
  EXPECT_TRUE(report.failures.empty());
  EXPECT_EQ(report.conflicts.size(), 1u);
  EXPECT_EQ(provider.uploads, 2);
  EXPECT_EQ(readFile(localRoot, "a (c).txt"), "mine");
  EXPECT_EQ(readFile(localRoot, "a.txt"), "theirs");
}

TEST_F(ExecutorTest, LocalDeletionOfAMissingFileCompletesAndDropsTheRow) {
  store.upsert("p", IndexEntry{"gone.txt", 1, 1, std::nullopt, "r", 1});
  auto log = apply(SyncPlan{{op(OpKind::deleteLocal, "gone.txt")}, 0, std::nullopt});
  EXPECT_EQ(log.report().filesDeleted, 1);
  EXPECT_FALSE(store.loadAll("p").contains("gone.txt"));
}

TEST_F(ExecutorTest, LongNamesDownloadThroughAShortTemporaryName) {
  const std::string name = std::string(250, 'n') + ".txt";  // 254 bytes: fits, its temporary name does not
  writeFile(provider.root(), name, "long");
  auto log = apply(SyncPlan{{op(OpKind::download, name, 4)}, 0, std::nullopt});
  EXPECT_TRUE(log.report().failures.empty());
  EXPECT_EQ(readFile(localRoot, name), "long");
  auto temp = temporaryDownloadPath(localRoot / name);
  EXPECT_LE(pathToUtf8(temp.filename()).size(), 255u);
  EXPECT_TRUE(pathToUtf8(temp.filename()).ends_with(".tarnwicker-tmp"));
  EXPECT_EQ(temp.parent_path(), localRoot);
  EXPECT_EQ(temporaryDownloadPath(localRoot / "a.txt").filename(), "a.txt.tarnwicker-tmp");
}

}  // namespace
}  // namespace tw::engine
