#pragma once
// The update check the user asks for: the running version, then a forced
// check of the shared update service (UpdateService::check with force).
//
// Threading: event loop only.
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/services/update_service/release_manifest.h"
#include "app/state/container.h"

namespace tw::app {

// What a forced check found.
struct ForcedUpdateCheck {
  // The check failed (UpdateCheckException); release is then none.
  bool failed = false;
  // The newer release; none when the running version is the newest.
  std::optional<ReleaseInfo> release;
};

// Reads the running version's function and the update service at once (a
// failure to read them is raised here), then awaits the version and the
// check. Any failure other than the check's own is raised by the task.
QCoro::Task<ForcedUpdateCheck> checkForUpdatesNow(Container& container);

}  // namespace tw::app
