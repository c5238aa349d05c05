#pragma once
// What the state layer knows of a pairing's runs: the status types the
// screens show, the runs made so far (so a notifier can wait for one to end
// without knowing what runs them) and the pairings whose runs are held off.
// The sync controller, in the services above, is what runs a pairing and
// publishes its status.
//
// Threading: event loop only.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <qcoro/qcorotask.h>

#include "app/state/container.h"
#include "engine/src/model/report.h"
#include "engine/src/model/sync_types.h"

namespace tw::app {

// No run under way; the newest report of the pairing, if any.
struct StatusIdle {
  std::optional<engine::SyncReport> lastReport;
  bool operator==(const StatusIdle&) const = default;
};
// A sync is under way: operations finished of operations planned, and the
// path whose start or progress arrived last. `waitingForKeyring` while the
// run's credentials wait for the user to unlock the credential store.
struct StatusSyncing {
  int64_t done = 0;
  int64_t total = 0;
  std::optional<std::string> currentPath;
  bool waitingForKeyring = false;
  bool operator==(const StatusSyncing&) const = default;
};
// The delete guard held the plan back; the user must approve it.
struct StatusAttention {
  engine::SyncPlan plan;
  bool operator==(const StatusAttention&) const = default;
};
// The last run or request failed.
struct StatusError {
  std::string message;
  bool operator==(const StatusError&) const = default;
};
using PairingStatus = std::variant<StatusIdle, StatusSyncing, StatusAttention, StatusError>;

// One pairing's runner as this layer sees it: its status, whether a run or
// preview is under way, and a wait for its end.
class PairingRun : public StateNotifier<PairingStatus> {
 public:
  using StateNotifier::StateNotifier;
  virtual bool busy() const = 0;
  // Completes when no run or preview of the pairing is under way.
  virtual QCoro::Task<> whenIdle() = 0;
};

// The pairings' runners made so far. A pairing without one has never run in
// this process, so nothing of it is under way.
class PairingRuns {
 public:
  void add(const std::string& pairingId, std::weak_ptr<PairingRun> run) { runs_[pairingId] = std::move(run); }
  std::shared_ptr<PairingRun> find(const std::string& pairingId) const {
    auto it = runs_.find(pairingId);
    return it == runs_.end() ? nullptr : it->second.lock();
  }

 private:
  std::map<std::string, std::weak_ptr<PairingRun>> runs_;
};
extern const Provider<std::shared_ptr<PairingRuns>> pairingRunsProvider;

// The pairings whose conflicts are being resolved. A resolution renames,
// deletes and transfers files of its pairing, so while one is under way
// the pairing's controller refuses runs and previews as it refuses them
// while busy (false / none); schedules try again at their next turn. A
// resolution, for its part, does not start while the controller is busy.
// An account whose connection changes holds its pairings off the same way.
class ResolutionsUnderWay {
 public:
  bool underWay(const std::string& pairingId) const { return counts_.contains(pairingId); }
  // Nestable: the pairing is free again after as many ends as begins.
  void begin(const std::string& pairingId) { ++counts_[pairingId]; }
  void end(const std::string& pairingId) {
    auto it = counts_.find(pairingId);
    if (it != counts_.end() && --it->second <= 0) counts_.erase(it);
  }

 private:
  std::map<std::string, int> counts_;
};
extern const Provider<std::shared_ptr<ResolutionsUnderWay>> resolutionsUnderWayProvider;

}  // namespace tw::app
