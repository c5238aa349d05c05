/*
 * Brings the application from an empty process to its running interface. The whole path is a
 * coroutine that shows and paints the launch screen, then opens the data folder, database and
 * container in one blocking stretch, then starts the shell and the background services and swaps
 * the page. Each stage fills members that the next one dereferences without checking, so the
 * stages must run once and in that order. Callbacks given to the shell and the notification
 * service capture the Startup itself and read the container when called, which ties their lifetime
 * to it.
 */
#include "app/app/startup.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QScreen>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <cstdio>
#include <exception>

#include <qcoro/qcorosignal.h>

#include "app/app/desktop_status_bridge.h"
#include "app/app/private_data_folder.h"
#include "app/app/screen_links.h"
#include "app/app/tarnwicker_app.h"
#include "app/data/secrets/keychain_secret_backend.h"
#include "app/services/credential_sweep/secret_service_keys.h"
#include "app/services/notifications/freedesktop_notifier.h"
#include "app/services/notifications/notification_service.h"
#include "app/services/sync_coordinator/sync_coordinator_provider.h"
#include "app/services/sync_runner/core/sync_worker.h"
#include "app/state/settings_notifier.h"
#include "app/state/startup_values.h"
#include "app/ui/design_kit/rebuild_host.h"
#include "app/ui/desktop_shell/qt_tray_manager.h"
#include "app/ui/desktop_shell/qt_window_manager.h"
#include "app/ui/launch_screen/launch_screen.h"
#include "app/ui/theme/platform_appearance.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/theme_transition.h"

namespace tw::ui {

namespace {

// Settles the launch timer once the launch screen has been painted: a call
// queued from its paint event runs after the frame has been flushed.
class FirstPaint : public QObject {
 public:
  // Keeps a reference to the timer, so the timer has to live longer than the filter. The member
  // order in Startup ensures this: launchWatch_ is declared after launchDrawn_ and is destroyed
  // before it.
  explicit FirstPaint(QTimer& settle) : settle_(settle) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Later paints must not restart the timer, so the first one alone counts.
    if (event->type() == QEvent::Paint && !seen_) {
      seen_ = true;
      QTimer* timer = &settle_;
      // The timer is the context object, so the queued call is dropped if the timer is destroyed
      // first. Calling start(0) on the running timer replaces its remaining time: a first paint
      // 120 ms after the start ends the wait about then instead of at 1000 ms.
      QMetaObject::invokeMethod(
          timer, [timer] { timer->start(0); }, Qt::QueuedConnection);
    }
    // The event is passed on, not consumed; a true result here would keep the watched widget from
    // painting.
    return QObject::eventFilter(watched, event);
  }

 private:
  QTimer& settle_;
  bool seen_ = false;
};

// Before the database is open its language setting is unknown: the
// platform's language.
std::string databaseInUseText(const std::string& path) {
  return l10n::appLocalizationsFor(data::AppLocale::system).databaseInUseError(path);
}

QIcon trayIcon() {
  QIcon icon;
  icon.addFile(QStringLiteral(":/assets/tray.png"));
  icon.addFile(QStringLiteral(":/assets/tray_icon.ico"));
  return icon;
}

}  // namespace

AppWindow::AppWindow(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("appWindow"));
  setWindowTitle(QStringLiteral("Tarnwicker"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  host_ = new RebuildHost(this);
  layout->addWidget(host_);
}

// page_ is what bridge() later inspects, so pages have to be exchanged through here and not on the
// host directly.
void AppWindow::setPage(QWidget* page) {
  page_ = host_->set(page);
}

Startup::Startup(StartupOptions options) : options_(std::move(options)) {
  // Filling in the default here lets openState() hand the function to the window manager without
  // testing for an empty one.
  if (!options_.quitApplication) options_.quitApplication = [] { QCoreApplication::quit(); };
}

Startup::~Startup() = default;

void Startup::showLaunchScreen() {
  registerFonts();
  // The desktop's preference, asked before the first frame so the launch
  // screen already has it; the palette decides where no portal answers.
  appearance_ = std::make_unique<PortalAppearance>(QDBusConnection::sessionBus(), platformBrightness());
  // The reading has to come before both theme installations below, which take their brightness
  // from it.
  appearance_->readNow();
  installApplicationTheme(appearance_->brightness());
  window_ = std::make_unique<AppWindow>();
  auto* launch = new LaunchApp(QCoreApplication::applicationVersion());
  installTheme(launch, appearance_->brightness());
  // The launch screen is the context object, so this connection ends when setPage() deletes that
  // screen in favour of the bridge.
  QObject::connect(appearance_.get(), &PlatformAppearance::brightnessChanged, launch,
                   [launch](Brightness b) { ThemeTransition::start(launch, b); });
  window_->setPage(launch);
  launchDrawn_ = std::make_unique<QTimer>();
  launchDrawn_->setSingleShot(true);
  // Connected before anyone can wait on the same signal, so the flag is already set when
  // launchScreenDrawn() resumes.
  QObject::connect(launchDrawn_.get(), &QTimer::timeout, launchDrawn_.get(), [this] { launchSettled_ = true; });
  launchWatch_ = std::make_unique<FirstPaint>(*launchDrawn_);
  launch->screen()->installEventFilter(launchWatch_.get());
  // This is the fallback for a window that is never painted; the paint filter normally shortens
  // it.
  launchDrawn_->start(1000);
  // The size and place the window manager gives it, so nothing jumps when
  // it starts.
  window_->resize(QtWindowManager::kSize);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // The rectangle serves just to work out the corner. If kSize were 1000 by 700 and the
    // available area 1920 by 1080 from the origin, the window would go to (460, 190).
    QRect frame(QPoint(0, 0), QtWindowManager::kSize);
    frame.moveCenter(screen->availableGeometry().center());
    window_->move(frame.topLeft());
  }
  window_->show();
}

