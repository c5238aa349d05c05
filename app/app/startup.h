#pragma once
// Start-up of the desktop application, in this order: the launch screen in
// the one main window; the window manager; the application-support folder
// (created with its parents, and with its databases made the user's alone);
// the application database "tarnwicker.db" there, opened and migrated; the
// index path "sync_index.db" beside it; the notification service; the
// shared state container with the four start-up values; the application's
// name; the desktop shell (window, tray, launch at sign-in, notifications),
// started; the sync coordinator; the sweep of credentials that no account
// owns any more; and last the status bridge with the interface root in place
// of the launch screen. A second start of the executable hands over to the
// first before any of this (single_instance.h).
//
// Settings and the language are read from the container each time the
// shell, the tray or the notifications need them.
//
// Threading: event loop only. A Startup lives as long as the application;
// destroying it closes the window, the tray and the database.

#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/data/app_database.h"
#include "app/l10n/app_localizations.h"
#include "app/services/credential_sweep/credential_sweep.h"
#include "app/services/desktop_shell/desktop_shell.h"
#include "app/services/notifications/desktop_notification_service.h"
#include "app/state/container.h"

namespace tw::ui {

class DesktopStatusBridge;
class RebuildHost;
class PortalAppearance;

// A start-up step that could not be done, with a message for the user.
class StartupFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The main window: shows one page at a time (the launch screen, then the
// status bridge).
class AppWindow : public QWidget {
  Q_OBJECT
 public:
  explicit AppWindow(QWidget* parent = nullptr);
  // Shows `page` in place of the current one, which is deleted.
  void setPage(QWidget* page);
  QWidget* page() const { return page_; }

 private:
  RebuildHost* host_ = nullptr;
  QWidget* page_ = nullptr;
};

struct StartupOptions {
  // The application-support folder; empty: the platform's per-user data
  // location (QStandardPaths::AppDataLocation).
  QString applicationSupportDir;
  // What ends the event loop when the window is destroyed (quit entry,
  // close without tray); QCoreApplication::quit when not given.
  std::function<void()> quitApplication;
  // The launch-at-sign-in service; the platform's when not given.
  std::function<std::unique_ptr<app::LaunchAtStartupService>()> launchAtStartupService;
  // Laid over the production values of the container last (tests and
  // benchmarks: an update service on a local address, a fake service).
  std::vector<app::Override> overrides;
};

class Startup {
 public:
  static constexpr const char* kDatabaseFile = "tarnwicker.db";
  static constexpr const char* kIndexFile = "sync_index.db";
  // The credential store's service name.
  static constexpr const char* kSecretService = "Tarnwicker";

  explicit Startup(StartupOptions options = {});
  ~Startup();
  Startup(const Startup&) = delete;
  Startup& operator=(const Startup&) = delete;

  // The application-support folder: `given`, or the platform's per-user
  // data location when empty.
  static QString dataFolder(const QString& given);

  // Shows the main window (also when hidden in the tray or minimised) and
  // gives it the focus: what a second start of the application asks for.
  void bringToFront();

  // Step 1: the main window with the launch screen as its only page.
  void showLaunchScreen();
  // Completes once the launch screen's first frame has been drawn (or after
  // a second when the window is never exposed), so the user sees it before
  // the rest of start-up holds the event loop.
  QCoro::Task<> launchScreenDrawn();
  // Steps 2 to 8: window manager, folder, databases, notification service,
  // container, application name. A folder that cannot be made or a
  // database that cannot be opened or migrated: StartupFailure.
  void openState();
  // Steps 9 to 11: the desktop shell started, the coordinator and the
  // credential sweep, the bridge.
  // A failure of the shell is raised from the task.
  QCoro::Task<> startInterface();
  // All steps in order, the launch screen drawn before the second.
  QCoro::Task<> run();

  // Valid after the step that makes them.
  AppWindow* window() const { return window_.get(); }
  app::Container& container() const { return *container_; }
  app::DesktopShell& shell() const { return *shell_; }
  DesktopStatusBridge* bridge() const;
  const QString& applicationSupportDir() const { return dir_; }
  const std::string& databasePath() const { return dbPath_; }
  const std::string& indexPath() const { return indexPath_; }

  // The catalogue of the current language setting.
  l10n::AppLocalizations localizations() const;

 private:
  void openDatabase();
  void buildNotifications();
  void buildContainer();
  void buildShell();
  void startCoordinator();
  void startCredentialSweep();
  QCoro::Task<> syncAll();
  void showBridge();

  StartupOptions options_;
  QString dir_;
  std::string dbPath_;
  std::string indexPath_;
  QString appName_;
  // Outlives the window and the roots that follow it.
  std::unique_ptr<PortalAppearance> appearance_;
  std::shared_ptr<data::AppDatabase> db_;
  std::shared_ptr<app::DesktopNotificationService> notifications_;
  std::unique_ptr<app::WindowManagerApi> windowManager_;
  std::unique_ptr<app::Container> container_;
  std::unique_ptr<app::DesktopShell> shell_;
  std::shared_ptr<app::CredentialSweep> credentialSweep_;
  std::unique_ptr<AppWindow> window_;
  std::unique_ptr<QTimer> launchDrawn_;
  std::unique_ptr<QObject> launchWatch_;
  bool launchSettled_ = false;
};

// The text shown when start-up failed, for the dialog and the log.
QString startupFailureText(const StartupFailure& failure);

// Tells the user why the application cannot start: on standard error and,
// when a screen is there, in a small dialog, which this waits for.
void reportStartupFailure(const StartupFailure& failure);

// Asks every sync worker still running to stop and waits up to `limit` for
// them; true when none is left. Called after the event loop has ended.
bool stopSyncWorkers(std::chrono::milliseconds limit);

}  // namespace tw::ui
