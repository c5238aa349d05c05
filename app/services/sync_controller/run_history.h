#pragma once
// The run history the screens read, kept in step with the pairings' runs: a
// pairing's open conflicts and reports, and the recent activity of all
// pairings. Each is read again from the database when a run's status, the
// conflict counts or the activity revision changes.
//
// Threading: event loop only.
#include <vector>

#include "app/data/app_database.h"
#include "app/data/models.h"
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

}  // namespace tw::app
