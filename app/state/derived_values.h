#pragma once
// The shared values the screens read that are derived from others: the
// version and build label. A value that watches another is computed again
// when that one changes; one that only reads is not. The run history values
// live beside the sync controller, the update service beside itself.
//
// Threading: event loop only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/data/app_database.h"
#include "app/data/models.h"
#include "app/state/async_value.h"
#include "app/state/container.h"

namespace tw::app {

// Asks the platform for the running application's version, at each call.
using AppVersionFn = std::function<QCoro::Task<std::string>()>;
extern const Provider<AppVersionFn> appVersionProvider;

// "Tarnwicker <version> (<build>) · release", asked once.
extern const AsyncProvider<std::string> buildLabelProvider;

// The version and build number this binary was built as.
std::string builtVersion();
std::string builtBuildNumber();

}  // namespace tw::app
