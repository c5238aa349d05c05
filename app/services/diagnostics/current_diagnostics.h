#pragma once
// The diagnostics text of the running application (buildDiagnostics): its
// version, the errors of the pairings in their error state, the number of
// pairings and the kind of every account, as the shared state holds them.
//
// Threading: event loop only.
#include <string>

#include <qcoro/qcorotask.h>

#include "app/state/container.h"

namespace tw::app {

// Reads the running version's function at once (a failure to read it is
// raised here); the task awaits the version, then reads the pairings, their
// status and the accounts. Its failures are raised by the task.
QCoro::Task<std::string> currentDiagnostics(Container& container);

}  // namespace tw::app
