/*
 * Brings the startup entry in line with the wanted setting, switching it only when the two differ.
 */
#include "app/services/desktop_shell/desktop_platform.h"

namespace tw::app {

LaunchAtStartupPluginApi::LaunchAtStartupPluginApi(std::unique_ptr<LaunchAtStartupService> service)
    : service_(std::move(service)) {}

QCoro::Task<void> LaunchAtStartupPluginApi::setup(QString appName, QString executablePath, bool enabled) {
  // Comes first because a service may judge isEnabled by these values.
  service_->configure(appName, executablePath);
  const bool now = co_await service_->isEnabled();
  if (now == enabled) co_return;
  if (enabled) {
    co_await service_->enable();
  } else {
    co_await service_->disable();
  }
}

}  // namespace tw::app
