// The status bridge over a real database and container, the real tray
// wrapper and a launch-at-sign-in service that records its calls.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

#include "app/app/desktop_status_bridge.h"
#include "app/l10n/app_localizations.h"
#include "app/services/sync_controller/sync_controller.h"
#include "app/state/pairings_notifier.h"
#include "app/state/settings_notifier.h"
#include "app/state/tests/support/state_fixture.h"
#include "app/ui/desktop_shell/qt_tray_manager.h"
#include "app/ui/desktop_shell/qt_window_manager.h"
#include "app/ui/tests/support/ui_test_support.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/state/tests/support/qt_wait.h"

namespace tw::ui {
namespace {

using app::DesktopStatus;
using app::PairingStatus;
using app::StatusAttention;
using app::StatusError;
using app::StatusIdle;
using app::StatusSyncing;

TEST(DesktopStatusFor, PicksTheFirstMatchingStateInOrder) {
  struct Case {
    std::vector<PairingStatus> statuses;
    DesktopStatus expected;
  };
  // The rows fix a ranking: syncing, then attention, then error, then idle, with an empty list as
  // a state of its own. Position does not matter: {error, syncing} and {attention, syncing, error}
  // both give syncing, although syncing is never first in them.
  const std::vector<Case> cases = {
      {{}, DesktopStatus::noPairings},
      {{StatusIdle{}}, DesktopStatus::upToDate},
      {{StatusIdle{}, StatusSyncing{1, 4, "a.txt"}}, DesktopStatus::syncing},
      {{StatusError{"boom"}, StatusSyncing{}}, DesktopStatus::syncing},
      {{StatusError{"boom"}, StatusAttention{}}, DesktopStatus::needsAttention},
      {{StatusAttention{}, StatusSyncing{}, StatusError{"x"}}, DesktopStatus::syncing},
      {{StatusIdle{}, StatusError{"boom"}}, DesktopStatus::syncFailed},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(desktopStatusFor(cases[i].statuses), cases[i].expected) << "case " << i;
  }
}

// A controller whose status a test sets directly: a real sync to reach
// "syncing" or "attention" is covered by the controller's own tests.
class ScriptedController : public app::SyncController {
 public:
  using app::SyncController::SyncController;
  // Goes through the base class's setState, so whoever watches the provider is told of the change
  // as it would be of a real one.
  void set(PairingStatus status) { setState(std::move(status)); }
};

// Kept apart from the service because the service is moved into the shell, out of the test's
// reach. Both sides share this record: checks counts the isEnabled() calls, and changes lists the
// switches in the order they came.
struct LaunchLog {
  bool enabled = false;
  int checks = 0;
  QStringList changes;
};

class RecordingLaunchService : public app::LaunchAtStartupService {
 public:
  explicit RecordingLaunchService(std::shared_ptr<LaunchLog> log) : log_(std::move(log)) {}
  void configure(const QString&, const QString&) override {}
  QCoro::Task<bool> isEnabled() override {
    ++log_->checks;
    co_return log_->enabled;
  }
  QCoro::Task<void> enable() override {
    // The flag is updated as well as the log, so a later isEnabled() answers as if the entry had
    // really been made.
    log_->enabled = true;
    log_->changes << "enable";
    co_return;
  }
  QCoro::Task<void> disable() override {
    log_->enabled = false;
    log_->changes << "disable";
    co_return;
  }

 private:
  std::shared_ptr<LaunchLog> log_;
};

// Builds the bridge with its surroundings in two stages: the constructor prepares the database and
// the scripted controllers, and startBridge() adds the window, shell and bridge. A test can
// therefore add pairings before or after the bridge exists, and can tear it down and start it
// again.
class DesktopStatusBridgeTest : public app::testing::StateFixture {
 protected:
  // The ids with a scripted controller. A pairing under another id would get the real one, which
  // controller() must not be used on.
  static constexpr const char* kIds[] = {"p1", "p2", "p3"};

  DesktopStatusBridgeTest() {
    testing::prepareUi();
    db->insertAccount(app::testing::webdavAccount("acc-1"));
    std::vector<app::Override> scripted;
    for (const char* id : kIds) {
      const std::string key = id;
      // The factory runs later, when the provider is first read, so it captures its own copy of
      // the id and not the loop's pointer.
      scripted.push_back(app::syncControllerProvider(key).overrideWith([key](app::Ref& ref) {
        return std::shared_ptr<app::SyncController>(std::make_shared<ScriptedController>(ref.container(), key));
      }));
    }
    rebuildContainer(std::move(scripted));
  }
  ~DesktopStatusBridgeTest() override {
    // The window goes first because it owns the bridge, which refers to the shell and the
    // container. Left to the member order, the shell would be destroyed before the bridge. The
    // container belongs to the base fixture and goes last.
    window.reset();
    shell.reset();
  }

