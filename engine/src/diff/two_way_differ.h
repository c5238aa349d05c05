#pragma once
// The plan of a two-way run: how each side changed since the index recorded a
// path in step, turned into transfers, deletions, index refreshes and
// conflicts. A file on one side where the other keeps a folder with files
// the plan leaves in it is a conflict too: the folder keeps the path, the
// file goes to a conflict copy beside it.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/src/diff/differ.h"
#include "engine/src/model/path_table.h"
#include "engine/src/model/sync_types.h"

namespace tw::engine {

struct TwoWayDiffResult {
  SyncPlan plan;  // deleteGuard always set
  std::vector<IndexEntry> indexUpdates;
  std::vector<std::string> indexRemovals;
  std::vector<std::string> notes;
};

// Whether a path is taken outside the three filtered maps: a file on the
// local disk or in the unfiltered remote listing that the filters hid.
using NameTakenFn = std::function<bool(const std::string& relPath)>;

class TwoWayDiffer {
 public:
  // The maps are only read; hashLocal runs at most once per path, one file at
  // a time in path order, and its errors pass on. A conflict copy's name is
  // never one that the maps or takenElsewhere know.
  static TwoWayDiffResult compute(const ProviderCapabilities& capabilities, const std::string& dateStamp,
                                  const std::string& deviceName, const HashLocalFn& hashLocal,
                                  const PathMap<IndexEntry>& index, const PathMap<LocalEntry>& local, int64_t nowMs,
                                  const PathMap<RemoteEntry>& remote, const NameTakenFn& takenElsewhere = {});
  // The same on the run's table of all three sides.
  static TwoWayDiffResult compute(const ProviderCapabilities& capabilities, const std::string& dateStamp,
                                  const std::string& deviceName, const HashLocalFn& hashLocal,
                                  const PathTable& table, int64_t nowMs, const NameTakenFn& takenElsewhere = {});
};

}  // namespace tw::engine
