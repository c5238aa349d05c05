// Start-up over temporary application-support folders: the folder and the
// databases it makes, the values the container is given, the window and
// tray it leaves, the launch-at-sign-in entry in a temporary config folder,
// and the clear failure of a database it cannot open. Pictures of the
// launch screen and the window after start-up go to
// <build>/screenshots/startup.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "app/app/desktop_status_bridge.h"
#include "app/app/tarnwicker_app.h"
#include "app/app/startup.h"
#include "app/l10n/app_localizations.h"
#include "app/services/notifications/notification_service.h"
#include "core/sqlite.h"
#include "app/services/desktop_shell/xdg_autostart.h"
#include "app/services/sync_coordinator/sync_coordinator_provider.h"
#include "app/state/settings_notifier.h"
#include "app/state/startup_values.h"
#include "app/state/tests/support/offline_update_service.h"
#include "app/state/tests/support/run_task.h"
#include "app/state/tests/support/scoped_env.h"
#include "app/ui/desktop_shell/qt_tray_manager.h"
#include "app/ui/desktop_shell/qt_window_manager.h"
#include "app/ui/launch_screen/launch_screen.h"
#include "app/ui/tests/support/ui_test_support.h"
#include "app/ui/theme/theme.h"
#include "app/state/tests/support/qt_wait.h"

namespace tw::ui {
namespace {

using tw::testing::ScopedEnv;

// A database whose header and first page are sound and whose activity table
// is junk.
void damagePastFirstPage(const QString& p) {
  const std::string file = p.toStdString();
  int64_t pageSize = 0, rootPage = 0;
  {
    auto db = data::AppDatabase::open(file);
    std::string rows = "BEGIN;";
    for (int i = 0; i < 200; ++i)
      rows += "INSERT INTO activity (pairing_id, started_at_ms, report_json) VALUES ('p', " + std::to_string(i) +
              ", '" + std::string(100, 'r') + "');";
    db.connection().exec(rows + "COMMIT;");
    auto size = db.connection().prepare("PRAGMA page_size");
    size.step();
    pageSize = size.row().int64(0);
    auto root = db.connection().prepare("SELECT rootpage FROM sqlite_master WHERE name = 'activity'");
    root.step();
    rootPage = root.row().int64(0);
  }
  ASSERT_GT(rootPage, 1);
  QFile f(p);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  f.seek((rootPage - 1) * pageSize);
  f.write(QByteArray(static_cast<qsizetype>(pageSize), '\x5a'));
}

class StartupTest : public ::testing::Test {
 protected:
  StartupTest() { testing::prepareUi(); }

  StartupOptions options(const QString& dir) {
    StartupOptions o;
    o.applicationSupportDir = dir;
    o.quitApplication = [this] { ++quits; };
    o.overrides.push_back(app::testing::offlineUpdateServiceOverride());
    return o;
  }
  QString path(const QString& name) const { return QDir(tmp.path()).filePath(name); }

  QTemporaryDir tmp;
  // The real autostart entry, kept inside the test's folder.
  ScopedEnv config{"XDG_CONFIG_HOME", QDir(tmp.path()).filePath("config")};
  int quits = 0;
};

TEST_F(StartupTest, MakesTheFolderWithItsParentsAndAMigratedDatabase) {
  const QString dir = path("a/b/support");
  Startup s(options(dir));
  s.showLaunchScreen();
  ASSERT_NE(qobject_cast<LaunchApp*>(s.window()->page()), nullptr);
  s.openState();

  EXPECT_TRUE(QFileInfo(dir).isDir());
  EXPECT_EQ(s.databasePath(), QDir(dir).filePath("tarnwicker.db").toStdString());
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(s.databasePath())));
  EXPECT_EQ(s.container().read(app::appDatabaseProvider)->userVersion(), data::kSchemaVersion);
  // The index path is fixed; each run opens its own connection, so no file
  // is made yet.
  EXPECT_EQ(s.indexPath(), QDir(dir).filePath("sync_index.db").toStdString());
  EXPECT_EQ(s.container().read(app::syncIndexDbPathProvider), s.indexPath());
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(s.indexPath())));
  EXPECT_NE(s.container().read(app::secretsProvider), nullptr);
  EXPECT_NE(s.container().read(app::notificationServiceProvider), nullptr);
  // Still the launch screen until the interface has started.
  EXPECT_NE(qobject_cast<LaunchApp*>(s.window()->page()), nullptr);
}

