/*
 * Builds shared values from the application database and the published lists. The notifiers load
 * their state when constructed and publish again after a write or reload, while the remote spec is
 * put together asynchronously from a pairing, its account and that account's secret. The spec
 * copies what it reads and does not follow later changes, so whoever changes the sources must
 * invalidate it.
 */
#include "app/state/sync_values.h"

#include "app/state/accounts_notifier.h"
#include "app/state/pairings_notifier.h"
#include "app/state/startup_values.h"

namespace tw::app {

ConflictsNotifier::ConflictsNotifier(Container& container)
    : StateNotifier(container.read(appDatabaseProvider)->openConflictCounts()), container_(container) {}

ConflictCounts ConflictsNotifier::reload() {
  auto counts = container_.read(appDatabaseProvider)->openConflictCounts();
  set(counts);
  // Answered also when set() found the counts unchanged and published nothing.
  return counts;
}

void ConflictsNotifier::set(ConflictCounts counts) {
  if (counts == state()) return;
  setState(std::move(counts));
}

const NotifierProvider<ConflictsNotifier> conflictsProvider("conflictsProvider", [](Ref& ref) {
  return std::make_shared<ConflictsNotifier>(ref.container());
});

int64_t ActivityRevisionNotifier::refresh() {
  // Taken before the new state is set: the first call publishes 1 and answers 0.
  auto old = state();
  setState(old + 1);
  return old;
}

const NotifierProvider<ActivityRevisionNotifier> activityRevisionProvider("activityRevisionProvider", [](Ref&) {
  return std::make_shared<ActivityRevisionNotifier>();
});

// The base is initialised before the members, so listFilterRules() still sees the id that is moved
// into pairingId_ last.
FilterRulesNotifier::FilterRulesNotifier(Container& container, std::string pairingId)
    : StateNotifier(container.read(appDatabaseProvider)->listFilterRules(pairingId)),
      container_(container),
      pairingId_(std::move(pairingId)) {}

void FilterRulesNotifier::replace(const std::vector<data::FilterRuleRecord>& rules) {
  auto db = container_.read(appDatabaseProvider);
  db->replaceFilterRules(pairingId_, rules);
  setState(db->listFilterRules(pairingId_));
}

void FilterRulesNotifier::reorder(const std::vector<std::string>& ruleIds) {
  auto db = container_.read(appDatabaseProvider);
  db->reorderFilterRules(pairingId_, ruleIds);
  setState(db->listFilterRules(pairingId_));
}

const NotifierFamily<FilterRulesNotifier> filterRulesProvider("filterRulesProvider", [](Ref& ref,
                                                                                        const std::string& pairingId) {
  return std::make_shared<FilterRulesNotifier>(ref.container(), pairingId);
});

const Provider<std::shared_ptr<SyncAdmissionGate>> syncAdmissionGateProvider("syncAdmissionGateProvider", [](Ref&) {
  return std::make_shared<SyncAdmissionGate>();
});

namespace {

QCoro::Task<MaybeProviderSpec> computeRemoteSpec(Container* container, std::string pairingId) {
  // The pairing and the account are copied out of their lists, because a list may be replaced
  // while the secret is awaited. The spec therefore describes both as they were before the wait.
  std::optional<data::Pairing> pairing;
  for (const auto& p : container->read(pairingsProvider))
    if (p.id == pairingId) {
      pairing = p;
      break;
    }
  if (!pairing) co_return std::nullopt;
  std::optional<data::Account> account;
  for (const auto& a : container->read(accountsProvider))
    if (a.id == pairing->accountId) {
      account = a;
      break;
    }
  if (!account) co_return std::nullopt;
  auto store = container->read(secretsProvider);
  auto secrets = co_await store->readSecret(account->id);
  if (!secrets) co_return std::nullopt;
  co_return data::ProviderSpec{account->kind, account->settings, std::move(*secrets), pairing->remotePrefix};
}

}  // namespace

const AsyncFamily<MaybeProviderSpec> remoteSpecForPairingProvider(
    "remoteSpecForPairingProvider", [](Ref& ref, const std::string& pairingId) {
      // The computation can run after this creation function has returned, so it captures the
      // container's address and its own copy of the id, not the ref.
      auto* container = &ref.container();
      return std::make_shared<AsyncValue<MaybeProviderSpec>>(
          [container, pairingId] { return computeRemoteSpec(container, pairingId); });
    });

}  // namespace tw::app
