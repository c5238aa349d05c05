#pragma once
// The background cycle a phone's task scheduler wakes the application for:
// every unpaused, scheduled pairing synced once, one after another, on the
// scheduler's own thread, each finished run recorded as the desktop records
// it. None of the desktop's machinery is used.
//
// Threading: everything blocks on the calling thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/data/app_database.h"
#include "app/data/secrets/secrets_store.h"
#include "app/services/provider_factory/provider_factory.h"
#include "engine/src/index/sqlite_index_store.h"

namespace tw::app {

inline constexpr std::string_view kPeriodicSyncTask = "tarnwicker.periodic-sync";

// The phone's background task scheduler, as far as the application needs
// it: one handler for the named tasks it runs. The handler answers whether
// the task succeeded.
class BackgroundTaskHost {
 public:
  using Handler = std::function<bool(const std::string& taskName)>;
  virtual ~BackgroundTaskHost() = default;
  virtual void registerHandler(Handler handler) = 0;
};

// Everything a cycle is given: where the databases live, the credential
// store, and how providers are built (buildProvider in the application).
struct MobileCycleContext {
  std::filesystem::path appSupportDir;
  std::shared_ptr<data::SecretsStore> secrets;
  ProviderEnvironment environment;
  std::function<std::unique_ptr<engine::RemoteProvider>(const data::ProviderSpec&, const ProviderEnvironment&)> build =
      buildProvider;
  // The time of a failure, in milliseconds since the epoch.
  std::function<int64_t()> nowMs;
};

// Registers the cycle's handler with the host: "tarnwicker.periodic-sync"
// runs runMobileSyncCycle; any other task name succeeds without running.
void mobileCallbackDispatcher(BackgroundTaskHost& host, MobileCycleContext context);

// Opens "tarnwicker.db" (migrated) and "sync_index.db" in the
// application-support folder and runs each due pairing. True when every
// pairing was gone through; throws the failure that ended the cycle (a
// database that cannot be opened, a provider that cannot be built, a report
// that cannot be recorded), after closing both databases.
bool runMobileSyncCycle(const MobileCycleContext& context);

// Syncs one pairing and records the outcome: the report and its conflict
// rows of a completed run; a failed report with the whole failure text when
// the run fails; nothing when the delete guard holds the plan.
void runOne(const data::Account& account, const data::StringMap& secrets, data::AppDatabase& db,
            const std::string& deviceName, engine::SqliteIndexStore& index, const data::Pairing& pairing,
            const MobileCycleContext& context);

}  // namespace tw::app
