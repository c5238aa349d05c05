#pragma once
// A side that went empty: the local folder emptied or swapped (a drive not
// mounted, the folder replaced by a link to another one) or the remote
// folder wiped or mistyped. The comparison then takes every recorded file
// for deleted on that side and plans to delete it on the other, however few
// there are; the run is held for approval instead, as the delete guard holds
// a large deletion. A one-way run whose source holds no file at all is held
// the same way when it would delete every file of the other side, whatever
// the index holds: with no index (a first run, or one whose index was
// dropped on purpose) a mistyped or empty source folder would otherwise
// empty the destination unasked.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/src/index/index_store.h"
#include "engine/src/model/path_table.h"
#include "engine/src/model/sync_types.h"

namespace tw::engine {

// How many of the index's paths (those the filters keep) each side still
// holds, and how many files (those the filters keep) each side holds at all.
struct IndexedSides {
  int64_t indexed = 0;
  int64_t local = 0;
  int64_t remote = 0;
  int64_t localFiles = 0;
  int64_t remoteFiles = 0;
};

IndexedSides countIndexedSides(const PathTable& table);

// The plan deletes on one side while the other holds none of the files the
// index records: remote deletions with an emptied local side, local
// deletions with an emptied remote side. Or, for `push` and `pull`, the
// source holds no file and the plan deletes every file of the destination.
bool deletesForAnEmptySide(SyncDirection direction, const IndexedSides& sides, const SyncPlan& plan);

// The device and inode of the folder at `localRoot`, links followed (the
// walk goes through a link at the root); none when it cannot be read.
std::optional<LocalRootIdentity> localRootIdentity(const std::string& localRoot);

}  // namespace tw::engine
