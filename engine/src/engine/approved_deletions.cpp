/*
 * Carries the user's approval of held deletions from one run to the next. forPlan cuts the stored
 * approvals down to what the plan still deletes, coverThePlan tests the plan against them, goAhead
 * widens them after a new approval, and the sink from following drops the completed ones. Every
 * change to approved_ is written back through store.
 */
#include "engine/src/engine/approved_deletions.h"

#include <vector>

namespace tw::engine {
namespace {

std::set<ApprovedDeletion> deletionsOf(const SyncPlan& plan) {
  std::set<ApprovedDeletion> out;
  for (const auto& op : plan.ops)
    if (isDeletion(op.kind)) out.insert(ApprovedDeletion{op.relPath, op.kind});
  return out;
}

}  // namespace

ApprovedDeletions ApprovedDeletions::forPlan(IndexStore& index, std::string pairingId, const SyncPlan& plan) {
  ApprovedDeletions out(index, std::move(pairingId), plan);
  const std::vector<ApprovedDeletion> recorded = index.approvedDeletions(out.pairingId_);
  // Nearly every run finds none: it then reads nothing of the plan.
  if (recorded.empty()) return out;
  const std::set<ApprovedDeletion> planned = deletionsOf(plan);
  for (const auto& d : recorded)
    if (planned.contains(d)) out.approved_.insert(d);
  // approved_ can only be a subset of what was recorded, so a smaller size alone shows stale
  // approvals: with three recorded and two still planned, the store is rewritten with two.
  if (out.approved_.size() != recorded.size()) out.store();
  return out;
}

bool ApprovedDeletions::coverThePlan() const {
  // approved_ holds only deletions this plan makes, so a non-empty set also proves that the plan
  // deletes something.
  if (approved_.empty()) return false;
  for (const auto& op : plan_.ops)
    if (isDeletion(op.kind) && !approved_.contains(ApprovedDeletion{op.relPath, op.kind})) return false;
  return true;
}

void ApprovedDeletions::goAhead(bool held) {
  if (!held) return;
  std::set<ApprovedDeletion> all = deletionsOf(plan_);
  if (all == approved_) return;
  approved_ = std::move(all);
  store();
}

EventSink ApprovedDeletions::following(const EventSink& sink) {
  return [this, &sink](const SyncEvent& event) {
    if (const auto* completed = std::get_if<OpCompleted>(&event)) {
      // Only the deletions, which run one at a time on the run's thread.
      if (isDeletion(completed->op.kind) && !approved_.empty()) {
        ApprovedDeletion d{completed->op.relPath, completed->op.kind};
        if (approved_.contains(d)) done_.insert(std::move(d));
      }
    } else if (std::holds_alternative<CycleCompleted>(event) && !done_.empty()) {
      // Forgotten only at the end of the cycle: a run that stops earlier leaves them stored, and
      // the next forPlan drops those no longer planned.
      for (const auto& d : done_) approved_.erase(d);
      done_.clear();
      store();
    }
    sink(event);
  };
}

void ApprovedDeletions::store() {
  index_.replaceApprovedDeletions(pairingId_, std::vector<ApprovedDeletion>(approved_.begin(), approved_.end()));
}

}  // namespace tw::engine
