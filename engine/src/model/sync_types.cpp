/*
 * Derives a plan's totals from its operations on each call, so they follow changes to ops.
 */
#include "engine/src/model/sync_types.h"

#include <algorithm>

namespace tw::engine {

int64_t SyncPlan::deleteCount() const {
  return std::count_if(ops.begin(), ops.end(), [](const SyncOp& op) { return isDeletion(op.kind); });
}

// Conflicts count as transfers here.
int64_t SyncPlan::transferCount() const { return static_cast<int64_t>(ops.size()) - deleteCount(); }

int64_t SyncPlan::conflictCount() const {
  return std::count_if(ops.begin(), ops.end(), [](const SyncOp& op) { return op.kind == OpKind::conflict; });
}

int64_t SyncPlan::totalBytes() const {
  int64_t sum = 0;
  for (const auto& op : ops) sum += op.bytes;
  return sum;
}

bool SyncPlan::tripsDeleteGuard() const {
  if (deleteGuard) return *deleteGuard;
  int64_t deletes = deleteCount();
  // Multiplying avoids a rounded quarter: 10 deletions trip at 39 destination files (40 > 39), not
  // at 40.
  return deletes >= 10 && deletes * 4 > destinationCount;
}

}  // namespace tw::engine