  // The shell with the real tray over a real window, started as start-up
  // starts it, and the bridge in the window.
  void startBridge() {
    auto l10n = [this] { return l10n::appLocalizationsFor(container->read(app::settingsProvider).locale); };
    window = std::make_unique<QWidget>();
    auto t = std::make_unique<QtTrayManager>(l10n, QIcon(QStringLiteral(":/assets/tray.png")));
    // Taken before the tray is moved into the shell; it stays usable for as long as that shell
    // lives.
    tray = t.get();
    app::DesktopShell::Parts parts;
    parts.window = std::make_unique<QtWindowManager>(window.get(), [this] { ++quits; });
    parts.tray = std::move(t);
    parts.launchAtStartup =
        std::make_unique<app::LaunchAtStartupPluginApi>(std::make_unique<RecordingLaunchService>(launch));
    parts.onSyncAll = []() -> QCoro::Task<void> { co_return; };
    parts.closeToTray = [this] { return container->read(app::settingsProvider).closeToTray; };
    parts.launchAtLogin = [this] { return container->read(app::settingsProvider).launchAtLogin; };
    parts.appName = "Tarnwicker";
    parts.executablePath = "/opt/tarnwicker/tarnwicker";
    parts.localizations = l10n;
    parts.startNotifications = [](QString, std::function<void()>) -> QCoro::Task<void> { co_return; };
    shell = std::make_unique<app::DesktopShell>(std::move(parts));
    // Runs the start to its end, so the shell's own first status is already in the tray before the
    // bridge is made.
    app::testing::runTask(shell->start());
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // A plain widget stands where the application has its interface root; these tests look at the
    // status alone.
    bridge = new DesktopStatusBridge(*container, *shell, new QWidget);
    layout->addWidget(bridge);
    // Connected after the constructor has returned, yet the tests count the bridge's first push,
    // so that push has to arrive from the event loop and not from within the constructor.
    QObject::connect(bridge, &DesktopStatusBridge::statusPushed, bridge, [this](DesktopStatus s) { pushes << s; });
  }

  ScriptedController& controller(const std::string& id) {
    // The cast is unchecked. It holds for the ids in kIds, and only while the container has the
    // scripted overrides.
    return static_cast<ScriptedController&>(container->notifier(app::syncControllerProvider(id)));
  }
  void addPairing(const std::string& id) {
    container->notifier(app::pairingsProvider).add(app::testing::pairingNamed(id));
  }
  QString statusLine() const {
    QAction* status = tray->menu()->findChild<QAction*>(QStringLiteral("status"));
    // An empty text means the menu has no such entry, so a comparison fails instead of crashing.
    return status ? status->text() : QString();
  }
  // The count is the total since the bridge was started, not the number of new pushes: after one
  // push, waiting for the next means waiting for 2.
  void waitForPushes(qsizetype count) { TW_WAIT_EQ(pushes.size(), count); }

