/*
 * Both providers name their triggers with `watch` and then fetch the rows with `read`, so what
 * they return comes from the database and not from the watched values.
 */
#include "app/services/sync_controller/run_history.h"

#include "app/services/sync_controller/sync_controller.h"
#include "app/state/pairings_notifier.h"
#include "app/state/startup_values.h"
#include "app/state/sync_values.h"

namespace tw::app {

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
  // The list is watched as well as the controllers, so a pairing added later has its controller
  // watched from the next build on.
  for (const auto& pairing : ref.watch(pairingsProvider)) ref.watch(syncControllerProvider(pairing.id));
  return ref.read(appDatabaseProvider)->listRecentReports();
});

}  // namespace tw::app
