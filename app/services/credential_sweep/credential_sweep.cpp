#include "app/services/credential_sweep/credential_sweep.h"

#include <QDBusServiceWatcher>
#include <QtGlobal>
#include <exception>
#include <set>

#include "app/data/secrets/secrets_store.h"
#include "app/services/credential_sweep/secret_service_keys.h"

namespace tw::app {
namespace {

using data::kSecretServiceInterface;
using data::kSecretServiceName;
using data::kSecretServicePath;
// The service's signals after which an entry may have become removable.
constexpr const char* kChangeSignals[] = {"CollectionChanged", "CollectionCreated"};

std::set<std::string> accountIds(data::AppDatabase& db) {
  std::set<std::string> ids;
  for (const auto& account : db.listAccounts()) ids.insert(account.id);
  return ids;
}

}  // namespace

std::shared_ptr<CredentialSweep> CredentialSweep::create(Parts parts) {
  return std::shared_ptr<CredentialSweep>(new CredentialSweep(std::move(parts)));
}

CredentialSweep::CredentialSweep(Parts parts) : parts_(std::move(parts)) {}

CredentialSweep::~CredentialSweep() {
  if (!parts_.bus.isConnected()) return;
  for (const char* signal : kChangeSignals)
    parts_.bus.disconnect(QString::fromLatin1(kSecretServiceName), QString::fromLatin1(kSecretServicePath),
                          QString::fromLatin1(kSecretServiceInterface), QString::fromLatin1(signal), this,
                          SLOT(storeMayHaveChanged()));
}

void CredentialSweep::start() {
  if (parts_.bus.isConnected() && !watcher_) {
    auto watcher = std::make_unique<QDBusServiceWatcher>(QString::fromLatin1(kSecretServiceName), parts_.bus,
                                                         QDBusServiceWatcher::WatchForRegistration);
    connect(watcher.get(), &QDBusServiceWatcher::serviceRegistered, this, &CredentialSweep::storeMayHaveChanged);
    watcher_ = std::move(watcher);
    for (const char* signal : kChangeSignals)
      parts_.bus.connect(QString::fromLatin1(kSecretServiceName), QString::fromLatin1(kSecretServicePath),
                         QString::fromLatin1(kSecretServiceInterface), QString::fromLatin1(signal), this,
                         SLOT(storeMayHaveChanged()));
  }
  storeMayHaveChanged();
}

void CredentialSweep::storeMayHaveChanged() {
  // Runs on by itself; the coroutine frame keeps the sweep alive.
  sweepInBackground(shared_from_this());
}

QCoro::Task<> CredentialSweep::sweepInBackground(std::shared_ptr<CredentialSweep> self) {
  co_await self->sweep();
}

QCoro::Task<int> CredentialSweep::sweep() {
  if (running_) {
    again_ = true;
    co_return 0;
  }
  auto self = shared_from_this();
  running_ = true;
  int removed = 0;
  do {
    again_ = false;
    removed += co_await sweepOnce();
  } while (again_);
  running_ = false;
  Q_EMIT swept(removed);
  co_return removed;
}

QCoro::Task<int> CredentialSweep::sweepOnce() {
  int removed = 0;
  for (const std::string& id : parts_.db->credentialRemovals()) {
    // An account of that id again (a setup brought it back): the entry is
    // its credential now.
    if (accountIds(*parts_.db).contains(id)) continue;
    std::optional<CredentialEntryState> state;
    try {
      state = co_await parts_.probe(data::SecretsStore::key(id));
    } catch (const std::exception& e) {
      qWarning("Credential sweep: %s", e.what());
    }
    if (!state) break;  // the next change of the store tries again
    if (*state == CredentialEntryState::locked) continue;
    if (*state == CredentialEntryState::unlocked) {
      // Checked again in the turn that removes it: an account may have been
      // added meanwhile, and a credential being saved belongs to an account
      // whose row follows.
      if (parts_.secrets->savesInFlight() > 0) break;
      if (accountIds(*parts_.db).contains(id)) continue;
      try {
        co_await parts_.secrets->deleteSecret(id);
        ++removed;
      } catch (const std::exception& e) {
        // Locked again or gone: the next change of the store tries again.
        qWarning("Credential sweep: %s", e.what());
        break;
      }
    }
    parts_.db->credentialRemoved(id);
  }
  co_return removed;
}

}  // namespace tw::app
