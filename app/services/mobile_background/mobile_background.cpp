#include "app/services/mobile_background/mobile_background.h"

#include <chrono>
#include <map>

#include "app/data/connection_values.h"
#include "app/data/pairing_config.h"
#include "app/data/pairing_folders.h"
#include "core/errors.h"
#include "engine/src/engine/sync_engine.h"

namespace tw::app {
namespace {

int64_t systemNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

void mobileCallbackDispatcher(BackgroundTaskHost& host, MobileCycleContext context) {
  host.registerHandler([context = std::move(context)](const std::string& taskName) {
    if (taskName != kPeriodicSyncTask) return true;
    try {
      return runMobileSyncCycle(context);
    } catch (...) {
      return false;
    }
  });
}

void runOne(const data::Account& account, const data::StringMap& secrets, data::AppDatabase& db,
            const std::string& deviceName, engine::SqliteIndexStore& index, const data::Pairing& pairing,
            const MobileCycleContext& context) {
  // A provider that cannot be built ends the whole cycle, unrecorded.
  const auto spec = data::providerSpecFor(account, secrets, pairing.remotePrefix);
  auto provider = context.build(spec, context.environment);
  try {
    if (auto other = data::overlappingPairing(pairing, db.listPairings(), db.listAccounts()))
      throw StateError(data::pairingOverlapText(other->name));
    engine::SyncEngine engine(index);
    // A phone's app keeps its folders in its own storage: no home folder
    // of a user to keep out.
    auto config = data::pairingConfigFor(pairing, spec, db.listFilterRules(pairing.id), deviceName, {});
    index.renamePlace(pairing.id, data::typedRemotePlaceOf(spec), config.remotePlace);
    engine.run(config, *provider, data::runConcurrency(pairing.concurrency), [&](const engine::SyncEvent& event) {
      // Only a completed run is recorded; a plan held by the delete guard
      // leaves no trace.
      const auto* done = std::get_if<engine::CycleCompleted>(&event);
      if (!done) return;
      db.insertReport(pairing.id, done->report);
      for (const auto& conflict : done->report.conflicts)
        db.insertConflict(pairing.id, conflict, done->report.startedAtMs);
    });
  } catch (...) {
    auto error = std::current_exception();
    try {
      engine::SyncReport failed;
      failed.pairingId = pairing.id;
      failed.startedAtMs = context.nowMs ? context.nowMs() : systemNowMs();
      failed.status = engine::SyncStatus::failed;
      failed.failures.push_back({"", errorText(error)});
      db.insertReport(pairing.id, failed);
    } catch (...) {
      disposeProvider(std::move(provider));
      throw;
    }
  }
  disposeProvider(std::move(provider));
}

bool runMobileSyncCycle(const MobileCycleContext& context) {
  auto db = data::AppDatabase::open((context.appSupportDir / "tarnwicker.db").string());
  std::unique_ptr<engine::SqliteIndexStore> index;
  try {
    index = std::make_unique<engine::SqliteIndexStore>((context.appSupportDir / "sync_index.db").string());
    std::map<std::string, data::Account> accounts;
    for (auto& account : db.listAccounts()) accounts.emplace(account.id, account);
    auto settings = db.loadSettings();
    for (const auto& pairing : db.listPairings()) {
      if (pairing.paused || pairing.scheduleKind == data::ScheduleKind::manual) continue;
      auto account = accounts.find(pairing.accountId);
      if (account == accounts.end()) continue;
      auto secrets = context.secrets->readSecret(account->second.id);
      if (!secrets) continue;
      runOne(account->second, *secrets, db, settings.deviceName, *index, pairing, context);
    }
  } catch (...) {
    if (index) index->close();
    db.close();
    throw;
  }
  index->close();
  db.close();
  return true;
}

}  // namespace tw::app
