#pragma once
// The platform credential store through QtKeychain: the Secret Service on
// Linux, the data-protection service on Windows. QtKeychain's insecure
// plain-file fallback is always off, so a missing or locked store is an
// error, never a silent clear-text file.
//
// Each call blocks until its job has finished. Jobs run on the thread of the
// QCoreApplication (the store answers through its event loop): a call made
// there waits in a local event loop; a call from another thread hands the
// job over and waits, which needs the application's loop to be running.

#include <memory>
#include <string>

#include "app/data/secrets/async_secret_backend.h"
#include "app/data/secrets/keyring_waits.h"
#include "app/data/secrets/secret_backend.h"
#include "core/errors.h"

namespace tw::data {

// A failure of the platform store: "Bad state: Credential store error
// (<code>): <QtKeychain's text>".
class KeychainError : public StateError {
 public:
  KeychainError(int code, const std::string& text);
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// Entries are kept under the service name `service` (fixed for the
// application, e.g. "Tarnwicker").
std::unique_ptr<SecretBackend> makeKeychainSecretBackend(const std::string& service);

// The same store for the event loop: each call starts a QtKeychain job and
// awaits its `finished` signal, so the loop keeps running while the store
// (or the user unlocking it) takes its time. Same entries, same errors, and
// two of its own: every wait ends within `waits`' limit, an unlock prompt
// left unanswered as CredentialStoreLocked, a job as CredentialStoreGone;
// and at once with CredentialStoreGone when the Secret Service leaves the
// bus meanwhile. Call on the QCoreApplication's thread only.
std::unique_ptr<AsyncSecretBackend> makeKeychainAsyncSecretBackend(const std::string& service, KeyringWaits waits = {});

}  // namespace tw::data
