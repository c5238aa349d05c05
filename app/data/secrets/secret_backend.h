#pragma once
// The platform's secure credential store as this layer needs it: one text
// entry under a key, read, written whole and deleted. Implementations block
// until the store has answered and pass its errors out as exceptions.

#include <memory>
#include <optional>
#include <string>

#include "core/errors.h"

namespace tw::data {

// The store holds what was asked for but is locked, and the user dismissed
// its unlock prompt or the store refused: the credentials are there, only
// out of reach for now. Never kept as an answer; the next call asks again.
inline constexpr const char* kCredentialStoreLockedMessage = "The keyring is locked or refused access";
class CredentialStoreLocked : public StateError {
 public:
  CredentialStoreLocked() : StateError(kCredentialStoreLockedMessage) {}
};

// The store left while it was being asked (its service ended or was
// replaced) or gave no answer within the wait's limit: nothing is known of
// the entry. Never kept as an answer either; the next call asks again.
inline constexpr const char* kCredentialStoreGoneMessage = "The keyring stopped answering";
class CredentialStoreGone : public StateError {
 public:
  CredentialStoreGone() : StateError(kCredentialStoreGoneMessage) {}
};

class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  // The entry's text, or none when there is no entry under `key`.
  virtual std::optional<std::string> read(const std::string& key) = 0;
  // Creates or replaces the entry under `key`.
  virtual void write(const std::string& key, const std::string& value) = 0;
  // Removes the entry; a key without an entry is not an error.
  virtual void remove(const std::string& key) = 0;
};

// An in-memory store for tests of the callers; thread-safe.
std::unique_ptr<SecretBackend> makeMemorySecretBackend();

}  // namespace tw::data