QString Startup::dataFolder(const QString& given) {
  // The platform lookup can itself come back empty when no location can be determined, which is
  // why openState() tests the result before making the folder.
  return given.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) : given;
}

void Startup::bringToFront() {
  if (!window_) return;
  window_->show();
  // Clears the minimised bit alone, so a window that was maximised before comes back maximised.
  if (window_->isMinimized()) window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
  window_->raise();
  window_->activateWindow();
}

QCoro::Task<> Startup::launchScreenDrawn() {
  // The timer is single-shot: once it has fired, waiting for another timeout would never end.
  // Without a timer the launch screen was not shown and there is nothing to wait for.
  if (!launchDrawn_ || launchSettled_) co_return;
  co_await qCoro(launchDrawn_.get(), &QTimer::timeout);
}

void Startup::openState() {
  windowManager_ = std::make_unique<QtWindowManager>(window_.get(), options_.quitApplication);

  dir_ = dataFolder(options_.applicationSupportDir);
  // mkpath() also succeeds for a folder that already exists, so later starts pass here. The last
  // test catches a path that is present but is not a folder.
  if (dir_.isEmpty() || !QDir().mkpath(dir_) || !QFileInfo(dir_).isDir()) {
    throw StartupFailure("Tarnwicker could not create its data folder \"" + dir_.toStdString() + "\".");
  }
  makeDataFolderPrivate(dir_, {QString::fromLatin1(kDatabaseFile), QString::fromLatin1(kIndexFile)});
  openDatabase();
  indexPath_ = QDir::toNativeSeparators(QDir(dir_).filePath(QString::fromLatin1(kIndexFile))).toStdString();
  // The notification service is one of the container's values, so it has to be built first,
  // although its own callbacks read the container.
  buildNotifications();
  buildContainer();
  appName_ = QCoreApplication::applicationName();
}

void Startup::openDatabase() {
  dbPath_ = QDir::toNativeSeparators(QDir(dir_).filePath(QString::fromLatin1(kDatabaseFile))).toStdString();
  // Both handlers turn the error into a StartupFailure, so callers deal with one type and a text
  // ready to show. A busy database gets its own message; other errors get the advice to move the
  // file aside.
  try {
    db_ = std::make_shared<data::AppDatabase>(data::AppDatabase::open(dbPath_));
  } catch (const sql::SqliteError& e) {
    // Moving a file aside that another program holds would lose a sound
    // setup: only damage gets that advice.
    if (data::isBusy(e)) throw StartupFailure(databaseInUseText(dbPath_));
    throw StartupFailure("Tarnwicker could not open its database \"" + dbPath_ + "\": " + e.what() +
                         "\nThe file may be damaged or belong to a newer version. Move it aside to start afresh.");
  } catch (const std::exception& e) {
    throw StartupFailure("Tarnwicker could not open its database \"" + dbPath_ + "\": " + e.what() +
                         "\nThe file may be damaged or belong to a newer version. Move it aside to start afresh.");
  }
}

void Startup::buildNotifications() {
  auto l10n = [this] { return localizations(); };
  auto notifier = std::make_unique<app::FreedesktopNotifier>(QDBusConnection::sessionBus(), l10n);
  // container_ is still null at this point. The lambdas look it up when called, so the service
  // must not ask for settings or texts until buildContainer() has returned.
  notifications_ = std::make_shared<app::DesktopNotificationService>(
      std::move(notifier), [this] { return container_->read(app::settingsProvider).notificationsEnabled; }, l10n);
}

void Startup::buildContainer() {
  std::shared_ptr<data::AsyncSecretBackend> backend = data::makeKeychainAsyncSecretBackend(kSecretService);
  std::vector<app::Override> values{
      app::appDatabaseProvider.overrideWithValue(db_),
      app::secretsProvider.overrideWithValue(std::make_shared<data::AsyncSecretsStore>(std::move(backend))),
      app::syncIndexDbPathProvider.overrideWithValue(indexPath_),
      app::notificationServiceProvider.overrideWithValue(notifications_),
  };
  // How the screens open one another and the native setup file dialogs.
  for (app::Override& link : screenLinkOverrides(window_.get())) values.push_back(std::move(link));
  // Appended after the production values so that they are laid over them. They are moved out of
  // the options, which is one reason this step can run only once.
  for (app::Override& extra : options_.overrides) values.push_back(std::move(extra));
  container_ = std::make_unique<app::Container>(std::move(values));
}

