#pragma once
// Starts one sync or preview in a background worker and hands its events to
// the event loop. The worker shares nothing with the loop: it gets copies of
// its arguments and answers through a mailbox that the loop drains in a
// queued call, a batch per wake, so the loop never waits on a run.
//
// Threading: everything here is called and calls back on the thread that
// owns the stream (the interface event loop).
#include <QObject>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/sync_runner/core/sync_worker.h"
#include "app/state/container.h"

namespace tw::app {

struct SyncRunRequest {
  engine::PairingConfig pairing;
  data::ProviderSpec remote;
  std::string indexDbPath;
  bool previewOnly = false;
  std::optional<int64_t> approvedDeleteCount;
  int concurrency = 4;
  ProviderEnvironment environment;
  // Another worker entry in place of syncWorkerMain (tests); none in the
  // application.
  WorkerEntry isolateMain;

  // The copies a worker is started with.
  SyncWorkerArgs workerArgs() const {
    return {pairing, remote, indexDbPath, previewOnly, approvedDeleteCount, concurrency, environment};
  }
};

// The events of one run. Until listen() is called, arrivals are kept.
class SyncRunStream : public QObject, public std::enable_shared_from_this<SyncRunStream> {
  Q_OBJECT
 public:
  struct Handlers {
    std::function<void(const engine::SyncEvent&)> onEvent;
    // A failure of the run: a StateError whose text is "Bad state: " + the
    // worker's failure, or "Bad state: Sync isolate error: ..." for an
    // escaped one. The stream goes on until onDone.
    std::function<void(std::exception_ptr)> onError;
    // The end of the stream; nothing follows.
    std::function<void()> onDone;
  };

  ~SyncRunStream() override;

  void listen(Handlers handlers);
  // The subscriber sees nothing more from now on; the worker stops through
  // its stop token and still disposes its provider and closes its index.
  void cancel();
  bool isClosed() const { return closed_; }
  // The worker's full name, "sync-" + pairing id.
  std::string workerName() const { return worker_ ? worker_->name() : std::string(); }

 private:
  friend std::shared_ptr<SyncRunStream> runSyncInIsolate(SyncRunRequest request);
  SyncRunStream() = default;
  void start(SyncRunRequest request);
  void drain();
  void deliver(const Handlers& handlers, WorkerMessage& message);
  void close();

  std::shared_ptr<WorkerMailbox> mailbox_;
  std::unique_ptr<SyncWorker> worker_;
  // Shared so that a handler may cancel (and so drop them) while it runs.
  std::shared_ptr<const Handlers> handlers_;
  bool listening_ = false;
  std::exception_ptr startFailure_;
  bool finished_ = false;
  bool closed_ = false;
};

// Starts the worker named "sync-" + the pairing id and answers its stream at
// once.
std::shared_ptr<SyncRunStream> runSyncInIsolate(SyncRunRequest request);

// What syncRunnerProvider holds.
using SyncRunner = std::function<std::shared_ptr<SyncRunStream>(SyncRunRequest)>;

// The function that starts a worker; tests supply another.
extern const Provider<SyncRunner> syncRunnerProvider;

}  // namespace tw::app
