#include "app/services/update_service/forced_update_check.h"

#include <memory>
#include <string>
#include <utility>

#include "app/services/update_service/update_service.h"
#include "app/services/update_service/update_service_provider.h"
#include "app/state/derived_values.h"

namespace tw::app {
namespace {

QCoro::Task<ForcedUpdateCheck> runCheck(AppVersionFn version, std::shared_ptr<UpdateService> service) {
  ForcedUpdateCheck out;
  try {
    const std::string current = co_await version();
    out.release = co_await service->check(current, true);
  } catch (const UpdateCheckException&) {
    out.failed = true;
  }
  co_return out;
}

}  // namespace

// A plain function: what it reads is read before the task starts, so a
// failure to read it reaches the caller at once.
QCoro::Task<ForcedUpdateCheck> checkForUpdatesNow(Container& container) {
  AppVersionFn version = container.read(appVersionProvider);
  std::shared_ptr<UpdateService> service = container.read(updateServiceProvider);
  return runCheck(std::move(version), std::move(service));
}

}  // namespace tw::app
