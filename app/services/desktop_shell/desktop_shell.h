#pragma once
// The desktop shell: ties the main window, the tray icon with its menu, the
// launch-at-sign-in entry and the notifications together. It intercepts the
// window's close button and decides whether closing hides the window (the
// application lives on in the tray) or ends the application, answers the
// tray menu, and keeps the launch-at-sign-in entry equal to its setting.
//
// Settings and the language are read through the functions given at
// construction, at the moment they are needed; nothing is cached.
//
// Threading: build, start and call on the Qt event loop; every platform
// callback arrives there too, one at a time.

#include <QString>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "app/l10n/app_localizations.h"
#include "app/services/desktop_shell/desktop_platform.h"
#include "app/services/desktop_shell/desktop_status.h"

namespace tw::app {

class DesktopShell {
 public:
  // The tray icon asset beside the executable.
  static constexpr const char* trayIcon = "assets/tray_icon.ico";
  static constexpr bool trayIconTemplate = false;

  using SyncAll = std::function<QCoro::Task<void>()>;
  using ReadFlag = std::function<bool()>;
  using Localizations = std::function<l10n::AppLocalizations()>;
  // Sets up the notifications under the application's name; `onOpen` is
  // called when one is clicked.
  using StartNotifications = std::function<QCoro::Task<void>(QString appName, std::function<void()> onOpen)>;

  struct Parts {
    std::unique_ptr<WindowManagerApi> window;
    std::unique_ptr<TrayManagerApi> tray;
    std::unique_ptr<LaunchAtStartupPluginApi> launchAtStartup;
    SyncAll onSyncAll;
    ReadFlag closeToTray;    // the close-to-tray setting
    ReadFlag launchAtLogin;  // the launch-at-sign-in setting
    QString appName;         // as the platform reports it
    QString executablePath;  // full path of the running executable
    Localizations localizations;
    StartNotifications startNotifications;
  };

  explicit DesktopShell(Parts parts);
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  // Called once: the window (close interception, options, shown with the
  // focus), the tray icon and menu, the launch-at-sign-in entry, the
  // notifications, and the "up to date" status. Each step is awaited before
  // the next; the first failure stops it and reaches the caller.
  QCoro::Task<void> start();
  // Shows the status as the menu's first line, in the current language.
  QCoro::Task<void> updateLocalizedStatus(DesktopStatus status);
  // Shows a text as the menu's first line.
  QCoro::Task<void> updateStatus(QString text);
  // Brings the launch-at-sign-in entry in line with `enabled`.
  QCoro::Task<void> updateLaunchAtLogin(bool enabled);

  WindowManagerApi& window() { return *parts_.window; }
  TrayManagerApi& tray() { return *parts_.tray; }
  bool isQuitting() const { return quitting_; }

 private:
  QCoro::Task<void> handleMenu(QString key);
  QCoro::Task<void> handleClose();
  QCoro::Task<void> open();

  Parts parts_;
  bool quitting_ = false;
};

}  // namespace tw::app
