/*
 * Collects the events of a sync run and checks them against the order its plan demands. Sinks
 * append to one list under a mutex, and the readers work on a copy of it, so a check sees a fixed
 * state. violation() walks the head of the run, takes the plan from PlanReady and hands the rest
 * to checkExecution; executionViolation() starts that same check at the first event, with the
 * caller's plan. Both answer a message for the first breach found, or an empty string.
 */
#include "engine/tests/support/event_log.h"

#include "core/text.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace tw::engine::testing {

namespace {
// Gathers the call operators of several lambdas, so that std::visit picks one by the event's type;
// a type that no lambda accepts stops the build.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// Doubles as the key of an operation in checkExecution: kind and path together keep two kinds of
// operation on one path apart.
std::string opText(const SyncOp& op) { return std::string(kOpKindNames.name(op.kind)) + ":" + op.relPath; }

// The slash check keeps siblings out: "a/b" lies below "a", but "ab" does not, and neither does
// "a" itself.
bool below(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// A transfer that needs the room a deletion or a conflict of the plan makes:
// it lies below one of them, or a deletion lies below it.
bool waitsForRoom(const SyncPlan& plan, const SyncOp& transfer) {
  for (const auto& op : plan.ops) {
    if (!isDeletion(op.kind) && op.kind != OpKind::conflict) continue;
    if (below(transfer.relPath, op.relPath)) return true;
    // An upload of "docs" waits for the deletion of "docs/x"; the line above covers the reverse,
    // an upload of "docs/x" waiting for the deletion of "docs".
    if (isDeletion(op.kind) && transfer.kind != OpKind::conflict && below(op.relPath, transfer.relPath)) return true;
  }
  return false;
}
}  // namespace

std::string eventName(const SyncEvent& event) {
  return std::visit(Overload{[](const ScanStarted&) { return std::string("ScanStarted"); },
                             [](const ScanCompleted&) { return std::string("ScanCompleted"); },
                             [](const PlanReady&) { return std::string("PlanReady"); },
                             [](const NeedsAttention&) { return std::string("NeedsAttention"); },
                             [](const OpStarted& e) { return "OpStarted:" + opText(e.op); },
                             [](const OpProgress& e) { return "OpProgress:" + opText(e.op); },
                             [](const OpCompleted& e) { return "OpCompleted:" + opText(e.op); },
                             [](const OpFailed& e) { return "OpFailed:" + opText(e.op); },
                             [](const CycleCompleted&) { return std::string("CycleCompleted"); }},
                    event);
}

namespace {
// The executor's part of a run, from event `i` on.
std::string checkExecution(const std::vector<SyncEvent>& all, std::size_t i, const SyncPlan& plan) {
  auto at = [&](std::size_t k) { return k < all.size() ? eventName(all[k]) : std::string("<end>"); };
  // A deletion whose name differs from a transfer's only in case runs
  // before every transfer; then the transfers, then the other deletions one
  // at a time, then the transfers that need the room those make.
  std::set<std::string> transferFolds;
  for (const auto& op : plan.ops)
    if (!isDeletion(op.kind)) transferFolds.insert(foldCase(op.relPath));
  // The set lookup dismisses a deletion without a matching name before the slower walk. The walk
  // then asks for a different spelling: deleting "A.txt" is early when "a.txt" is uploaded, but
  // not when the only such transfer is "A.txt" itself.
  auto early = [&](const SyncOp& op) {
    if (!transferFolds.contains(foldCase(op.relPath))) return false;
    for (const auto& other : plan.ops)
      if (!isDeletion(other.kind) && other.relPath != op.relPath && foldCase(other.relPath) == foldCase(op.relPath))
        return true;
    return false;
  };
  // transfersLeft counts ordinary transfers that have not ended, transfersOpen those running now,
  // while transfersStarted never falls and includes the waiting ones. Early deletions and waiting
  // transfers stay out of the two Left counts, because no check here waits for their end.
  std::size_t transfersOpen = 0, transfersLeft = 0, transfersStarted = 0, deletionsLeft = 0;
  for (const auto& op : plan.ops) {
    if (isDeletion(op.kind)) {
      if (!early(op)) ++deletionsLeft;
    } else if (!waitsForRoom(plan, op)) {
      ++transfersLeft;
    }
  }
  std::map<std::string, int> open;  // op key -> 1 while started and not ended
  std::multiset<std::string> failedPaths;  // of the operations that ended with OpFailed
  bool deletionOpen = false;
  int cycles = 0;
  for (; i < all.size(); ++i) {
    const auto& e = all[i];
    if (cycles) return "event after CycleCompleted: " + at(i);
    if (auto* s = std::get_if<OpStarted>(&e)) {
      std::string key = opText(s->op);
      if (open.count(key)) return "started twice: " + key;
      if (isDeletion(s->op.kind)) {
        if (early(s->op)) {
          if (transfersStarted) return "deletion of a name folding onto a transfer's after a transfer: " + key;
        } else if (transfersLeft || transfersOpen) {
          return "deletion before the last transfer ended: " + key;
        }
        if (deletionOpen) return "deletions overlap: " + key;
        deletionOpen = true;
      } else if (waitsForRoom(plan, s->op)) {
        ++transfersStarted;
        if (transfersLeft || transfersOpen || deletionsLeft) return "transfer before the room it needs: " + key;
      } else {
        ++transfersOpen;
        ++transfersStarted;
      }
      open[key] = 1;
    } else if (auto* p = std::get_if<OpProgress>(&e)) {
      if (!open.count(opText(p->op))) return "progress outside its operation: " + at(i);
    } else if (std::holds_alternative<OpCompleted>(e) || std::holds_alternative<OpFailed>(e)) {
      const SyncOp& op = std::holds_alternative<OpCompleted>(e) ? std::get<OpCompleted>(e).op : std::get<OpFailed>(e).op;
      std::string key = opText(op);
      // erase answers 0 for a key that is not open, which catches an end without a start and a
      // second end alike.
      if (!open.erase(key)) return "ended without start: " + key;
      if (std::holds_alternative<OpFailed>(e)) failedPaths.insert(op.relPath);
      if (isDeletion(op.kind)) {
        deletionOpen = false;
        if (!early(op)) --deletionsLeft;
      } else if (!waitsForRoom(plan, op)) {
        --transfersOpen;
        --transfersLeft;
      }
    } else if (auto* c = std::get_if<CycleCompleted>(&e)) {
      if (!open.empty()) return "CycleCompleted with operations open";
      // Each operation ends once: a failure in the report is one that
      // ended with OpFailed, and each OpFailed is one failure there.
      for (const auto& failure : c->report.failures) {
        if (failure.relPath.empty()) continue;
        auto it = failedPaths.find(failure.relPath);
        if (it == failedPaths.end()) return "a failure in the report of an operation that did not fail: " + failure.relPath;
        // Erasing by iterator takes out one copy only, so two failures on the same path need two
        // OpFailed events.
        failedPaths.erase(it);
      }
      if (!failedPaths.empty()) return "OpFailed without a failure in the report: " + *failedPaths.begin();
      ++cycles;
    } else {
      return "unexpected event " + at(i);
    }
  }
  // A run may stop without CycleCompleted, but not in the middle of an operation.
  if (cycles != 1 && !open.empty()) return "run ended with operations open";
  return "";
}

}  // namespace

// The lambda holds its own reference to the shared data, so it may outlive the log; the lock lets
// several threads report at once.
EventSink EventLog::sink() {
  return [data = data_](const SyncEvent& e) {
    std::lock_guard lock(data->mutex);
    data->events.push_back(e);
  };
}

std::vector<SyncEvent> EventLog::events() const {
  std::lock_guard lock(data_->mutex);
  return data_->events;
}

std::size_t EventLog::count() const {
  std::lock_guard lock(data_->mutex);
  return data_->events.size();
}

std::vector<std::string> EventLog::names() const {
  std::vector<std::string> out;
  for (const auto& e : events()) out.push_back(eventName(e));
  return out;
}

SyncReport EventLog::report() const {
  auto all = events();
  for (const auto& e : all)
    if (auto* c = std::get_if<CycleCompleted>(&e)) return c->report;
  // ADD_FAILURE marks the test as failed without leaving it, so the caller goes on with an empty
  // report.
  ADD_FAILURE() << "no CycleCompleted";
  return {};
}

// Meant for a list without the scan and plan events: a ScanStarted in it counts as unexpected.
std::string EventLog::executionViolation(const SyncPlan& plan) const { return checkExecution(events(), 0, plan); }

std::string EventLog::violation() const {
  auto all = events();
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return k < all.size() ? eventName(all[k]) : std::string("<end>"); };
  // The head of every run: ScanStarted, then ScanCompleted and PlanReady when it got that far.
  if (all.empty()) return "";
  if (!std::holds_alternative<ScanStarted>(all[0])) return "first event is " + at(0);
  i = 1;
  // The list may stop after any step of the head, so ending here is legal.
  if (i == all.size()) return "";
  if (!std::holds_alternative<ScanCompleted>(all[i])) return "second event is " + at(i);
  if (++i == all.size()) return "";
  if (!std::holds_alternative<PlanReady>(all[i])) return "third event is " + at(i);
  const SyncPlan plan = std::get<PlanReady>(all[i]).plan;
  if (++i == all.size()) return "";  // a preview, or a run that failed there
  if (std::holds_alternative<NeedsAttention>(all[i])) return i + 1 == all.size() ? "" : "events after NeedsAttention";

  return checkExecution(all, i, plan);
}

}  // namespace tw::engine::testing
