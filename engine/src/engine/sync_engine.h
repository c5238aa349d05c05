#pragma once
// One sync cycle of one pairing: scan and list (side by side), filter, compare with the index,
// record what the comparison proved, announce the plan, apply the delete
// guard and hand the plan to the executor. Beside its thresholds the guard
// holds any plan that deletes for a side holding none of the indexed files,
// any one-way plan that deletes every destination file from an empty
// source, and any deletion when the local root is another folder than the
// one the last applied plan was made for (recorded in the index store). It
// holds as well any one-way plan that deletes on the destination in a run
// that has no index entries for the pairing or none that a plan of it went
// ahead with (a first run, or the first after the index went with a change
// of place): such a run never saw the files it would delete. And it holds
// any plan that deletes a path the runs before left out (by a rule, or a
// local link): the index store records those paths; a two-way run takes
// one that is back on one side only as first seen on the other, so it is
// copied back rather than deleted. A plan whose deletions were all approved
// before and have not happened yet (approved_deletions.h) is not held
// again. Index rows written for another remote place than the run's are
// read as absent.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "engine/src/index/index_store.h"
#include "engine/src/model/events.h"
#include "engine/src/model/sync_types.h"
#include "engine/src/provider/remote_provider.h"
#include "engine/src/util/retry.h"

namespace tw::engine {

struct RunOptions {
  // Build and announce the plan, then stop: nothing is written or moved.
  bool previewOnly = false;
  // Deletions the user approved after a run stopped at the delete guard.
  std::optional<int64_t> approvedDeleteCount = std::nullopt;
};

// The local calendar date of `time` as "YYYY-MM-DD" (year padded to four digits).
std::string dateStamp(std::chrono::system_clock::time_point time);

class SyncEngine {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // The engine keeps the store and sleeper by reference; both must outlive
  // it. `sleeper` paces retries (the real one waits); `clock` gives the run's
  // start time and date.
  explicit SyncEngine(IndexStore& index, Sleeper* sleeper = nullptr, Clock clock = {});

  // Runs one cycle, calling `sink` with each event in order. A failure before
  // the plan is applied (scan, listing, unsafe remote path, index, hashing)
  // throws after the events already emitted; failures of single operations
  // and of the execution as a whole end in CycleCompleted instead. When
  // `stop` is requested the run ends without emitting anything more.
  void run(const PairingConfig& config, RemoteProvider& provider, int concurrency, const EventSink& sink,
           const RunOptions& options = {}, std::stop_token stop = {});

 private:
  IndexStore& index_;
  Sleeper* sleeper_;
  Clock clock_;
};

}  // namespace tw::engine
