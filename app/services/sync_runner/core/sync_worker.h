#pragma once
// One sync or preview on a thread of its own. The worker receives a copy of
// everything it needs and answers only through its mailbox: the engine's
// events in order, at most one failure, and the completion marker last,
// posted after the provider is disposed and the index store closed.
//
// Threading: the worker thread posts; the owner drains from any one thread.
// Nothing else is shared between them.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/data/provider_kinds.h"
#include "app/services/provider_factory/provider_factory.h"
#include "engine/src/model/events.h"
#include "engine/src/model/sync_types.h"

namespace tw::app {

// The text every worker posts last, exactly once.
inline constexpr std::string_view kWorkerDone = "tarnwicker.done";

// The failure that ended a run: the text form of its error.
struct WorkerFailure {
  std::string message;
  bool operator==(const WorkerFailure&) const = default;
};
// The completion marker.
struct WorkerDone {
  bool operator==(const WorkerDone&) const = default;
};
// A failure that escaped the worker's own handling, as "[error, trace]".
struct WorkerCrash {
  std::string report;
  bool operator==(const WorkerCrash&) const = default;
};
using WorkerMessage = std::variant<engine::SyncEvent, WorkerFailure, WorkerDone, WorkerCrash>;

// The copied arguments of one run.
struct SyncWorkerArgs {
  engine::PairingConfig pairing;
  data::ProviderSpec remote;
  std::string indexDbPath;
  bool previewOnly = false;
  std::optional<int64_t> approvedDeleteCount;
  int concurrency = 4;
  ProviderEnvironment environment;
};

// A queue from the worker to its owner. `wake` is called on the worker's
// thread each time a message lands in an empty queue (so the owner drains a
// batch per wake); detach() stops both posting and waking, after which the
// owner may go away while the worker finishes on its own.
class WorkerMailbox {
 public:
  using Wake = std::function<void()>;
  explicit WorkerMailbox(Wake wake = {}) : wake_(std::move(wake)) {}

  void post(WorkerMessage message);
  // Everything posted so far, oldest first.
  std::vector<WorkerMessage> drain();
  void detach();

 private:
  std::mutex mutex_;
  std::vector<WorkerMessage> queue_;
  Wake wake_;
  bool detached_ = false;
};

// How a worker builds its provider; the application uses buildProvider.
using ProviderBuilder =
    std::function<std::unique_ptr<engine::RemoteProvider>(const data::ProviderSpec&, const ProviderEnvironment&)>;

// The worker's entry: opens the index store, builds the provider, runs the
// engine and posts every event; then disposes, closes and posts the marker.
// An index store that cannot be opened is posted as a WorkerCrash and no
// marker follows, as for any failure outside the run's own handling.
void syncWorkerMain(const SyncWorkerArgs& args, WorkerMailbox& mailbox, std::stop_token stop,
                    const ProviderBuilder& build = buildProvider);

using WorkerEntry = std::function<void(WorkerMailbox& mailbox, std::stop_token stop)>;

// Owns the thread of one worker. Destroying the handle asks the worker to
// stop and never waits for it: a worker still disposing its provider ends on
// its own (liveWorkers() counts it until then).
class SyncWorker {
 public:
  // Starts the thread at once, named "sync-" + pairingId as far as the
  // platform allows (Linux keeps 15 bytes); name() keeps the whole name.
  SyncWorker(std::string pairingId, std::shared_ptr<WorkerMailbox> mailbox, WorkerEntry entry);
  ~SyncWorker();
  SyncWorker(const SyncWorker&) = delete;
  SyncWorker& operator=(const SyncWorker&) = delete;

  void requestStop() { stop_.request_stop(); }
  const std::string& name() const { return name_; }

  // Workers whose thread has not returned yet, in the whole process.
  static int liveWorkers();
  // Asks every live worker to stop, then waits until none is left or the
  // time is up; true when none is left. For quitting the application.
  static bool stopAllAndWait(std::chrono::milliseconds limit);

 private:
  struct Shared;
  std::string name_;
  std::shared_ptr<Shared> shared_;
  std::stop_source stop_;
  std::thread thread_;
};

// The thread name the platform keeps: the longest start of `name` of at most
// 15 bytes that does not cut a UTF-8 sequence.
std::string platformThreadName(const std::string& name);

}  // namespace tw::app
