#include "app/services/sync_runner/core/sync_worker.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "engine/src/index/sqlite_index_store.h"
#include "engine/tests/support/folder_provider.h"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using engine::testing::FolderProvider;
using engine::testing::TempDir;
using engine::testing::writeFile;
using namespace std::chrono_literals;

// Collects a worker's messages as its owner would, waking on each batch.
class Inbox {
 public:
  Inbox()
      : mailbox_(std::make_shared<WorkerMailbox>([this] {
          std::lock_guard lock(mutex_);
          ++wakes_;
          cv_.notify_all();
        })) {}

  std::shared_ptr<WorkerMailbox> mailbox() const { return mailbox_; }

  // Drains until the marker or an escaped error, or the time is up.
  std::vector<WorkerMessage> untilEnd(std::chrono::seconds limit = 60s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<WorkerMessage> all;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        cv_.wait_until(lock, deadline, [&] { return wakes_ > seen_; });
        seen_ = wakes_;
      }
      for (auto& m : mailbox_->drain()) all.push_back(std::move(m));
      if (!all.empty() &&
          (std::holds_alternative<WorkerDone>(all.back()) || std::holds_alternative<WorkerCrash>(all.back())))
        return all;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "worker did not end";
        return all;
      }
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int wakes_ = 0;
  int seen_ = 0;
  std::shared_ptr<WorkerMailbox> mailbox_;
};

// Stands for a remote that records when it was disposed.
class TrackedProvider : public FolderProvider {
 public:
  TrackedProvider(fs::path root, std::atomic<bool>& disposed) : FolderProvider(std::move(root)), disposed_(disposed) {}
  ~TrackedProvider() override { disposed_ = true; }

 private:
  std::atomic<bool>& disposed_;
};

struct SyncWorkerRun : ::testing::Test {
  TempDir tmp;
  fs::path local = tmp.path() / "local";
  fs::path remote = tmp.path() / "remote";
  std::atomic<bool> disposed{false};
  std::function<void(FolderProvider&)> configure;

  SyncWorkerArgs args(engine::SyncDirection direction = engine::SyncDirection::push) {
    fs::create_directories(local);
    SyncWorkerArgs a;
    a.pairing.pairingId = "p1";
    a.pairing.localRoot = local.string();
    a.pairing.direction = direction;
    a.pairing.deviceName = "laptop";
    a.remote.kind = data::ProviderKind::webdav;
    a.indexDbPath = (tmp.path() / "sync_index.db").string();
    return a;
  }

  ProviderBuilder folderBuilder() {
    return [this](const data::ProviderSpec&, const ProviderEnvironment&) {
      auto p = std::make_unique<TrackedProvider>(remote, disposed);
      if (configure) configure(*p);
      return p;
    };
  }

  std::vector<WorkerMessage> run(const SyncWorkerArgs& a, ProviderBuilder build, std::stop_source* stop = nullptr) {
    Inbox inbox;
    auto box = inbox.mailbox();
    SyncWorker worker(a.pairing.pairingId, box, [a, build, stop](WorkerMailbox& mb, std::stop_token token) {
      syncWorkerMain(a, mb, stop ? stop->get_token() : token, build);
    });
    return inbox.untilEnd();
  }
};

template <class T>
int countOf(const std::vector<WorkerMessage>& messages) {
  int n = 0;
  for (auto& m : messages)
    if (auto* e = std::get_if<engine::SyncEvent>(&m); e && std::holds_alternative<T>(*e)) ++n;
  return n;
}

TEST_F(SyncWorkerRun, ARunPostsItsEventsThenTheMarkerAfterDisposing) {
  writeFile(local, "a.txt", "alpha");
  writeFile(local, "dir/b.txt", "beta");
  auto messages = run(args(), folderBuilder());
  ASSERT_FALSE(messages.empty());
  EXPECT_TRUE(std::holds_alternative<WorkerDone>(messages.back()));
  EXPECT_EQ(countOf<engine::ScanStarted>(messages), 1);
  EXPECT_EQ(countOf<engine::OpCompleted>(messages), 2);
  EXPECT_EQ(countOf<engine::CycleCompleted>(messages), 1);
  EXPECT_TRUE(disposed);
  EXPECT_EQ(engine::testing::readFile(remote, "dir/b.txt"), "beta");
  // The index connection is closed: another store can write the file at once.
  engine::SqliteIndexStore again(args().indexDbPath);
  EXPECT_EQ(again.loadAll("p1").size(), 2u);
}

TEST_F(SyncWorkerRun, APreviewEndsAfterThePlan) {
  writeFile(local, "a.txt", "alpha");
  auto a = args();
  a.previewOnly = true;
  auto messages = run(a, folderBuilder());
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<engine::ScanStarted>(std::get<engine::SyncEvent>(messages[0])));
  EXPECT_TRUE(std::holds_alternative<engine::ScanCompleted>(std::get<engine::SyncEvent>(messages[1])));
  EXPECT_TRUE(std::holds_alternative<engine::PlanReady>(std::get<engine::SyncEvent>(messages[2])));
  EXPECT_TRUE(std::holds_alternative<WorkerDone>(messages[3]));
  EXPECT_FALSE(fs::exists(remote / "a.txt"));
}

