#pragma once
// The shared values the sync controller, the coordinator, the setup service
// and the screens need beside the three lists: open-conflict counts, the
// activity revision, each pairing's filter rules, the admission gate and a
// pairing's provider spec. None is disposed while the container
// lives; a value keyed by pairing id exists once per id.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/models.h"
#include "app/state/async_value.h"
#include "app/state/container.h"

namespace tw::app {

// Pairing id -> number of its open conflicts; pairings without any are absent.
using ConflictCounts = std::map<std::string, int64_t>;

// Counts equal to the ones held are not published again: every finished run
// sets the counts, and each listener would redraw for nothing.
class ConflictsNotifier : public StateNotifier<ConflictCounts> {
 public:
  explicit ConflictsNotifier(Container& container);
  // Publishes AppDatabase::openConflictCounts and answers it. Called after a
  // pairing is removed, after conflicts are resolved and after an import.
  ConflictCounts reload();
  // Publishes counts read by the caller (a completed run records its
  // conflicts and sets the counts itself).
  void set(ConflictCounts counts);

 private:
  Container& container_;
};
extern const NotifierProvider<ConflictsNotifier> conflictsProvider;

// A counter that marks new activity, 0 at first.
class ActivityRevisionNotifier : public StateNotifier<int64_t> {
 public:
  ActivityRevisionNotifier() : StateNotifier(0) {}
  // Adds one and answers the previous value. Called after conflicts are
  // resolved and after an import; a finished run does not call it.
  int64_t refresh();
};
extern const NotifierProvider<ActivityRevisionNotifier> activityRevisionProvider;

// One pairing's filter rules, ordered by position, then id. A run does not
// read this value: it reads the rules from the database when it starts.
class FilterRulesNotifier : public StateNotifier<std::vector<data::FilterRuleRecord>> {
 public:
  FilterRulesNotifier(Container& container, std::string pairingId);
  const std::string& pairingId() const { return pairingId_; }
  // Replaces all rules of the pairing (the database checks ids, pairing and
  // positions), then publishes the stored list. A refusal publishes nothing.
  void replace(const std::vector<data::FilterRuleRecord>& rules);
  // Stores the new order (exactly the pairing's rule ids, each once), then
  // publishes the stored list.
  void reorder(const std::vector<std::string>& ruleIds);

 private:
  Container& container_;
  std::string pairingId_;
};
extern const NotifierFamily<FilterRulesNotifier> filterRulesProvider;

// The process-wide switch that stops sync admission while a setup is
// replaced. A flag, not a counter; read at each check, so it stops no run
// already under way.
class SyncAdmissionGate {
 public:
  bool suspended() const { return suspended_; }
  void suspend() { suspended_ = true; }
  void resume() { suspended_ = false; }

 private:
  bool suspended_ = false;
};
extern const Provider<std::shared_ptr<SyncAdmissionGate>> syncAdmissionGateProvider;

// A pairing's provider spec: its account's kind, settings and
// credentials with the pairing's remote folder; none when the pairing, its
// account or the account's credentials are missing. Kept once computed
// (the lists are only read, not watched) until AccountsNotifier::update or
// ::remove, PairingsNotifier::update or a setup import invalidates the whole
// family. A failed credential read raises from the awaited task and is not
// kept, so the next read asks the store again.
//
//   auto spec = co_await container.readAsync(remoteSpecForPairingProvider(id));
using MaybeProviderSpec = std::optional<data::ProviderSpec>;
extern const AsyncFamily<MaybeProviderSpec> remoteSpecForPairingProvider;

}  // namespace tw::app
