#pragma once
// The plan of a push or pull run: the destination becomes a mirror of the
// source.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/src/model/path_table.h"
#include "engine/src/model/sync_types.h"

namespace tw::engine {

// The lowercase hex MD5 of the local file at a relative path.
using HashLocalFn = std::function<std::string(const std::string& relPath)>;

struct DiffResult {
  SyncPlan plan;
  // Entries to record before anything is executed: files found equal by hash.
  std::vector<IndexEntry> indexUpdates;
};

class Differ {
 public:
  // `direction` is push or pull. The maps are only read; hashLocal is called
  // only where a hash can save a transfer, and its errors pass on.
  static DiffResult compute(const ProviderCapabilities& capabilities, SyncDirection direction,
                            const HashLocalFn& hashLocal, const PathMap<IndexEntry>& index,
                            const PathMap<LocalEntry>& local, int64_t nowMs, const PathMap<RemoteEntry>& remote);
  // The same on the run's table of all three sides.
  static DiffResult compute(const ProviderCapabilities& capabilities, SyncDirection direction,
                            const HashLocalFn& hashLocal, const PathTable& table, int64_t nowMs);
};

}  // namespace tw::engine
