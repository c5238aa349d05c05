#include "app/state/accounts_notifier.h"

#include <QtGlobal>
#include <exception>

#include "app/state/pairing_status.h"
#include "app/state/pairings_notifier.h"
#include "app/state/startup_values.h"
#include "app/state/sync_values.h"

namespace tw::app {

AccountInUse::AccountInUse(int count)
    : StateError("Account is used by " + std::to_string(count) + (count == 1 ? " pairing" : " pairings")),
      count_(count) {}

AccountsNotifier::AccountsNotifier(Container& container)
    : StateNotifier(container.read(appDatabaseProvider)->listAccounts()), container_(container) {}

QCoro::Task<> AccountsNotifier::add(data::Account account, data::StringMap secrets) {
  auto self = shared_from_this();
  auto db = container_.read(appDatabaseProvider);
  auto store = container_.read(secretsProvider);
  co_await store->saveSecret(account.id, secrets);
  db->insertAccount(account);
  reload();
}

QCoro::Task<> AccountsNotifier::update(data::Account account, data::StringMap secrets) {
  auto self = shared_from_this();
  auto db = container_.read(appDatabaseProvider);
  auto store = container_.read(secretsProvider);
  data::StringMap given;
  for (const auto& [key, value] : secrets)
    if (!value.empty()) given[key] = value;
  std::optional<data::Account> before;
  for (auto& stored : db->listAccounts())
    if (stored.id == account.id) before = std::move(stored);
  if (before && data::connectionChanged(*before, account)) {
    co_await moveConnection(account.id, std::move(given));
  } else if (!given.empty()) {
    auto merged = (co_await store->readSecret(account.id)).value_or(data::StringMap{});
    for (const auto& [key, value] : given) merged[key] = value;
    co_await store->saveSecret(account.id, merged);
  }
  db->updateAccount(account);
  reload();
  container_.invalidateFamily(remoteSpecForPairingProvider);
}

QCoro::Task<> AccountsNotifier::moveConnection(std::string accountId, data::StringMap given) {
  auto self = shared_from_this();
  auto db = container_.read(appDatabaseProvider);
  auto store = container_.read(secretsProvider);
  std::vector<std::string> users;
  for (const auto& pairing : db->listPairings())
    if (pairing.accountId == accountId) users.push_back(pairing.id);
  // The pairings' runs are held off while their index goes: a run still
  // under way, or one started meanwhile with the old connection, would
  // write rows that the next run against the new storage read as deletions.
  auto holds = container_.read(resolutionsUnderWayProvider);
  for (const auto& id : users) holds->begin(id);
  std::exception_ptr failure;
  try {
    auto runs = container_.read(pairingRunsProvider);
    for (const auto& id : users)
      if (auto run = runs->find(id)) co_await run->whenIdle();
    for (const auto& id : users) co_await removeIndexRows(container_.read(syncIndexDbPathProvider), id);
    // The stored credential was given for the old connection: it is neither
    // kept nor merged into, so it can never reach the new server.
    if (given.empty())
      co_await store->deleteSecret(accountId);
    else
      co_await store->saveSecret(accountId, given);
  } catch (...) {
    failure = std::current_exception();
  }
  for (const auto& id : users) holds->end(id);
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> AccountsNotifier::remove(std::string accountId) {
  auto self = shared_from_this();
  auto db = container_.read(appDatabaseProvider);
  auto store = container_.read(secretsProvider);
  int users = 0;
  for (const auto& pairing : db->listPairings())
    if (pairing.accountId == accountId) ++users;
  if (users > 0) throw AccountInUse(users);
  db->deleteAccountRecordingCredential(accountId);
  try {
    co_await store->deleteSecret(accountId);
    db->credentialRemoved(accountId);
  } catch (const std::exception& e) {
    // The account is gone either way; its credential stays recorded and the
    // credential sweep removes it once the store lets it.
    qWarning("The credential of a removed account stays for now: %s", e.what());
  }
  reload();
  container_.invalidateFamily(remoteSpecForPairingProvider);
}

std::vector<data::Account> AccountsNotifier::reload() {
  auto accounts = container_.read(appDatabaseProvider)->listAccounts();
  setState(accounts);
  return accounts;
}

const NotifierProvider<AccountsNotifier> accountsProvider("accountsProvider", [](Ref& ref) {
  return std::make_shared<AccountsNotifier>(ref.container());
});

}  // namespace tw::app
