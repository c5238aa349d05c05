// The desktop shell's decisions, through its three wrappers with fakes that
// record every call.
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <memory>

#include "app/services/desktop_shell/desktop_shell.h"

namespace tw::app {
namespace {

// One list shared by the fakes, so a test can check the order of calls across window, tray, launch
// service and notifications.
struct Log {
  QStringList calls;
};

class FakeWindow : public WindowManagerApi {
 public:
  explicit FakeWindow(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  // Filled by start. Both close and the fixture's closeButton call it, so the shell has to be
  // started before either is used.
  CloseHandler onClose;
  QCoro::Task<void> start(CloseHandler handler) override {
    onClose = std::move(handler);
    log_->calls << "window.start";
    co_return;
  }
  QCoro::Task<void> show() override {
    log_->calls << "window.show";
    co_return;
  }
  QCoro::Task<void> hide() override {
    log_->calls << "window.hide";
    co_return;
  }
  QCoro::Task<void> focus() override {
    log_->calls << "window.focus";
    co_return;
  }
  // Closing is intercepted: it comes back as a close request.
  QCoro::Task<void> close() override {
    // Logged before the handler runs, so a close that ends in destroy reads "window.close",
    // "window.destroy".
    log_->calls << "window.close";
    co_await onClose();
  }
  QCoro::Task<void> destroy() override {
    log_->calls << "window.destroy";
    co_return;
  }

 private:
  std::shared_ptr<Log> log_;
};

class FakeTray : public TrayManagerApi {
 public:
  FakeTray(std::shared_ptr<Log> log, DesktopShell::Localizations l10n) : log_(std::move(log)), l10n_(std::move(l10n)) {}
  MenuHandler onMenu;
  // Rebuilt whole by updateStatus and empty until the first status arrives.
  std::vector<TrayMenuEntry> menu;
  // A test clears this to play a desktop without a tray.
  bool available = true;
  QCoro::Task<void> start(QString iconPath, bool isTemplate, MenuHandler handler) override {
    onMenu = std::move(handler);
    // The bool is formatted as a number, so a false isTemplate shows up as the trailing 0 in the
    // log.
    log_->calls << QString("tray.start %1 %2").arg(iconPath).arg(isTemplate);
    co_return;
  }
  QCoro::Task<void> updateStatus(QString text) override {
    // The localizations are fetched anew at each update, so a changed language reaches the labels
    // with the next status and not before.
    menu = trayMenuEntries(l10n_(), text);
    log_->calls << "tray.status " + text;
    co_return;
  }
  bool isAvailable() const override { return available; }

 private:
  std::shared_ptr<Log> log_;
  DesktopShell::Localizations l10n_;
};

class FakeLaunchService : public LaunchAtStartupService {
 public:
  explicit FakeLaunchService(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  // Serves as the state of the entry: isEnabled answers it, enable and disable change it. Asking
  // for it is not logged, so only changes and configure calls appear in the list.
  bool enabled = false;
  void configure(const QString& name, const QString& path) override {
    log_->calls << "launch.configure " + name + " " + path;
  }
  QCoro::Task<bool> isEnabled() override { co_return enabled; }
  QCoro::Task<void> enable() override {
    enabled = true;
    log_->calls << "launch.enable";
    co_return;
  }
  QCoro::Task<void> disable() override {
    enabled = false;
    log_->calls << "launch.disable";
    co_return;
  }

 private:
  std::shared_ptr<Log> log_;
};

// Builds a real DesktopShell over the fakes. Its lambdas capture this and read the settings when
// called, so a test may change a field after construction, but the fixture itself must stay where
// it was built.
struct ShellFixture {
  std::shared_ptr<Log> log = std::make_shared<Log>();
  bool closeToTray = true;
  bool launchAtLogin = false;
  data::AppLocale language = data::AppLocale::en;
  int syncAllRuns = 0;
  std::function<void()> notificationClick;
  // These three point into objects owned by the shell and are valid only while it lives.
  FakeWindow* window;
  FakeTray* tray;
  FakeLaunchService* launch;
  // Declared last and so destroyed first, while the log and the settings its callbacks refer to
  // still exist.
  std::unique_ptr<DesktopShell> shell;

