#pragma once
// What the engine's end-to-end tests share around a run: sleepers that do
// not sleep, one checked run of a pairing, and the plan a run made.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/src/engine/sync_engine.h"
#include "engine/tests/support/event_log.h"

namespace tw::engine::testing {

// A folder's files, path to content, as treeOf reads them.
using Tree = std::map<std::string, std::string>;

// Records waits instead of sleeping; a stop request ends a wait at once.
class FakeSleeper : public Sleeper {
 public:
  bool sleepFor(std::chrono::milliseconds duration, std::stop_token stop) override {
    std::lock_guard lock(mutex);
    waits.push_back(duration.count());
    return !stop.stop_requested();
  }
  std::mutex mutex;
  std::vector<int64_t> waits;
};

// Ends every wait at once.
class NoWait : public Sleeper {
 public:
  bool sleepFor(std::chrono::milliseconds, std::stop_token stop) override { return !stop.stop_requested(); }
};

// One run of the pairing on its own engine (`sleeper` none: the engine's
// own); returns its log after checking the order of its events.
EventLog runChecked(IndexStore& store, const PairingConfig& config, RemoteProvider& provider, int concurrency,
                    const RunOptions& options = {}, Sleeper* sleeper = nullptr);

// The operations of the run's plan, as "kind:path".
std::vector<std::string> plannedOps(const EventLog& log);

}  // namespace tw::engine::testing
