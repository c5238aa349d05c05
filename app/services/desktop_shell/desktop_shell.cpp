#include "app/services/desktop_shell/desktop_shell.h"

namespace tw::app {

DesktopShell::DesktopShell(Parts parts) : parts_(std::move(parts)) {}

QCoro::Task<void> DesktopShell::start() {
  co_await parts_.window->start([this] { return handleClose(); });
  co_await parts_.tray->start(QString::fromLatin1(trayIcon), trayIconTemplate,
                              [this](QString key) { return handleMenu(std::move(key)); });
  co_await updateLaunchAtLogin(parts_.launchAtLogin());
  co_await parts_.startNotifications(parts_.appName, [this] { open(); });
  co_await updateLocalizedStatus(DesktopStatus::upToDate);
}

QCoro::Task<void> DesktopShell::updateLocalizedStatus(DesktopStatus status) {
  co_await updateStatus(desktopStatusText(parts_.localizations(), status));
}

QCoro::Task<void> DesktopShell::updateStatus(QString text) {
  co_await parts_.tray->updateStatus(std::move(text));
}

QCoro::Task<void> DesktopShell::updateLaunchAtLogin(bool enabled) {
  co_await parts_.launchAtStartup->setup(parts_.appName, parts_.executablePath, enabled);
}

QCoro::Task<void> DesktopShell::handleMenu(QString key) {
  if (key == QLatin1String("sync_all")) {
    co_await parts_.onSyncAll();
  } else if (key == QLatin1String("open")) {
    co_await open();
  } else if (key == QLatin1String("quit")) {
    // Set before the close is asked for: the close request comes back to
    // handleClose, which then destroys the window.
    quitting_ = true;
    co_await parts_.window->close();
  }
}

QCoro::Task<void> DesktopShell::handleClose() {
  // Without a tray the hidden window could never come back, so closing
  // ends the application as if the setting were off.
  if (!quitting_ && parts_.closeToTray() && parts_.tray->isAvailable()) {
    co_await parts_.window->hide();
  } else {
    co_await parts_.window->destroy();
  }
}

QCoro::Task<void> DesktopShell::open() {
  co_await parts_.window->show();
  co_await parts_.window->focus();
}

}  // namespace tw::app
