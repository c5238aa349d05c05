/*
 * Judges from per-side file counts and the plan's operations whether deletions stem from a side
 * that went empty. The folder's identity is read separately, so that a caller can compare it with
 * an earlier one.
 */
#include "engine/src/engine/empty_side_guard.h"

#include <sys/stat.h>

#include <algorithm>

#include "engine/src/util/hash.h"

namespace tw::engine {

IndexedSides countIndexedSides(const PathTable& table) {
  IndexedSides sides;
  for (const PathRow& row : table.rows()) {
    if (row.hasLocal()) ++sides.localFiles;
    if (row.hasRemote()) ++sides.remoteFiles;
    if (!row.hasIndex()) continue;
    ++sides.indexed;
    if (row.hasLocal()) ++sides.local;
    if (row.hasRemote()) ++sides.remote;
  }
  return sides;
}

bool deletesForAnEmptySide(SyncDirection direction, const IndexedSides& sides, const SyncPlan& plan) {
  if (direction != SyncDirection::twoWay) {
    const int64_t sourceFiles = direction == SyncDirection::push ? sides.localFiles : sides.remoteFiles;
    const int64_t deletions = plan.deleteCount();
    // An empty source with 5 deletions against 5 destination files returns true; with 4 deletions
    // the index test below decides.
    if (sourceFiles == 0 && deletions > 0 && deletions == plan.destinationCount) return true;
  }
  // With nothing indexed, both per-side counts are zero too, and any planned deletion would pass
  // for one caused by an emptied side.
  if (sides.indexed == 0) return false;
  auto plans = [&](OpKind kind) {
    return std::any_of(plan.ops.begin(), plan.ops.end(), [kind](const SyncOp& op) { return op.kind == kind; });
  };
  return (sides.local == 0 && plans(OpKind::deleteRemote)) || (sides.remote == 0 && plans(OpKind::deleteLocal));
}

std::optional<LocalRootIdentity> localRootIdentity(const std::string& localRoot) {
  struct stat st {};
  if (::stat(pathFromUtf8(localRoot).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return LocalRootIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace tw::engine
