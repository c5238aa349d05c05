// The executor on hand-made plans: a temporary local folder, a real index
// database and a folder-backed remote.

#include "engine/src/apply/executor.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <stdexcept>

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
        struct stat st {};
        ::stat(e.path().c_str(), &st);
        local[rel] = LocalEntry{rel, st.st_size, st.st_mtim.tv_sec * 1'000'000 + st.st_mtim.tv_nsec / 1000};
      }
    PathMap<RemoteEntry> remote;
    provider.list([&](RemoteEntry e) { remote[e.relPath] = e; }, {});
    PairingConfig config{"p", pathToUtf8(localRoot), SyncDirection::twoWay, {}, "My Laptop"};
    PathTable sides = PathTable::fromMaps(local, remote, {});
    ExecutorRun run{config, plan, provider, store, sides, concurrency, 1234, {"a note"}};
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
  PathTable sides = PathTable::fromMaps(local, remote, {});
  ExecutorRun run{config, plan, throwing, store, sides, 4, 5, {}};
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

// A folder where a downloaded file must go gives way only when it holds no
// file: anything it holds stays, and the failure says why.
TEST(ExecutorFolderAtTarget, GivesWayOnlyWhenItHoldsNoFiles) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder)> fill;
    bool replaced;
  } cases[] = {
      {"empty", [](const fs::path&) {}, true},
      {"only empty folders",
       [](const fs::path& f) { fs::create_directories(f / "a/b"), fs::create_directories(f / "c"); }, true},
      {"a file deep down", [](const fs::path& f) { writeFile(f, "a/b/kept.txt", "kept"); }, false},
      {"a link", [](const fs::path& f) { fs::create_symlink("/", f / "link"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path localRoot = dir.path() / "local";
    FolderProvider provider(dir.path() / "remote");
    SqliteIndexStore store(pathToUtf8(dir.path() / "i.db"));
    writeFile(provider.root(), "x", "the file");
    fs::create_directories(localRoot / "x");
    c.fill(localRoot / "x");
    auto before = testing::treeOf(localRoot);
    SyncPlan plan{{op(OpKind::download, "x", 8)}, 0, std::nullopt};
    PathMap<RemoteEntry> remote;
    provider.list([&](RemoteEntry e) { remote[e.relPath] = e; }, {});
    PathMap<LocalEntry> local;
    PairingConfig config{"p", pathToUtf8(localRoot), SyncDirection::pull, {}, "d"};
    PathTable sides = PathTable::fromMaps(local, remote, {});
    ExecutorRun run{config, plan, provider, store, sides, 1, 1, {}};
    EventLog log;
    NoWait sleeper;
    Executor::apply(run, log.sink(), sleeper);
    auto report = log.report();
    if (c.replaced) {
      EXPECT_EQ(report.status, SyncStatus::ok);
      EXPECT_EQ(readFile(localRoot, "x"), "the file");
    } else {
      EXPECT_EQ(report.failures,
                (std::vector<FileFailure>{{"x",
                                           "Bad state: A folder that still holds files stands where the file "
                                           "must go: x"}}));
      EXPECT_TRUE(fs::is_directory(localRoot / "x"));
      EXPECT_EQ(testing::treeOf(localRoot), before);
      EXPECT_FALSE(fs::exists(localRoot / "x.tarnwicker-tmp"));
    }
  }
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

// A consumer of the events that throws: the run ends as a failed run, with
// the consumer's error as its last failure, at every concurrency; nothing
// is emitted after the throw but the report, and no new operation starts.
TEST(ExecutorConsumer, AThrowingConsumerEndsTheRunAsFailedAtEveryConcurrency) {
  for (int concurrency : {1, 4, 8}) {
    for (std::string throwOn : {"OpStarted", "OpProgress", "OpCompleted", "OpFailed", "CycleCompleted"}) {
      SCOPED_TRACE(throwOn + " at " + std::to_string(concurrency));
      TempDir dir;
      fs::path localRoot = dir.path() / "local";
      FolderProvider provider(dir.path() / "remote");
      SqliteIndexStore store(pathToUtf8(dir.path() / "i.db"));
      SyncPlan plan;
      writeFile(localRoot, "big.bin", std::string(2'500'000, 'b'));
      plan.ops.push_back(op(OpKind::upload, "big.bin", 2'500'000));
      writeFile(localRoot, "bad.txt", "refused");
      plan.ops.push_back(op(OpKind::upload, "bad.txt", 7));
      for (int i = 0; i < 16; ++i) {
        std::string name = "f" + std::to_string(i);
        writeFile(localRoot, name, name);
        plan.ops.push_back(op(OpKind::upload, name, static_cast<int64_t>(name.size())));
      }
      writeFile(provider.root(), "stale.txt", "s");
      plan.ops.push_back(op(OpKind::deleteRemote, "stale.txt"));
      provider.hook = [](const std::string& kind, const std::string& rel) {
        if (kind == "upload" && rel == "bad.txt") throw StateError("refused");
      };

      std::mutex mutex;
      std::vector<SyncEvent> events;
      bool thrown = false;
      int afterThrow = 0;
      EventSink sink = [&](const SyncEvent& e) {
        std::lock_guard lock(mutex);
        if (thrown && !std::holds_alternative<CycleCompleted>(e)) ++afterThrow;
        events.push_back(e);
        if (!thrown && testing::eventName(e).starts_with(throwOn)) {
          thrown = true;
          throw std::runtime_error("consumer broke");
        }
      };
      PathMap<RemoteEntry> remote;
      PathMap<LocalEntry> local;
      PairingConfig config{"p", pathToUtf8(localRoot), SyncDirection::push, {}, "d"};
      PathTable sides = PathTable::fromMaps(local, remote, {});
    ExecutorRun run{config, plan, provider, store, sides, concurrency, 1, {}};
      NoWait sleeper;
      if (throwOn == "CycleCompleted") {
        // Even the report was refused: the run ends with that error.
        EXPECT_THROW(Executor::apply(run, sink, sleeper), std::runtime_error);
      } else {
        Executor::apply(run, sink, sleeper);
      }
      ASSERT_TRUE(thrown);
      EXPECT_EQ(afterThrow, 0) << "events after the consumer's failure";
      ASSERT_TRUE(std::holds_alternative<CycleCompleted>(events.back()));
      int reports = 0;
      for (const auto& e : events) reports += std::holds_alternative<CycleCompleted>(e);
      EXPECT_EQ(reports, 1);
      if (throwOn == "CycleCompleted") continue;
      EXPECT_EQ(provider.deletes, 0) << "a deletion started after the consumer's failure";
      const SyncReport& report = std::get<CycleCompleted>(events.back()).report;
      EXPECT_EQ(report.status, SyncStatus::failed);
      ASSERT_FALSE(report.failures.empty());
      EXPECT_EQ(report.failures.back(), (FileFailure{"", "consumer broke"}));
      for (std::size_t i = 0; i + 1 < report.failures.size(); ++i) EXPECT_EQ(report.failures[i].relPath, "bad.txt");
    }
  }
}

}  // namespace
}  // namespace tw::engine
