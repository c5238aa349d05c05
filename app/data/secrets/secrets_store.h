#pragma once
// SecretsStore: the only gateway to account credentials. One entry per
// account under "account.<id>", holding a JSON object of the credential
// fields with non-empty values. Credentials never enter the database, a
// setup document or a setup code.
//
// Calls block until the platform store answers (run them off the event loop
// or accept the wait); errors of the store reach the caller unchanged.

#include <memory>
#include <optional>
#include <string>

#include "app/data/provider_kinds.h"
#include "app/data/secrets/secret_backend.h"

namespace tw::data {

class SecretsStore {
 public:
  explicit SecretsStore(std::shared_ptr<SecretBackend> backend) : backend_(std::move(backend)) {}

  // The account's credentials, or none when it has no entry. Members whose
  // value is not a JSON string are left out. A stored text that is not JSON
  // throws FormatError, one that is not an object TypeError, neither quoting
  // any of the stored text; the entry is left as it is.
  std::optional<StringMap> readSecret(const std::string& accountId) const;
  // Replaces the entry with the non-empty values, in the given order; "{}"
  // when none remains. Never merges with what was stored.
  void saveSecret(const std::string& accountId, const StringMap& secrets) const;
  // Removes the entry; an account without one is not an error.
  void deleteSecret(const std::string& accountId) const;

  // The entry's text decoded as readSecret does, and the text saveSecret
  // writes; shared with the asynchronous form.
  static StringMap decode(const std::string& accountId, const std::string& text);
  static std::string encode(const StringMap& secrets);

  // "account." followed by the id, unescaped.
  static std::string key(const std::string& accountId) { return "account." + accountId; }

  // The backend, for the one entry kept beside the accounts' (the update
  // check's time), which is read and written directly.
  SecretBackend& backend() const { return *backend_; }

 private:
  std::shared_ptr<SecretBackend> backend_;
};

}  // namespace tw::data
