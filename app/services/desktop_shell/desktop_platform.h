#pragma once
// The thin wrappers that hold every call of the platform's window, tray and
// launch-at-sign-in services, so the desktop shell's decisions can be tested
// without them.
//
// Threading: every call and every callback runs on the Qt event loop.
// Failures are thrown and reach the caller unchanged.

#include <QString>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace tw::app {

// The main window.
class WindowManagerApi {
 public:
  // Answers a close request (the window's close button, or close()).
  using CloseHandler = std::function<QCoro::Task<void>()>;

  virtual ~WindowManagerApi() = default;
  // Keeps the handler, intercepts closing (the close button raises a close
  // request instead of closing), applies the window options, then shows the
  // window and gives it the focus.
  virtual QCoro::Task<void> start(CloseHandler onClose) = 0;
  virtual QCoro::Task<void> show() = 0;
  virtual QCoro::Task<void> hide() = 0;
  virtual QCoro::Task<void> focus() = 0;
  // Asks to close: comes back as a close request to the handler.
  virtual QCoro::Task<void> close() = 0;
  // Closes the window for good, which ends the application.
  virtual QCoro::Task<void> destroy() = 0;
};

// The tray icon and its menu.
class TrayManagerApi {
 public:
  // Called with the key of a clicked menu entry that has one.
  using MenuHandler = std::function<QCoro::Task<void>(QString key)>;

  virtual ~TrayManagerApi() = default;
  // Keeps the handler, puts the icon in the tray and sets its tooltip
  // ("Tarnwicker"). A left or right press on the icon opens the menu.
  virtual QCoro::Task<void> start(QString iconPath, bool isTemplate, MenuHandler onMenu) = 0;
  // Rebuilds the whole menu (trayMenuEntries) with `text` as its first line,
  // in the current language.
  virtual QCoro::Task<void> updateStatus(QString text) = 0;
  // Whether the desktop shows tray icons at all right now. Without a tray a
  // hidden window could never be brought back.
  virtual bool isAvailable() const = 0;
};

// The platform's per-user launch-at-sign-in entry.
class LaunchAtStartupService {
 public:
  virtual ~LaunchAtStartupService() = default;
  // Names the application and the executable the entry starts.
  virtual void configure(const QString& appName, const QString& executablePath) = 0;
  // Whether the entry exists now and starts the configured executable.
  virtual QCoro::Task<bool> isEnabled() = 0;
  virtual QCoro::Task<void> enable() = 0;
  virtual QCoro::Task<void> disable() = 0;
};

// The launch-at-sign-in wrapper: keeps the entry equal to a wanted state,
// touching it only when it differs.
class LaunchAtStartupPluginApi {
 public:
  explicit LaunchAtStartupPluginApi(std::unique_ptr<LaunchAtStartupService> service);
  virtual ~LaunchAtStartupPluginApi() = default;

  virtual QCoro::Task<void> setup(QString appName, QString executablePath, bool enabled);

 private:
  std::unique_ptr<LaunchAtStartupService> service_;
};

// This platform's entry: an XDG autostart file on Linux and other free
// desktops, the per-user Run key on Windows.
std::unique_ptr<LaunchAtStartupService> makePlatformLaunchAtStartupService();

}  // namespace tw::app