TEST_F(SyncWorkerRun, ARefusedProviderKindIsOneFailureThenTheMarker) {
  auto a = args();
  a.remote.kind = data::ProviderKind::github;
  auto messages = run(a, buildProvider);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(std::get<WorkerFailure>(messages[0]).message,
            "Unsupported operation: The GitHub provider is not connected yet");
  EXPECT_TRUE(std::holds_alternative<WorkerDone>(messages[1]));
}

TEST_F(SyncWorkerRun, AnIndexThatCannotBeOpenedEndsWithoutTheMarker) {
  auto a = args();
  a.indexDbPath = (tmp.path() / "missing-folder" / "sync_index.db").string();
  auto messages = run(a, folderBuilder());
  ASSERT_EQ(messages.size(), 1u);
  const auto& report = std::get<WorkerCrash>(messages[0]).report;
  EXPECT_EQ(report.front(), '[');
  EXPECT_EQ(report.back(), ']');
  EXPECT_NE(report.find("unable to open database"), std::string::npos) << report;
  EXPECT_FALSE(disposed);  // nothing was built
}

TEST_F(SyncWorkerRun, AListingFailureComesAfterTheEventsBeforeIt) {
  writeFile(local, "a.txt", "alpha");
  configure = [](FolderProvider& p) {
    p.hook = [](const std::string& op, const std::string&) {
      if (op == "list") throw StateError("listing broke");
    };
  };
  auto messages = run(args(), folderBuilder());
  ASSERT_GE(messages.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<engine::ScanStarted>(std::get<engine::SyncEvent>(messages[0])));
  EXPECT_EQ(std::get<WorkerFailure>(messages[messages.size() - 2]).message, "Bad state: listing broke");
  EXPECT_TRUE(std::holds_alternative<WorkerDone>(messages.back()));
  EXPECT_TRUE(disposed);
}

TEST_F(SyncWorkerRun, AStopDuringTransfersLeavesNoTemporaryFileAndStillDisposes) {
  for (int i = 0; i < 20; ++i) writeFile(remote, "f" + std::to_string(i) + ".bin", std::string(256 * 1024, 'x'));
  std::stop_source stop;
  configure = [&stop](FolderProvider& p) {
    p.chunkSize = 4096;
    p.hook = [&stop](const std::string& op, const std::string&) {
      if (op == "download") stop.request_stop();
    };
  };
  auto messages = run(args(engine::SyncDirection::pull), folderBuilder(), &stop);
  ASSERT_FALSE(messages.empty());
  EXPECT_TRUE(std::holds_alternative<WorkerDone>(messages.back()));
  EXPECT_EQ(countOf<engine::CycleCompleted>(messages), 0);
  EXPECT_TRUE(disposed);
  for (auto& entry : fs::recursive_directory_iterator(local))
    EXPECT_EQ(entry.path().string().find(".tarnwicker-tmp"), std::string::npos) << entry.path();
}

TEST(SyncWorkerThread, NameKeepsFifteenBytesWithoutCuttingACharacter) {
  struct Case {
    std::string name, platform;
  };
  const Case cases[] = {
      {"sync-abc", "sync-abc"},
      {"sync-0123456789abcdef", "sync-0123456789"},
      {"sync-ééééé", "sync-ééééé"},           // exactly 15 bytes
      {"sync-éééééé", "sync-ééééé"},          // the sixth would be cut
      {"sync-123456789é", "sync-123456789"},  // é would straddle byte 15
  };
  for (const auto& c : cases) EXPECT_EQ(platformThreadName(c.name), c.platform) << c.name;

  Inbox inbox;
  std::string seen;
  std::string longId = "0123456789abcdef-pairing";
  {
    SyncWorker worker(longId, inbox.mailbox(), [&seen](WorkerMailbox& mb, std::stop_token) {
      char buf[32] = {};
      pthread_getname_np(pthread_self(), buf, sizeof buf);
      seen = buf;
      mb.post(WorkerDone{});
    });
    EXPECT_EQ(worker.name(), "sync-" + longId);
    inbox.untilEnd();
  }
  EXPECT_EQ(seen, "sync-0123456789");
}

TEST(SyncWorkerThread, ADetachedMailboxTakesNothingMore) {
  int wakes = 0;
  WorkerMailbox box([&wakes] { ++wakes; });
  box.post(WorkerDone{});
  box.post(WorkerDone{});
  EXPECT_EQ(wakes, 1);  // one wake per batch
  EXPECT_EQ(box.drain().size(), 2u);
  box.post(WorkerFailure{"x"});
  EXPECT_EQ(wakes, 2);
  box.detach();
  box.post(WorkerDone{});
  EXPECT_EQ(wakes, 2);
  EXPECT_TRUE(box.drain().empty());
}

TEST(SyncWorkerThread, HandlesDroppedEarlyLetTheWorkerFinishAndStopAllWaits) {
  std::atomic<bool> finished{false};
  auto box = std::make_shared<WorkerMailbox>();
  {
    SyncWorker worker("slow", box, [&finished](WorkerMailbox&, std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(20ms);  // disposing after the stop
      finished = true;
    });
    box->detach();
  }  // the handle goes while the worker still runs
  EXPECT_TRUE(SyncWorker::stopAllAndWait(10s));
  EXPECT_TRUE(finished);
  EXPECT_EQ(SyncWorker::liveWorkers(), 0);
}

}  // namespace
}  // namespace tw::app
