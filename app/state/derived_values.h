#pragma once
// The shared values the screens read that are derived from others: a
// pairing's detail, the recent activity of all pairings, the version and
// build label, and the update service. A value that watches another is
// computed again when that one changes; one that only reads is not.
//
// Threading: event loop only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/data/app_database.h"
#include "app/data/models.h"
#include "app/services/update_service/update_service.h"
#include "app/state/async_value.h"
#include "app/state/container.h"

namespace tw::app {

struct PairingDetail {
  std::vector<data::ConflictRow> conflicts;  // open, oldest first
  std::vector<engine::SyncReport> reports;   // the 50 newest, newest first
};

// Read again after every status change of the pairing, every change of the
// conflict counts and every activity revision.
extern const ProviderFamily<PairingDetail> pairingDetailProvider;

// The 60 newest reports of all pairings, newest first; read again after any
// pairing's status change, a new pairing list or an activity revision.
extern const Provider<std::vector<data::PairingReport>> recentActivityProvider;

// Asks the platform for the running application's version, at each call.
using AppVersionFn = std::function<QCoro::Task<std::string>()>;
extern const Provider<AppVersionFn> appVersionProvider;

// "Tarnwicker <version> (<build>) · release", asked once.
extern const AsyncProvider<std::string> buildLabelProvider;

// The production update service, its last-check time kept in the
// credential store.
extern const Provider<std::shared_ptr<UpdateService>> updateServiceProvider;

// The version and build number this binary was built as.
std::string builtVersion();
std::string builtBuildNumber();

}  // namespace tw::app
