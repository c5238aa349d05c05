// The Qt window and tray wrappers with real widgets, offscreen, and the
// shell over them.
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>
#include <QAction>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include "app/l10n/app_localizations.h"
#include "app/services/desktop_shell/desktop_shell.h"
#include "app/ui/desktop_shell/qt_tray_manager.h"
#include "app/ui/desktop_shell/qt_window_manager.h"
#include "app/state/tests/support/qt_wait.h"

namespace tw::ui {
namespace {

// Flattens a menu into one string per entry, so that order, key, label and enabled state are
// compared together: "quit|Quit Tarnwicker|on" for an action, "---" for a separator.
QStringList menuTexts(QMenu* menu) {
  QStringList out;
  for (QAction* a : menu->actions())
    out << (a->isSeparator() ? QString("---")
                             : QString("%1|%2|%3").arg(a->objectName(), a->text(), a->isEnabled() ? "on" : "off"));
  return out;
}

TEST(QtWindowManager, CloseButtonBecomesACloseRequest) {
  QWidget window;
  // Starts maximised so that the check after start() shows that this state was left.
  window.setWindowState(Qt::WindowMaximized);
  int requests = 0, quits = 0;
  QtWindowManager manager(&window, [&] { ++quits; });
  QCoro::waitFor(manager.start([&]() -> QCoro::Task<void> {
    ++requests;
    co_return;
  }));
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.size(), QSize(1080, 700));
  EXPECT_EQ(window.minimumSize(), QSize(860, 560));
  EXPECT_FALSE(window.isMaximized());

  // The filter ignores the event, so close() reports false. The handler runs from a queued call,
  // which is why the count is waited for and not read at once.
  EXPECT_FALSE(window.close());
  EXPECT_TRUE(window.isVisible());
  TW_WAIT_EQ(requests, 1);
  QCoro::waitFor(manager.close());
  TW_WAIT_EQ(requests, 2);

  QCoro::waitFor(manager.hide());
  EXPECT_FALSE(window.isVisible());
  QCoro::waitFor(manager.show());
  EXPECT_TRUE(window.isVisible());

  QCoro::waitFor(manager.destroy());
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(quits, 1);
  // Still 2: the close made by destroy() went through without raising a request.
  EXPECT_EQ(requests, 2);
}

// A real DesktopShell over the two Qt wrappers, with counters in place of quitting and syncing.
// The window is declared before the shell, so it is destroyed after it and outlives the window
// wrapper. `tray` is a plain pointer to the object whose ownership passes to the shell.
struct QtShell {
  QWidget window;
  data::AppLocale language = data::AppLocale::en;
  bool closeToTray = true;
  int quits = 0, syncs = 0;
  QtTrayManager* tray;
  std::unique_ptr<app::DesktopShell> shell;

  explicit QtShell(QIcon icon = QIcon()) {
    // Reads `language` at the time of the call, so a test can change the field and see it in the
    // next menu that is built.
    auto l10n = [this] { return l10n::appLocalizationsFor(language); };
    auto t = std::make_unique<QtTrayManager>(l10n, std::move(icon));
    tray = t.get();
    struct NoEntry : app::LaunchAtStartupService {
      void configure(const QString&, const QString&) override {}
      QCoro::Task<bool> isEnabled() override { co_return false; }
      QCoro::Task<void> enable() override { co_return; }
      QCoro::Task<void> disable() override { co_return; }
    };
    app::DesktopShell::Parts parts;
    parts.window = std::make_unique<QtWindowManager>(&window, [this] { ++quits; });
    parts.tray = std::move(t);
    parts.launchAtStartup = std::make_unique<app::LaunchAtStartupPluginApi>(std::make_unique<NoEntry>());
    parts.onSyncAll = [this]() -> QCoro::Task<void> {
      ++syncs;
      co_return;
    };
    parts.closeToTray = [this] { return closeToTray; };
    parts.launchAtLogin = [] { return false; };
    parts.appName = "Tarnwicker";
    parts.executablePath = "/opt/tarnwicker/tarnwicker";
    parts.localizations = l10n;
    parts.startNotifications = [](QString, std::function<void()>) -> QCoro::Task<void> { co_return; };
    shell = std::make_unique<app::DesktopShell>(std::move(parts));
    // The tests use the menu straight after construction, so start() has to be finished here.
    QCoro::waitFor(shell->start());
  }
  // Finds an action by the key that updateStatus() sets as its object name. Look it up again after
  // a status change, since the whole menu is replaced then.
  QAction* action(const char* key) { return tray->menu()->findChild<QAction*>(key); }
};

TEST(QtTrayManager, MenuHasSixEntriesAndFollowsTheLanguage) {
  QtShell s;
  EXPECT_EQ(s.tray->icon().toolTip(), "Tarnwicker");
  EXPECT_EQ(menuTexts(s.tray->menu()), (QStringList{"status|Up to date|off", "---", "sync_all|Sync all|on",
                                                    "open|Open Tarnwicker|on", "---", "quit|Quit Tarnwicker|on"}));
  s.language = data::AppLocale::fr;
  // Changing the language field alone leaves the menu as it was; the status update is what
  // rebuilds it.
  QCoro::waitFor(s.shell->updateLocalizedStatus(app::DesktopStatus::syncFailed));
  const auto fr = l10n::appLocalizationsFor(data::AppLocale::fr);
  auto q = [](std::string_view t) { return QString::fromUtf8(t.data(), qsizetype(t.size())); };
  EXPECT_EQ(menuTexts(s.tray->menu()),
            (QStringList{"status|" + q(fr.syncFailedTitle()) + "|off", "---",
                         "sync_all|" + q(fr.syncAllAction()) + "|on", "open|" + q(fr.openTarnwickerAction()) + "|on",
                         "---", "quit|" + q(fr.quitTarnwickerAction()) + "|on"}));
  // The system icon must hold the rebuilt menu, not the one that is about to be deleted.
  EXPECT_EQ(s.tray->icon().contextMenu(), s.tray->menu());
}

TEST(QtTrayManager, EntriesReachTheShell) {
  QtShell s;
  // Runs the path of a real click: the action's signal, the tray's menu handler, then the shell's
  // sync callback.
  s.action("sync_all")->trigger();
  TW_WAIT_EQ(s.syncs, 1);

  // Close to tray (when the platform has a tray), then open again.
  s.window.close();
  if (s.tray->isAvailable()) {
    TW_WAIT(!s.window.isVisible());
    s.action("open")->trigger();
    TW_WAIT(s.window.isVisible());
    EXPECT_EQ(s.quits, 0);
  } else {
    // This desktop has no tray: closing ended the application instead.
    TW_WAIT_EQ(s.quits, 1);
  }
}

TEST(QtTrayManager, QuitEndsTheApplication) {
  QtShell s;
  s.action("quit")->trigger();
  TW_WAIT_EQ(s.quits, 1);
  // Quitting closes the window even though closeToTray is on.
  EXPECT_FALSE(s.window.isVisible());
  EXPECT_TRUE(s.shell->isQuitting());
}

TEST(QtTrayManager, LeftClickOpensTheMenu) {
  QtShell s;
  // The click is simulated by emitting the icon's own signal, which runs the connection made in
  // QtTrayManager::start().
  emit s.tray->icon().activated(QSystemTrayIcon::Trigger);
  TW_WAIT(s.tray->menu()->isVisible());
  // Closes the popup so that it is not left open when the shell goes.
  s.tray->menu()->hide();
}

}  // namespace
}  // namespace tw::ui
