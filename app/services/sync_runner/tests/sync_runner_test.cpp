#include "app/services/sync_runner/sync_runner.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <filesystem>

#include "engine/tests/support/folder_provider.h"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using engine::testing::FolderProvider;
using engine::testing::TempDir;
using engine::testing::writeFile;

// What a subscriber saw: event kinds by index, error texts, and the end.
struct Seen {
  std::vector<size_t> events;
  std::vector<std::string> errors;
  bool done = false;
};

std::string textOf(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  }
}

SyncRunStream::Handlers recordInto(Seen& seen) {
  return {
      .onEvent = [&seen](const engine::SyncEvent& e) { seen.events.push_back(e.index()); },
      .onError = [&seen](std::exception_ptr e) { seen.errors.push_back(textOf(e)); },
      .onDone = [&seen] { seen.done = true; },
  };
}

// Turns the loop until `until` holds or five seconds pass.
template <class F>
bool spinUntil(F until, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!until() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return until();
}

SyncRunRequest scripted(std::vector<WorkerMessage> messages) {
  SyncRunRequest r;
  r.pairing.pairingId = "p1";
  r.isolateMain = [messages](WorkerMailbox& box, std::stop_token) {
    for (auto m : messages) box.post(m);
  };
  return r;
}

TEST(SyncRunner, FailuresAreStateErrorsAndTheMarkerEndsTheStream) {
  Seen seen;
  auto stream = runSyncInIsolate(scripted({engine::SyncEvent{engine::ScanStarted{}}, WorkerFailure{"listing broke"},
                                           WorkerDone{}, engine::SyncEvent{engine::ScanCompleted{}}}));
  stream->listen(recordInto(seen));
  ASSERT_TRUE(spinUntil([&] { return seen.done; }));
  EXPECT_EQ(seen.events, std::vector<size_t>{0});  // nothing after the marker
  EXPECT_EQ(seen.errors, std::vector<std::string>{"Bad state: listing broke"});
  EXPECT_EQ(stream->workerName(), "sync-p1");
}

TEST(SyncRunner, AnEscapedWorkerErrorIsReportedAndEndsTheStream) {
  Seen seen;
  auto stream = runSyncInIsolate(scripted({WorkerCrash{"[boom, ]"}, WorkerDone{}}));
  stream->listen(recordInto(seen));
  ASSERT_TRUE(spinUntil([&] { return seen.done; }));
  EXPECT_EQ(seen.errors, std::vector<std::string>{"Bad state: Sync isolate error: [boom, ]"});
  EXPECT_TRUE(stream->isClosed());
}

TEST(SyncRunner, AHandlerMayCancelTheStreamWhileItRuns) {
  auto stream = runSyncInIsolate(scripted({WorkerFailure{"first"}, WorkerFailure{"second"}, WorkerDone{}}));
  auto seen = std::make_shared<std::vector<std::string>>();
  SyncRunStream* s = stream.get();
  stream->listen({.onEvent = {},
                  .onError =
                      [seen, s](std::exception_ptr e) {
                        s->cancel();  // drops the handlers while this one runs
                        seen->push_back(textOf(e));
                      },
                  .onDone = [seen] { seen->push_back("done"); }});
  ASSERT_TRUE(spinUntil([&] { return s->isClosed(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(*seen, std::vector<std::string>{"Bad state: first"});
}

TEST(SyncRunner, ArrivalsWaitUntilListenedTo) {
  auto stream = runSyncInIsolate(scripted({engine::SyncEvent{engine::ScanStarted{}}, WorkerDone{}}));
  // The worker has posted everything and returned before anyone listens.
  ASSERT_TRUE(SyncWorker::stopAllAndWait(std::chrono::seconds(10)));
  QCoreApplication::processEvents();
  Seen seen;
  stream->listen(recordInto(seen));
  ASSERT_TRUE(spinUntil([&] { return seen.done; }));
  EXPECT_EQ(seen.events.size(), 1u);
}

TEST(SyncRunner, ACancelBeforeTheWorkerRunsDeliversNothingAndStopsIt) {
  std::atomic<bool> sawStop{false};
  SyncRunRequest r;
  r.pairing.pairingId = "p1";
  r.isolateMain = [&sawStop](WorkerMailbox& box, std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sawStop = true;
    box.post(engine::SyncEvent{engine::ScanStarted{}});
    box.post(WorkerDone{});
  };
  Seen seen;
  auto stream = runSyncInIsolate(r);
  stream->listen(recordInto(seen));
  stream->cancel();
  ASSERT_TRUE(SyncWorker::stopAllAndWait(std::chrono::seconds(10)));
  QCoreApplication::processEvents();
  EXPECT_TRUE(sawStop);
  EXPECT_TRUE(seen.events.empty());
  EXPECT_FALSE(seen.done);
}

TEST(SyncRunner, ARealRunDuringWhichTheStreamIsDroppedStillDisposes) {
  TempDir tmp;
  for (int i = 0; i < 50; ++i) writeFile(tmp.path() / "local", "f" + std::to_string(i), std::string(64 * 1024, 'x'));
  std::atomic<bool> disposed{false};
  struct Tracked : FolderProvider {
    Tracked(fs::path p, std::atomic<bool>& d) : FolderProvider(std::move(p)), d_(d) {}
    ~Tracked() override { d_ = true; }
    std::atomic<bool>& d_;
  };
  SyncWorkerArgs args;
  args.pairing.pairingId = "p2";
  args.pairing.localRoot = (tmp.path() / "local").string();
  args.indexDbPath = (tmp.path() / "sync_index.db").string();
  SyncRunRequest r;
  r.pairing = args.pairing;
  r.isolateMain = [args, &disposed, root = tmp.path() / "remote"](WorkerMailbox& box, std::stop_token stop) {
    syncWorkerMain(args, box, stop, [&](const data::ProviderSpec&, const ProviderEnvironment&) {
      auto p = std::make_unique<Tracked>(root, disposed);
      p->latency = std::chrono::milliseconds(5);
      return p;
    });
  };
  Seen seen;
  auto stream = runSyncInIsolate(r);
  stream->listen({.onEvent =
                      [&](const engine::SyncEvent& e) {
                        seen.events.push_back(e.index());
                        if (std::holds_alternative<engine::OpStarted>(e))
                          stream.reset();  // the subscriber goes away mid-run
                      },
                  .onError = {},
                  .onDone = {}});
  ASSERT_TRUE(spinUntil([&] { return !stream; }));
  ASSERT_TRUE(SyncWorker::stopAllAndWait(std::chrono::seconds(10)));
  EXPECT_TRUE(disposed);
}

}  // namespace
}  // namespace tw::app