  // launchEntryEnabled is the state the entry has before the shell looks at it, as if left by an
  // earlier run.
  explicit ShellFixture(bool launchEntryEnabled = false) {
    auto l10n = [this] { return l10n::appLocalizationsFor(language); };
    auto w = std::make_unique<FakeWindow>(log);
    auto t = std::make_unique<FakeTray>(log, l10n);
    auto service = std::make_unique<FakeLaunchService>(log);
    service->enabled = launchEntryEnabled;
    // The raw pointers have to be taken before the moves below, which leave the unique_ptrs empty.
    window = w.get();
    tray = t.get();
    launch = service.get();
    DesktopShell::Parts parts;
    parts.window = std::move(w);
    parts.tray = std::move(t);
    // The real wrapper sits around the fake service, so its configure call and its comparison of
    // wanted and present state are tested too.
    parts.launchAtStartup = std::make_unique<LaunchAtStartupPluginApi>(std::move(service));
    parts.onSyncAll = [this]() -> QCoro::Task<void> {
      ++syncAllRuns;
      co_return;
    };
    parts.closeToTray = [this] { return closeToTray; };
    parts.launchAtLogin = [this] { return launchAtLogin; };
    parts.appName = "Tarnwicker";
    parts.executablePath = "/opt/tarnwicker/tarnwicker";
    parts.localizations = l10n;
    parts.startNotifications = [this](QString appName, std::function<void()> onOpen) -> QCoro::Task<void> {
      // Kept so that a test can play a click on a notification.
      notificationClick = std::move(onOpen);
      log->calls << "notifications.start " + appName;
      co_return;
    };
    shell = std::make_unique<DesktopShell>(std::move(parts));
  }
  // Runs the whole start and then empties the log, so a test sees only the calls it causes itself.
  void started() {
    QCoro::waitFor(shell->start());
    log->calls.clear();
  }
  // Acts as if the tray reported a click on the entry with this key, and waits until the shell has
  // handled it.
  void menu(const QString& key) { QCoro::waitFor(tray->onMenu(key)); }
  void closeButton() { QCoro::waitFor(window->onClose()); }
};

TEST(DesktopShell, StartSetsEverythingUpInOrder) {
  ShellFixture f;
  // Set after construction but before start, which reads it through the callback. The fake entry
  // begins as off, so "launch.enable" has to follow the configure call.
  f.launchAtLogin = true;
  QCoro::waitFor(f.shell->start());
  EXPECT_EQ(f.log->calls, (QStringList{"window.start", "tray.start assets/tray_icon.ico 0",
                                       "launch.configure Tarnwicker /opt/tarnwicker/tarnwicker", "launch.enable",
                                       "notifications.start Tarnwicker", "tray.status Up to date"}));
  const std::vector<TrayMenuEntry> menu = {
      {"status", "Up to date", false, false},   {"", "", true, false}, {"sync_all", "Sync all", false, true},
      {"open", "Open Tarnwicker", false, true}, {"", "", true, false}, {"quit", "Quit Tarnwicker", false, true}};
  // Compares key, label, separator and enabled of each entry, so the order and the disabled status
  // line are checked as well.
  EXPECT_EQ(f.tray->menu, menu);
}

// Only a set closeToTray together with an available tray hides the window; the other three
// combinations destroy it.
TEST(DesktopShell, CloseHidesOrEndsByTheSettingAtThatMoment) {
  struct Case {
    bool closeToTray;
    bool trayAvailable;
    const char* outcome;
  };
  const Case cases[] = {
      {true, true, "window.hide"},
      {false, true, "window.destroy"},
      // No tray to bring the window back: closing ends the application.
      {true, false, "window.destroy"},
      {false, false, "window.destroy"},
  };
  for (const auto& c : cases) {
    ShellFixture f;
    f.started();
    // Changed after start on purpose: a shell that remembered the values from its start would fail
    // the cases that differ from the defaults.
    f.closeToTray = c.closeToTray;
    f.tray->available = c.trayAvailable;
    f.closeButton();
    EXPECT_EQ(f.log->calls, QStringList{c.outcome}) << c.closeToTray << c.trayAvailable;
  }
}

TEST(DesktopShell, HiddenWindowComesBackWithTheFocus) {
  ShellFixture f;
  f.started();
  f.closeButton();
  f.menu("open");
  EXPECT_EQ(f.log->calls, (QStringList{"window.hide", "window.show", "window.focus"}));
  // A click on a notification opens it the same way.
  f.log->calls.clear();
  // The callback returns nothing to wait for, so the check below relies on show and focus being
  // logged by the time it returns.
  f.notificationClick();
  EXPECT_EQ(f.log->calls, (QStringList{"window.show", "window.focus"}));
}

// Quitting closes the window, and the fake hands that back as a close request. With closeToTray
// true the same request would normally hide the window, so the quitting state has to win for
// "window.destroy" to follow.
TEST(DesktopShell, QuitEndsWhateverTheSetting) {
  for (bool closeToTray : {true, false}) {
    ShellFixture f;
    f.started();
    f.closeToTray = closeToTray;
    EXPECT_FALSE(f.shell->isQuitting());
    f.menu("quit");
    EXPECT_TRUE(f.shell->isQuitting());
    EXPECT_EQ(f.log->calls, (QStringList{"window.close", "window.destroy"}));
  }
}

TEST(DesktopShell, SyncAllRunsAndUnknownKeysDoNothing) {
  ShellFixture f;
  f.started();
  f.menu("sync_all");
  EXPECT_EQ(f.syncAllRuns, 1);
  // The status line is a known key without an action; "nonsense" is in no menu. Both must leave
  // the counter at 1.
  f.menu("status");
  f.menu("nonsense");
  // Stays empty even after "sync_all", because the fixture's onSyncAll counts its runs instead of
  // logging them.
  EXPECT_TRUE(f.log->calls.isEmpty());
  EXPECT_EQ(f.syncAllRuns, 1);
}

TEST(DesktopShell, LanguageChangeShowsInTheWholeMenu) {
  ShellFixture f;
  f.started();
  f.language = data::AppLocale::de;
  // Changing the language alone leaves the fake's menu as it was; this update rebuilds it.
  QCoro::waitFor(f.shell->updateLocalizedStatus(DesktopStatus::syncing));
  const auto de = l10n::appLocalizationsFor(data::AppLocale::de);
  // Stops the test here on a wrong size, since the indices below would otherwise reach past the
  // end. Entries 1 and 4 are the separators and have no label to check.
  ASSERT_EQ(f.tray->menu.size(), 6u);
  EXPECT_EQ(f.tray->menu[0].label, QString::fromUtf8(de.syncingStatus().data()));
  EXPECT_EQ(f.tray->menu[2].label, QString::fromUtf8(de.syncAllAction().data()));
  EXPECT_EQ(f.tray->menu[3].label, QString::fromUtf8(de.openTarnwickerAction().data()));
  EXPECT_EQ(f.tray->menu[5].label, QString::fromUtf8(de.quitTarnwickerAction().data()));
  // Guards against a German catalogue that returns the English text, which the comparisons above
  // could not notice.
  EXPECT_NE(f.tray->menu[2].label, "Sync all");
}

TEST(DesktopShell, EachStatusHasItsText) {
  const auto en = l10n::appLocalizationsFor(data::AppLocale::en);
  const std::pair<DesktopStatus, const char*> texts[] = {{DesktopStatus::noPairings, "No pairings"},
                                                         {DesktopStatus::syncing, "Syncing"},
                                                         {DesktopStatus::needsAttention, "Needs attention"},
                                                         {DesktopStatus::syncFailed, "Sync failed"},
                                                         {DesktopStatus::upToDate, "Up to date"}};
  for (auto [status, text] : texts) EXPECT_EQ(desktopStatusText(en, status), text);
  EXPECT_EQ(toString(DesktopStatus::needsAttention), "DesktopStatus.needsAttention");
}

// Calls updateLaunchAtLogin without starting the shell. With the entry off and wanted on, the one
// change is "launch.enable"; when both agree, the list of changes is empty.
TEST(DesktopShell, LaunchEntryIsTouchedOnlyWhenItDiffers) {
  struct Case {
    bool entryEnabled;
    bool wanted;
    QStringList changes;
  };
  const Case cases[] = {
      {true, true, {}}, {false, false, {}}, {false, true, {"launch.enable"}}, {true, false, {"launch.disable"}}};
  for (const auto& c : cases) {
    ShellFixture f(c.entryEnabled);
    QCoro::waitFor(f.shell->updateLaunchAtLogin(c.wanted));
    // The wrapper configures the service whether or not anything differs, so those calls are taken
    // out before comparing.
    f.log->calls.removeIf([](const QString& s) { return s.startsWith("launch.configure"); });
    EXPECT_EQ(f.log->calls, c.changes) << c.entryEnabled << c.wanted;
    EXPECT_EQ(f.launch->enabled, c.wanted);
  }
}

}  // namespace
}  // namespace tw::app