  std::shared_ptr<LaunchLog> launch = std::make_shared<LaunchLog>();
  std::unique_ptr<QWidget> window;
  std::unique_ptr<app::DesktopShell> shell;
  // Neither pointer owns anything: the tray belongs to the shell and the bridge to the window.
  // After a reset of those, both are stale until startBridge() sets them again.
  QtTrayManager* tray = nullptr;
  DesktopStatusBridge* bridge = nullptr;
  QList<DesktopStatus> pushes;
  int quits = 0;
};

TEST_F(DesktopStatusBridgeTest, NoPairingsThenANewPairingIsUpToDate) {
  startBridge();
  // The shell's own start shows "Up to date"; the bridge's first build
  // always pushes.
  waitForPushes(1);
  EXPECT_EQ(pushes.last(), DesktopStatus::noPairings);
  EXPECT_EQ(statusLine(), "No pairings");

  addPairing("p1");
  waitForPushes(2);
  EXPECT_EQ(pushes.last(), DesktopStatus::upToDate);
  EXPECT_EQ(statusLine(), "Up to date");
}

TEST_F(DesktopStatusBridgeTest, FollowsThePairingsStatesAndPushesOnlyChanges) {
  addPairing("p1");
  addPairing("p2");
  startBridge();
  waitForPushes(1);
  EXPECT_EQ(pushes.last(), DesktopStatus::upToDate);

  // Two pairings change but one push is expected: syncing outranks the error, so the second change
  // leaves the overall status as it is and the total goes from 1 to 2.
  controller("p1").set(StatusSyncing{0, 3, std::nullopt});
  controller("p2").set(StatusError{"Connection refused"});
  waitForPushes(2);
  EXPECT_EQ(pushes.last(), DesktopStatus::syncing);
  EXPECT_EQ(statusLine(), "Syncing");

  // Progress of the same run changes the pairing's status but not the
  // overall one: nothing is pushed.
  controller("p1").set(StatusSyncing{1, 3, "a.txt"});
  // Gives the progress change a turn of its own. Without it the change could be merged with the
  // next one, and a wrong push would go unnoticed.
  QApplication::processEvents();
  controller("p1").set(StatusAttention{});
  waitForPushes(3);
  EXPECT_EQ(pushes.last(), DesktopStatus::needsAttention);
  EXPECT_EQ(statusLine(), "Needs attention");

  // The error set on p2 earlier was hidden by p1's higher-ranking states. With p1 idle it becomes
  // the overall status without p2 changing again.
  controller("p1").set(StatusIdle{});
  waitForPushes(4);
  EXPECT_EQ(pushes.last(), DesktopStatus::syncFailed);
  EXPECT_EQ(statusLine(), "Sync failed");
  EXPECT_EQ(bridge->lastStatus(), DesktopStatus::syncFailed);
}

TEST_F(DesktopStatusBridgeTest, TheTrayFollowsWhileTheWindowIsHidden) {
  addPairing("p1");
  startBridge();
  waitForPushes(1);
  // Closed to the tray: no frame is drawn, the status line moves all the
  // same.
  window->hide();
  controller("p1").set(StatusSyncing{0, 2, std::nullopt});
  waitForPushes(2);
  EXPECT_EQ(statusLine(), "Syncing");
}

TEST_F(DesktopStatusBridgeTest, ALanguageChangePushesTheSameStatusAgain) {
  addPairing("p1");
  startBridge();
  waitForPushes(1);
  auto& settings = container->notifier(app::settingsProvider);
  settings.save(settings.state().copyWith({.locale = data::AppLocale::de}));
  waitForPushes(2);
  EXPECT_EQ(pushes.last(), DesktopStatus::upToDate);
  const auto de = l10n::appLocalizationsFor(data::AppLocale::de);
  // The expected text comes from the German catalogue, so the test does not depend on its wording.
  // The quit entry below shows that the whole menu is translated, not just the status line.
  EXPECT_EQ(statusLine(), qs(de.upToDateStatus()));
  EXPECT_EQ(tray->menu()->findChild<QAction*>(QStringLiteral("quit"))->text(), qs(de.quitTarnwickerAction()));

  // Another setting with the same status and language: no push.
  settings.save(settings.state().copyWith({.themeMode = data::AppThemeMode::dark}));
  // This also proves the silence of the theme change above: a push from that save would make the
  // third one up to date, not failed, or raise the total past 3.
  controller("p1").set(StatusError{"x"});
  waitForPushes(3);
  EXPECT_EQ(pushes.last(), DesktopStatus::syncFailed);
}

TEST_F(DesktopStatusBridgeTest, LaunchAtSignInFollowsOnlyItsOwnSetting) {
  startBridge();
  waitForPushes(1);
  // The shell's start brought the entry in line once.
  EXPECT_EQ(launch->checks, 1);
  auto& settings = container->notifier(app::settingsProvider);

  settings.save(settings.state().copyWith({.themeMode = data::AppThemeMode::dark}));
  settings.save(settings.state().copyWith({.closeToTray = false}));
  // Lets queued reactions run, so the unchanged count below means that none came and not that none
  // had come yet.
  QApplication::processEvents();
  EXPECT_EQ(launch->checks, 1);

  settings.save(settings.state().copyWith({.launchAtLogin = true}));
  TW_WAIT_EQ(launch->changes, QStringList{"enable"});
  // Switching the setting costs one further look at the current entry, from 1 to 2, before it is
  // enabled.
  EXPECT_EQ(launch->checks, 2);

  // Saving other fields keeps the flag: nothing more.
  settings.save(settings.state().copyWith({.notificationsEnabled = false}));
  QApplication::processEvents();
  EXPECT_EQ(launch->checks, 2);

  settings.save(settings.state().copyWith({.launchAtLogin = false}));
  // The log is cumulative, so the earlier enable is still in it.
  TW_WAIT_EQ(launch->changes, (QStringList{"enable", "disable"}));
}

TEST_F(DesktopStatusBridgeTest, AFailedRunCountsAsUpToDateAfterARestart) {
  addPairing("p1");
  startBridge();
  waitForPushes(1);
  controller("p1").set(StatusError{"Connection refused"});
  waitForPushes(2);
  EXPECT_EQ(pushes.last(), DesktopStatus::syncFailed);

  // After a restart the real controller starts idle with the failed report.
  window.reset();
  shell.reset();
  // The new bridge's first push then counts as number 1.
  pushes.clear();
  engine::SyncReport failed;
  failed.pairingId = "p1";
  failed.startedAtMs = 1000;
  failed.status = engine::SyncStatus::failed;
  failed.failures = {engine::FileFailure{"", "Connection refused"}};
  // The report is written to the database, which outlives the container; that is how it reaches
  // the controller built afterwards.
  db->insertReport("p1", failed);
  // No overrides this time, so p1 gets the real controller, which reads its last report.
  rebuildContainer({});
  startBridge();
  waitForPushes(1);
  const auto& status = container->read(app::syncControllerProvider("p1"));
  // Asserted, not just expected, because std::get below would throw for another state.
  ASSERT_TRUE(std::holds_alternative<StatusIdle>(status));
  EXPECT_EQ(std::get<StatusIdle>(status).lastReport->status, engine::SyncStatus::failed);
  EXPECT_EQ(pushes.last(), DesktopStatus::upToDate);
}

}  // namespace
}  // namespace tw::ui
