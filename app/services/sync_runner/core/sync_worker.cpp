#include "app/services/sync_runner/core/sync_worker.h"

#include <pthread.h>

#include <map>
#include <mutex>

#include "app/data/connection_values.h"
#include "app/services/sync_runner/core/run_allocator.h"
#include "core/errors.h"
#include "engine/src/engine/sync_engine.h"
#include "engine/src/index/sqlite_index_store.h"

namespace tw::app {
namespace {

// Every worker whose thread has not returned, with the means to stop it.
struct Registry {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<const void*, std::stop_source> live;

  static Registry& instance() {
    static Registry* registry = new Registry;  // outlives detached workers at exit
    return *registry;
  }
};

std::string bracketed(const std::string& error, const std::string& trace) {
  return "[" + error + ", " + trace + "]";
}

}  // namespace

void WorkerMailbox::post(WorkerMessage message) {
  std::lock_guard lock(mutex_);
  if (detached_) return;
  bool wasEmpty = queue_.empty();
  queue_.push_back(std::move(message));
  // Waking under the lock: detach() cannot return while a wake is under way,
  // so the owner may be destroyed right after detaching.
  if (wasEmpty && wake_) wake_();
}

std::vector<WorkerMessage> WorkerMailbox::drain() {
  std::lock_guard lock(mutex_);
  std::vector<WorkerMessage> out;
  out.swap(queue_);
  return out;
}

void WorkerMailbox::detach() {
  std::lock_guard lock(mutex_);
  detached_ = true;
  queue_.clear();
  wake_ = nullptr;
}

void syncWorkerMain(const SyncWorkerArgs& args, WorkerMailbox& mailbox, std::stop_token stop,
                    const ProviderBuilder& build) {
  // Opening the index is outside the run's handling: its failure ends the
  // worker as an escaped error, without the completion marker.
  std::unique_ptr<engine::SqliteIndexStore> index;
  try {
    index = std::make_unique<engine::SqliteIndexStore>(args.indexDbPath);
  } catch (...) {
    mailbox.post(WorkerCrash{bracketed(errorText(std::current_exception()), "")});
    return;
  }

  std::unique_ptr<engine::RemoteProvider> provider;
  try {
    // An index recorded before places were normalised, for the spelling the
    // pairing still has, is its own.
    index->renamePlace(args.pairing.pairingId, data::typedRemotePlaceOf(args.remote), args.pairing.remotePlace);
    engine::SyncEngine engine(*index);
    provider = build(args.remote, args.environment);
    engine::RunOptions options{.previewOnly = args.previewOnly, .approvedDeleteCount = args.approvedDeleteCount};
    engine.run(
        args.pairing, *provider, args.concurrency, [&](const engine::SyncEvent& event) { mailbox.post(event); },
        options, stop);
  } catch (...) {
    mailbox.post(WorkerFailure{errorText(std::current_exception())});
  }

  // The marker comes only once nothing holds a connection any more.
  disposeProvider(std::move(provider));
  try {
    index->close();
  } catch (...) {
    // The connection is gone either way.
  }
  index.reset();
  mailbox.post(WorkerDone{});
}

struct SyncWorker::Shared {
  std::atomic<bool> returned{false};
};

SyncWorker::SyncWorker(std::string pairingId, std::shared_ptr<WorkerMailbox> mailbox, WorkerEntry entry)
    : name_("sync-" + pairingId), shared_(std::make_shared<Shared>()) {
  tuneAllocatorForSyncRuns();
  auto& registry = Registry::instance();
  {
    std::lock_guard lock(registry.mutex);
    registry.live.emplace(shared_.get(), stop_);
  }
  thread_ = std::thread([shared = shared_, mailbox = std::move(mailbox), entry = std::move(entry),
                         threadName = platformThreadName(name_), stop = stop_.get_token()] {
    pthread_setname_np(pthread_self(), threadName.c_str());
    try {
      entry(*mailbox, stop);
    } catch (...) {
      mailbox->post(WorkerCrash{bracketed(errorText(std::current_exception()), "")});
    }
    auto& registry = Registry::instance();
    {
      std::lock_guard lock(registry.mutex);
      registry.live.erase(shared.get());
      // Set under the lock so that a handle that sees it joins a thread that
      // has nothing left to do but return.
      shared->returned = true;
    }
    registry.changed.notify_all();
  });
}

SyncWorker::~SyncWorker() {
  stop_.request_stop();
  if (!thread_.joinable()) return;
  if (shared_->returned) {
    thread_.join();
  } else {
    // Still disposing or stopping: it owns all it uses and ends on its own.
    thread_.detach();
  }
}

int SyncWorker::liveWorkers() {
  auto& registry = Registry::instance();
  std::lock_guard lock(registry.mutex);
  return static_cast<int>(registry.live.size());
}

bool SyncWorker::stopAllAndWait(std::chrono::milliseconds limit) {
  auto& registry = Registry::instance();
  std::unique_lock lock(registry.mutex);
  for (auto& [_, source] : registry.live) source.request_stop();
  return registry.changed.wait_for(lock, limit, [&] { return registry.live.empty(); });
}

std::string platformThreadName(const std::string& name) {
  size_t cut = std::min<size_t>(name.size(), 15);
  // Back off from the middle of a multi-byte sequence.
  while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

}  // namespace tw::app
