#include "app/state/derived_values.h"

#include <QCoreApplication>

#include "app/data/secrets/async_secrets_store.h"
#include "app/state/derived_views.h"
#include "app/state/pairings_notifier.h"
#include "app/state/startup_values.h"
#include "app/state/sync_controller.h"
#include "app/state/sync_values.h"

#ifndef TW_VERSION
#define TW_VERSION "0.0.0"
#endif
#ifndef TW_BUILD_NUMBER
#define TW_BUILD_NUMBER "0"
#endif

namespace tw::app {
namespace {

// The update check's one entry in the credential store, read and written
// as raw text.
class SecretEntryStore final : public CredentialEntryStore {
 public:
  explicit SecretEntryStore(std::shared_ptr<data::AsyncSecretsStore> store) : store_(std::move(store)) {}
  QCoro::Task<std::optional<std::string>> read(std::string key) override {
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

QCoro::Task<std::string> platformVersion() {
  auto version = QCoreApplication::applicationVersion().toStdString();
  co_return version.empty() ? builtVersion() : version;
}

}  // namespace

std::string builtVersion() {
  return TW_VERSION;
}
std::string builtBuildNumber() {
  return TW_BUILD_NUMBER;
}

const ProviderFamily<PairingDetail> pairingDetailProvider("pairingDetailProvider", [](Ref& ref,
                                                                                      const std::string& pairingId) {
  ref.watch(syncControllerProvider(pairingId));
  ref.watch(conflictsProvider);
  ref.watch(activityRevisionProvider);
  auto& db = *ref.read(appDatabaseProvider);
  return PairingDetail{db.listOpenConflicts(pairingId), db.listReports(pairingId)};
});

const Provider<std::vector<data::PairingReport>> recentActivityProvider("recentActivityProvider", [](Ref& ref) {
  ref.watch(activityRevisionProvider);
  for (const auto& pairing : ref.watch(pairingsProvider)) ref.watch(syncControllerProvider(pairing.id));
  return ref.read(appDatabaseProvider)->listRecentReports();
});

const Provider<AppVersionFn> appVersionProvider("appVersionProvider",
                                                [](Ref&) { return AppVersionFn(platformVersion); });

const AsyncProvider<std::string> buildLabelProvider("buildLabelProvider", [](Ref& ref) {
  auto version = ref.read(appVersionProvider);
  return std::make_shared<AsyncValue<std::string>>([version]() -> QCoro::Task<std::string> {
    auto v = co_await version();
    co_return buildLabel(v, builtBuildNumber());
  });
});

const Provider<std::shared_ptr<UpdateService>> updateServiceProvider("updateServiceProvider", [](Ref& ref) {
  std::shared_ptr<UpdateService> service =
      UpdateService::production(std::make_shared<SecretEntryStore>(ref.read(secretsProvider)));
  return service;
});

}  // namespace tw::app
