/*
 * Wires the production update service to an in-memory entry store and an address that refuses
 * connections, and wraps it as a container override. Each call builds a separate service and
 * store, so nothing stored carries over from one override to the next.
 */
#include "app/state/tests/support/offline_update_service.h"

#include <map>

#include "app/services/update_service/update_service_provider.h"
#include "app/state/derived_values.h"

namespace tw::app::testing {
namespace {

class MemoryEntryStore final : public CredentialEntryStore {
 public:
  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    auto it = entries_.find(key);
    // An unknown key gives nullopt, as on a first run when nothing has been written.
    co_return it == entries_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  QCoro::Task<void> write(std::string key, std::string value) override {
    entries_[key] = std::move(value);
    co_return;
  }

 private:
  std::map<std::string, std::string> entries_;
};

}  // namespace

Override offlineUpdateServiceOverride() {
  // Port 1 on loopback: refused at once.
  std::shared_ptr<UpdateService> service =
      UpdateService::production(std::make_shared<MemoryEntryStore>(), "https://127.0.0.1:1/latest.json");
  return updateServiceProvider.overrideWithValue(service);
}

}  // namespace tw::app::testing
