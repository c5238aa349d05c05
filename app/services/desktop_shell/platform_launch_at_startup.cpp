/*
 * Supplies the XDG desktop entry as the launch-at-startup service on every platform other than
 * Windows.
 */
#include <QtGlobal>

#ifndef Q_OS_WIN
#include "app/services/desktop_shell/desktop_platform.h"
#include "app/services/desktop_shell/xdg_autostart.h"

namespace tw::app {

std::unique_ptr<LaunchAtStartupService> makePlatformLaunchAtStartupService() {
  return std::make_unique<XdgAutostart>();
}

}  // namespace tw::app
#endif
