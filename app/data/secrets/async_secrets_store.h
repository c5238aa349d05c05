#pragma once
// AsyncSecretsStore: the gateway to account credentials for code on the
// event loop. Same entries and encoding as SecretsStore ("account.<id>", a
// JSON object of the non-empty credential fields); only the calls differ:
// each is a coroutine task that completes when the store has answered.
// Code on its own thread keeps using the blocking SecretsStore.
//
// Threading: event loop only (see AsyncSecretBackend).

#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/data/provider_kinds.h"
#include "app/data/secrets/async_secret_backend.h"

namespace tw::data {

class AsyncSecretsStore {
 public:
  explicit AsyncSecretsStore(std::shared_ptr<AsyncSecretBackend> backend) : backend_(std::move(backend)) {}

  // The account's credentials, or none without an entry; decoded as
  // SecretsStore::readSecret does (same errors for a damaged entry).
  QCoro::Task<std::optional<StringMap>> readSecret(std::string accountId) const;
  // Replaces the entry with the non-empty values; never merges.
  QCoro::Task<> saveSecret(std::string accountId, StringMap secrets) const;
  // Removes the entry; an account without one is not an error.
  QCoro::Task<> deleteSecret(std::string accountId) const;

  AsyncSecretBackend& backend() const { return *backend_; }

  // Saves started and not yet finished. An account's credential is saved
  // before its row is inserted (in the same turn of the loop as the save's
  // end), so a sweep for credentials without an account waits for none.
  int savesInFlight() const { return *saves_; }

 private:
  std::shared_ptr<AsyncSecretBackend> backend_;
  std::shared_ptr<int> saves_ = std::make_shared<int>(0);
};

}  // namespace tw::data
