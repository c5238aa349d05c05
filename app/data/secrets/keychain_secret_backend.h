#pragma once
// The platform credential store through QtKeychain: the Secret Service on
// Linux, the data-protection service on Windows. QtKeychain's insecure
// plain-file fallback is always off, so a missing or locked store is an
// error, never a silent clear-text file.
//
// Each call runs its job to completion in a local event loop, so it needs a
// QCoreApplication and must be called from a thread that may block (the
// orchestration layer calls it from a QCoro task or a worker).

#include <memory>
#include <string>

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

}  // namespace tw::data
