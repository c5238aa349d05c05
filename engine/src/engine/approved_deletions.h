#pragma once
// The deletions the user approved when the delete guard held their plan,
// kept in the index store until they happen. A deletion the storage keeps
// refusing comes back in every later plan; such a plan is not held again for
// it, so the rest of what the plan does goes ahead and the refusal stays a
// failure of that file. A plan that deletes any file not approved so is held
// as before.
//
// Threading: the run's thread; the sink returned by following() is called
// one event at a time, as the executor calls its sink.

#include <set>
#include <string>

#include "engine/src/index/index_store.h"
#include "engine/src/model/events.h"
#include "engine/src/model/sync_types.h"

namespace tw::engine {

class ApprovedDeletions {
 public:
  // Reads the pairing's approved deletions and forgets, in the store, those
  // that `plan` no longer makes (the file is gone, or the source holds it
  // again). Store and plan must outlive the object.
  static ApprovedDeletions forPlan(IndexStore& index, std::string pairingId, const SyncPlan& plan);

  // The plan deletes something, and every one of its deletions was
  // approved before.
  bool coverThePlan() const;

  // The plan goes ahead. A `held` plan went ahead by approval: all its
  // deletions are approved from now on, until they happen.
  void goAhead(bool held);

  // Passes every event on to `sink`, noting the approved deletions that
  // completed; before the CycleCompleted is passed on, those are forgotten.
  // The returned sink refers to this object and to `sink`.
  EventSink following(const EventSink& sink);

 private:
  ApprovedDeletions(IndexStore& index, std::string pairingId, const SyncPlan& plan)
      : index_(index), pairingId_(std::move(pairingId)), plan_(plan) {}
  void store();

  IndexStore& index_;
  std::string pairingId_;
  const SyncPlan& plan_;
  // The approved deletions the plan makes.
  std::set<ApprovedDeletion> approved_;
  std::set<ApprovedDeletion> done_;
};

}  // namespace tw::engine
