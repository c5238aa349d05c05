/*
 * Lets the update service keep its last-check time in the application's secrets store, by passing
 * reads and writes straight to that store's backend, and builds the service with the container's
 * clock.
 */
#include "app/services/update_service/update_service_provider.h"

#include "app/data/secrets/async_secrets_store.h"
#include "app/state/clock.h"
#include "app/state/startup_values.h"

namespace tw::app {
namespace {

// The update check's one entry in the credential store, read and written
// as raw text.
class SecretEntryStore final : public CredentialEntryStore {
 public:
  explicit SecretEntryStore(std::shared_ptr<data::AsyncSecretsStore> store) : store_(std::move(store)) {}
  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    // The local copy lives in the coroutine frame, so the store outlasts the wait even if this
    // object is destroyed meanwhile.
    auto store = store_;
    co_return co_await store->backend().read(std::move(key));
  }
  QCoro::Task<void> write(std::string key, std::string value) override {
    auto store = store_;
    co_await store->backend().write(std::move(key), std::move(value));
  }

 private:
  std::shared_ptr<data::AsyncSecretsStore> store_;
};

}  // namespace

const Provider<std::shared_ptr<UpdateService>> updateServiceProvider("updateServiceProvider", [](Ref& ref) {
  // The unique_ptr from production() converts here, handing ownership to the shared_ptr.
  std::shared_ptr<UpdateService> service =
      UpdateService::production(std::make_shared<SecretEntryStore>(ref.read(secretsProvider)),
                                std::string(kProductionManifestUrl), ref.read(clockProvider));
  return service;
});

}  // namespace tw::app
