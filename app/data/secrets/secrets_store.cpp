#include "app/data/secrets/secrets_store.h"

#include <map>
#include <mutex>

#include "core/json.h"

namespace tw::data {

std::optional<StringMap> SecretsStore::readSecret(const std::string& accountId) const {
  auto text = backend_->read(key(accountId));
  if (!text) return std::nullopt;
  return decode(accountId, *text);
}

StringMap SecretsStore::decode(const std::string& accountId, const std::string& text) {
  ordered_json parsed;
  try {
    parsed = ordered_json::parse(text);
  } catch (const ordered_json::parse_error&) {
    // The parser's message quotes the text it stopped at, which here is a
    // secret: say only which entry is damaged.
    throw FormatError("The credential entry of " + accountId + " is not valid JSON");
  }
  if (!parsed.is_object()) throw TypeError("The credential entry of " + accountId + " is not a JSON object");
  StringMap out;
  for (const auto& [k, v] : parsed.items())
    if (v.is_string()) out[k] = v.get<std::string>();
  return out;
}

std::string SecretsStore::encode(const StringMap& secrets) {
  ordered_json object = ordered_json::object();
  for (const auto& [k, v] : secrets)
    if (!v.empty()) object[k] = v;
  return json::dump(object);
}

void SecretsStore::saveSecret(const std::string& accountId, const StringMap& secrets) const {
  backend_->write(key(accountId), encode(secrets));
}

void SecretsStore::deleteSecret(const std::string& accountId) const {
  backend_->remove(key(accountId));
}

namespace {

class MemorySecretBackend final : public SecretBackend {
 public:
  std::optional<std::string> read(const std::string& key) override {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  void write(const std::string& key, const std::string& value) override {
    std::lock_guard lock(mutex_);
    entries_[key] = value;
  }
  void remove(const std::string& key) override {
    std::lock_guard lock(mutex_);
    entries_.erase(key);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> entries_;
};

}  // namespace

std::unique_ptr<SecretBackend> makeMemorySecretBackend() {
  return std::make_unique<MemorySecretBackend>();
}

}  // namespace tw::data