TEST_F(StartupTest, WithoutAFolderGivenUsesThePlatformsDataLocation) {
  ScopedEnv data("XDG_DATA_HOME", path("data"));
  Startup s(options({}));
  s.showLaunchScreen();
  s.openState();
  EXPECT_EQ(s.applicationSupportDir(), QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
  EXPECT_TRUE(s.applicationSupportDir().startsWith(path("data")));
  EXPECT_TRUE(QFileInfo::exists(QDir(s.applicationSupportDir()).filePath("tarnwicker.db")));
}

TEST_F(StartupTest, StartsTheShellAndShowsTheBridgeInTheWindow) {
  Startup s(options(path("support")));
  app::testing::runTask(s.run());

  AppWindow* window = s.window();
  EXPECT_EQ(window->windowTitle(), "Tarnwicker");
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->size(), QtWindowManager::kSize);
  EXPECT_EQ(window->minimumSize(), QtWindowManager::kMinimumSize);
  DesktopStatusBridge* bridge = s.bridge();
  ASSERT_NE(bridge, nullptr);
  EXPECT_NE(qobject_cast<TarnwickerApp*>(bridge->child()), nullptr);

  // The bridge's first push replaces the shell's initial "Up to date".
  TW_WAIT(bridge->lastStatus() == app::DesktopStatus::noPairings);
  auto* tray = static_cast<QtTrayManager*>(&s.shell().tray());
  TW_WAIT_EQ(tray->menu()->findChild<QAction*>("status")->text(), QString("No pairings"));
  EXPECT_EQ(tray->icon().toolTip(), "Tarnwicker");
  EXPECT_FALSE(tray->icon().icon().isNull());

  // The quit entry ends the application, whatever the close-to-tray setting.
  tray->menu()->findChild<QAction*>("quit")->trigger();
  TW_WAIT_EQ(quits, 1);
}

TEST_F(StartupTest, TheCoordinatorArmsSchedulesAndTheTraysSyncAllReachesThePairings) {
  const QString dir = path("support");
  {
    QDir().mkpath(dir);
    auto db = data::AppDatabase::open(QDir(dir).filePath("tarnwicker.db").toStdString());
    for (const char* id : {"manual", "hourly"}) {
      data::Pairing p;
      p.id = id;
      p.name = id;
      p.localPath = path(id).toStdString();
      p.accountId = "no-such-account";
      p.direction = "twoWay";
      if (p.id == "hourly") {
        p.scheduleKind = data::ScheduleKind::interval;
        p.intervalMinutes = 60;
      }
      db.insertPairing(p);
    }
  }
  Startup s(options(dir));
  app::testing::runTask(s.run());

  // Created at start-up: the interval pairing is armed, the manual one not.
  const auto runtime = s.container().read(app::scheduleRuntimeProvider);
  ASSERT_EQ(runtime.count("hourly"), 1u);
  EXPECT_TRUE(runtime.at("hourly").nextRunAtMs.has_value());
  EXPECT_EQ(runtime.count("manual"), 0u);

  // Sync all from the tray runs both; without their account both fail, and
  // the tray's status line follows.
  auto* tray = static_cast<QtTrayManager*>(&s.shell().tray());
  TW_WAIT(s.bridge()->lastStatus() == app::DesktopStatus::upToDate);
  tray->menu()->findChild<QAction*>("sync_all")->trigger();
  TW_WAIT_EQ(tray->menu()->findChild<QAction*>("status")->text(), QString("Sync failed"));
  // Each failure is shown once its report is stored, on a turn of its own.
  TW_WAIT(std::holds_alternative<app::StatusError>(s.container().read(app::syncControllerProvider("manual"))) &&
          std::holds_alternative<app::StatusError>(s.container().read(app::syncControllerProvider("hourly"))));
  for (const char* id : {"manual", "hourly"}) {
    const auto& status = s.container().read(app::syncControllerProvider(id));
    ASSERT_TRUE(std::holds_alternative<app::StatusError>(status)) << id;
    EXPECT_EQ(std::get<app::StatusError>(status).message, "Account not found or credentials missing");
  }
  // A status already shows the first failure while a run the chain admitted
  // after it still reads its credentials: every run ends before the
  // container goes, or it resumes in the next test against a freed one.
  app::testing::runTask(s.container().read(app::syncCoordinatorProvider)->whenIdle());
  for (const char* id : {"manual", "hourly"})
    app::testing::runTask(s.container().notifierHandle(app::syncControllerProvider(id))->whenIdle());
}

