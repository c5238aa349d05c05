#pragma once
// The events of one run, in the order a run emits them. Plain data: each
// event is copied across threads to whoever watches the run.

#include <cstdint>
#include <functional>
#include <variant>

#include "engine/src/model/report.h"
#include "engine/src/model/sync_types.h"

namespace tw::engine {

struct ScanStarted {
  bool operator==(const ScanStarted&) const = default;
};
struct ScanCompleted {
  bool operator==(const ScanCompleted&) const = default;
};
struct PlanReady {
  SyncPlan plan;
  bool operator==(const PlanReady&) const = default;
};
struct NeedsAttention {
  SyncPlan plan;
  bool operator==(const NeedsAttention&) const = default;
};
struct OpStarted {
  SyncOp op;
  bool operator==(const OpStarted&) const = default;
};
struct OpProgress {
  SyncOp op;
  int64_t bytesSoFar = 0;
  bool operator==(const OpProgress&) const = default;
};
struct OpCompleted {
  SyncOp op;
  bool operator==(const OpCompleted&) const = default;
};
struct OpFailed {
  SyncOp op;
  bool operator==(const OpFailed&) const = default;
};
struct CycleCompleted {
  SyncReport report;
  bool operator==(const CycleCompleted&) const = default;
};

using SyncEvent = std::variant<ScanStarted, ScanCompleted, PlanReady, NeedsAttention, OpStarted, OpProgress,
                               OpCompleted, OpFailed, CycleCompleted>;

// Receives a run's events in order. The engine never calls it from two
// threads at once.
using EventSink = std::function<void(const SyncEvent&)>;

}  // namespace tw::engine