l10n::AppLocalizations Startup::localizations() const {
  return l10n::appLocalizationsFor(container_->read(app::settingsProvider).locale);
}

QCoro::Task<> Startup::startInterface() {
  buildShell();
  // The launch screen stays up while the shell starts. If this throws, neither the coordinator nor
  // the sweep is started and the page is not exchanged.
  co_await shell_->start();
  startCoordinator();
  startCredentialSweep();
  showBridge();
}

QCoro::Task<> Startup::run() {
  showLaunchScreen();
  co_await launchScreenDrawn();
  openState();
  co_await startInterface();
}

void Startup::buildShell() {
  auto l10n = [this] { return localizations(); };
  app::DesktopShell::Parts parts;
  // Leaves windowManager_ null; from here on the shell owns the window manager.
  parts.window = std::move(windowManager_);
  parts.tray = std::make_unique<QtTrayManager>(l10n, trayIcon());
  parts.launchAtStartup = std::make_unique<app::LaunchAtStartupPluginApi>(
      options_.launchAtStartupService ? options_.launchAtStartupService() : app::makePlatformLaunchAtStartupService());
  parts.onSyncAll = [this] { return syncAll(); };
  parts.closeToTray = [this] { return container_->read(app::settingsProvider).closeToTray; };
  parts.launchAtLogin = [this] { return container_->read(app::settingsProvider).launchAtLogin; };
  parts.appName = appName_;
  parts.executablePath = QCoreApplication::applicationFilePath();
  parts.localizations = l10n;
  // The lambda holds its own reference to the service, so it stays valid without going through the
  // Startup.
  auto service = notifications_;
  parts.startNotifications = [service](QString appName, std::function<void()> onOpen) {
    return service->start(std::move(appName), std::move(onOpen));
  };
  shell_ = std::make_unique<app::DesktopShell>(std::move(parts));
}

// The coordinator is read once, which creates it: it follows the pairing
// list and arms every schedule at once.
void Startup::startCoordinator() {
  container_->read(app::syncCoordinatorProvider);
}

// Credentials this database recorded as left behind (an account removed
// while the keyring was locked or absent) go now, and whenever the keyring
// becomes usable.
void Startup::startCredentialSweep() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  credentialSweep_ = app::CredentialSweep::create({
      .db = db_,
      .secrets = container_->read(app::secretsProvider),
      .probe =
          [bus](std::string key) {
            // The name must be the one given to the keychain backend in buildContainer(), or the
            // probe would look for entries under a different service.
            return app::secretServiceEntryState(bus, QString::fromLatin1(kSecretService), std::move(key));
          },
      .bus = bus,
  });
  credentialSweep_->start();
}

// The tray's sync-all entry. Each pairing's failure is already shown as its
// status; the tray has nowhere to show the first one again.
QCoro::Task<> Startup::syncAll() {
  // The local pointer lives in the coroutine's frame and keeps the coordinator alive across the
  // wait.
  std::shared_ptr<app::SyncCoordinator> coordinator = container_->read(app::syncCoordinatorProvider);
  try {
    co_await coordinator->syncAll(app::SyncTrigger::manual);
  } catch (const std::exception& e) {
    qWarning("Sync all: %s", e.what());
  }
}

void Startup::showBridge() {
  auto* root = new TarnwickerApp(*container_, TarnwickerApp::Options{.appearance = appearance_.get()});
  window_->setPage(new DesktopStatusBridge(*container_, *shell_, root));
}

DesktopStatusBridge* Startup::bridge() const {
  // Null before the window exists and also while the launch screen is still its page, since the
  // cast fails for that type.
  return window_ ? qobject_cast<DesktopStatusBridge*>(window_->page()) : nullptr;
}

QString startupFailureText(const StartupFailure& failure) {
  // The messages are built with toStdString(), which yields UTF-8, so folder names with accents
  // survive the way back.
  return QString::fromUtf8(failure.what());
}

void reportStartupFailure(const StartupFailure& failure) {
  const QString text = startupFailureText(failure);
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  // Flushed before the dialog, which blocks until it is closed; the text is then out even if the
  // process is ended while the box is open.
  std::fflush(stderr);
  // On the offscreen platform nobody could close the box, and exec() would wait for ever.
  if (QGuiApplication::platformName() == QLatin1String("offscreen") || QGuiApplication::primaryScreen() == nullptr)
    return;
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Tarnwicker"), text, QMessageBox::Close);
  box.setObjectName(QStringLiteral("startupFailure"));
  box.exec();
}

bool stopSyncWorkers(std::chrono::milliseconds limit) {
  return app::SyncWorker::stopAllAndWait(limit);
}

}  // namespace tw::ui