TEST_F(StartupTest, LaunchAtSignInFollowsTheStoredSettingAndItsChanges) {
  const QString dir = path("support");
  {
    QDir().mkpath(dir);
    auto db = data::AppDatabase::open(QDir(dir).filePath("tarnwicker.db").toStdString());
    db.saveSettings(db.loadSettings().copyWith({.launchAtLogin = true}));
  }
  Startup s(options(dir));
  app::testing::runTask(s.run());
  const QString entry = app::XdgAutostart::entryPath();
  EXPECT_TRUE(entry.startsWith(tmp.path()));
  EXPECT_TRUE(QFileInfo::exists(entry));

  auto& settings = s.container().notifier(app::settingsProvider);
  settings.save(settings.state().copyWith({.launchAtLogin = false}));
  TW_WAIT(!QFileInfo::exists(entry));
}

TEST_F(StartupTest, ADatabaseItCannotOpenGivesAClearMessageAndKeepsTheFile) {
  struct Case {
    const char* name;
    std::function<void(const QString& dbPath)> prepare;
  };
  const std::vector<Case> cases = {
      {"not a database",
       [](const QString& p) {
         QFile f(p);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write(QByteArray(4096, 'x'));
       }},
      {"a folder in its place", [](const QString& p) { ASSERT_TRUE(QDir().mkpath(p)); }},
      {"a sound first page and a damaged one after it", damagePastFirstPage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString dir = path(QString("broken-%1").arg(&c - cases.data()));
    QDir().mkpath(dir);
    const QString dbPath = QDir(dir).filePath("tarnwicker.db");
    c.prepare(dbPath);
    const QByteArray before = QFileInfo(dbPath).isFile() ? [&] {
      QFile f(dbPath);
      f.open(QIODevice::ReadOnly);
      return f.readAll();
    }()
                                                         : QByteArray();

    Startup s(options(dir));
    s.showLaunchScreen();
    try {
      s.openState();
      ADD_FAILURE() << "start-up went on";
    } catch (const StartupFailure& failure) {
      const QString text = startupFailureText(failure);
      EXPECT_TRUE(text.startsWith("Tarnwicker could not open its database")) << text.toStdString();
      EXPECT_TRUE(text.contains(dbPath)) << text.toStdString();
      EXPECT_TRUE(text.contains("Move it aside")) << text.toStdString();
    }
    // The launch screen stays; the file is left as it was.
    EXPECT_NE(qobject_cast<LaunchApp*>(s.window()->page()), nullptr);
    if (!before.isEmpty()) {
      QFile f(dbPath);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      EXPECT_EQ(f.readAll(), before);
    }
  }
}

// Another program holding the file locked: the advice is to close it, never
// to move a sound file aside.
TEST_F(StartupTest, ADatabaseInUseByAnotherProgramIsNotCalledDamaged) {
  const QString dir = path("in-use");
  QDir().mkpath(dir);
  const std::string dbPath = QDir(dir).filePath("tarnwicker.db").toStdString();
  data::AppDatabase::open(dbPath);
  auto holder = sql::Database::open(dbPath);
  holder.exec("BEGIN EXCLUSIVE");

  Startup s(options(dir));
  s.showLaunchScreen();
  try {
    s.openState();
    ADD_FAILURE() << "start-up went on";
  } catch (const StartupFailure& failure) {
    const QString text = startupFailureText(failure);
    EXPECT_EQ(text.toStdString(), l10n::appLocalizationsFor(data::AppLocale::system).databaseInUseError(dbPath));
    EXPECT_FALSE(text.contains("damaged") && !text.contains("not damaged")) << text.toStdString();
    EXPECT_FALSE(text.contains("Move it aside")) << text.toStdString();
  }
  holder.exec("ROLLBACK");
}

#ifndef _WIN32
mode_t modeOf(const QString& p) {
  struct stat st {};
  if (::stat(QFile::encodeName(p).constData(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The folder and both databases hold addresses, user names, paths and file
// names: a new folder is made private, and one made open before is
// tightened, with every journal file there is.
TEST_F(StartupTest, TheDataFolderAndItsDatabasesAreTheUsersAlone) {
  const mode_t oldMask = ::umask(022);
  const QString fresh = path("fresh/support");
  const QString old = path("old/support");
  QDir().mkpath(old);
  ::chmod(QFile::encodeName(old).constData(), 0755);
  const QStringList oldFiles{"tarnwicker.db", "sync_index.db", "sync_index.db-journal", "sync_index.db-wal",
                             "sync_index.db-shm"};
  data::AppDatabase::open(QDir(old).filePath("tarnwicker.db").toStdString());
  for (const QString& name : oldFiles) {
    const QString file = QDir(old).filePath(name);
    if (!QFileInfo::exists(file)) {
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ::chmod(QFile::encodeName(file).constData(), 0644);
  }
  // A file of the user's beside them is not the application's to change.
  const QString other = QDir(old).filePath("notes.txt");
  {
    QFile f(other);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  ::chmod(QFile::encodeName(other).constData(), 0644);

  for (const QString& dir : {fresh, old}) {
    SCOPED_TRACE(dir.toStdString());
    Startup s(options(dir));
    s.showLaunchScreen();
    s.openState();
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(QDir(dir).filePath("tarnwicker.db")), 0600u);
  }
  for (const QString& name : oldFiles) EXPECT_EQ(modeOf(QDir(old).filePath(name)), 0600u) << name.toStdString();
  EXPECT_EQ(modeOf(other), 0644u);
  ::umask(oldMask);
}
#endif

TEST_F(StartupTest, AFolderItCannotMakeGivesAClearMessage) {
  QFile file(path("plain-file"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  Startup s(options(path("plain-file/support")));
  s.showLaunchScreen();
  EXPECT_THROW(
      {
        try {
          s.openState();
        } catch (const StartupFailure& failure) {
          EXPECT_TRUE(startupFailureText(failure).startsWith("Tarnwicker could not create its data folder"));
          throw;
        }
      },
      StartupFailure);
}

TEST_F(StartupTest, Pictures) {
  for (auto mode : {data::AppThemeMode::light, data::AppThemeMode::dark}) {
    const bool dark = mode == data::AppThemeMode::dark;
    const QString dir = path(dark ? "dark" : "light");
    {
      QDir().mkpath(dir);
      auto db = data::AppDatabase::open(QDir(dir).filePath("tarnwicker.db").toStdString());
      db.saveSettings(db.loadSettings().copyWith({.themeMode = mode}));
    }
    Startup s(options(dir));
    s.showLaunchScreen();
    installTheme(s.window()->page(), dark ? Brightness::dark : Brightness::light);
    testing::saveShot(s.window(), "startup", QString("launch-%1").arg(dark ? "dark" : "light"));
    s.openState();
    app::testing::runTask(s.startInterface());
    TW_WAIT(s.bridge()->lastStatus().has_value());
    const QImage shot = s.window()->grab().toImage();
    EXPECT_EQ(testing::pixelAt(shot, 5, 5), (dark ? NativeColors::dark() : NativeColors::light()).canvas);
    testing::saveShot(s.window(), "startup", QString("started-%1").arg(dark ? "dark" : "light"));
  }
}

}  // namespace
}  // namespace tw::ui
