#pragma once
// Applies an approved plan: transfers on a bounded pool of worker threads,
// then deletions one at a time, then the transfers that need the room a
// deletion or a conflict makes (a file where a folder of files was, files
// where a file was); a deletion whose name differs from a transfer's only in
// case runs before the transfers, so that on a server or disk that folds case
// the transfer keeps the file. Each operation is retried on transient errors,
// the index written as each file comes into step, and a report at the end.
// Once the provider reports a stalled server (RemoteProvider::stallFailure),
// every later try of an operation that needs the server fails at once with
// that failure, without a retry wait; local deletions still run.

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/src/index/index_store.h"
#include "engine/src/model/events.h"
#include "engine/src/model/path_table.h"
#include "engine/src/model/sync_types.h"
#include "engine/src/provider/remote_provider.h"
#include "engine/src/util/retry.h"

namespace tw::engine {

struct ExecutorRun {
  const PairingConfig& config;
  const SyncPlan& plan;
  RemoteProvider& provider;
  IndexStore& index;
  // The rows of (at least) the planned paths. Their remote side is the
  // filtered listing, whose refs go into the index after downloads; their
  // local side the filtered scan: a local file that no longer matches it is
  // never replaced or deleted. Only read, from several threads.
  const PathTable& sides;
  int concurrency = 4;
  int64_t startedAtMs = 0;
  std::vector<std::string> notes;
};

class Executor {
 public:
  // Emits OpStarted / OpProgress / OpCompleted or OpFailed per operation and
  // CycleCompleted last. The sink is called from worker threads, one call at
  // a time; the events of one operation stay in order. Once `stop` is
  // requested no operation starts, retry waits end, in-flight transfers are
  // aborted (their temporary files removed) and nothing more is emitted.
  // A sink that throws fails the run as a whole, at any concurrency: no
  // operation starts afterwards, those under way finish unreported, and the
  // sink then receives only the failed report, whose last failure (path "")
  // carries the sink's error. When the sink throws on CycleCompleted itself,
  // apply throws that error.
  //
  // Local files are reached through LocalTree: nothing is written, read,
  // renamed or removed through a symbolic link below the root.
  static void apply(const ExecutorRun& run, const EventSink& sink, Sleeper& sleeper, std::stop_token stop = {});
};

// The MD5 of the server's file `version`, read whole; `onBytes` hears the
// bytes read so far. A body of another length than listed throws
// TransferMismatchError.
std::string md5OfRemoteFile(RemoteProvider& provider, const RemoteEntry& version, std::stop_token stop,
                            const std::function<void(int64_t)>& onBytes = {});

// The temporary file a download into `target` is written to before it
// replaces the target: the target's name, ".~", `unique` in 16 lower-case
// hex digits and ".tarnwicker-tmp", or a short name in the same folder when
// that name would be too long. Each download takes a unique number of its own.
std::filesystem::path temporaryDownloadPath(const std::filesystem::path& target, uint64_t unique);

}  // namespace tw::engine
