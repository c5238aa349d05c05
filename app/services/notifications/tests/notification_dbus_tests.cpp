// The notification service with the freedesktop notifier against a fake
// notification server of our own on a private session bus; the test binary
// runs inside run_on_private_bus.sh, and skips itself without that bus.
#include <gtest/gtest.h>
#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QTest>

#include <functional>
#include <memory>
#include <string>

#include "app/l10n/app_localizations.h"
#include "app/services/notifications/desktop_notification_service.h"
#include "app/services/notifications/freedesktop_notifier.h"
#include "app/services/notifications/tests/fake_notification_server.h"
#include "app/state/tests/support/run_task.h"
#include "core/errors.h"

namespace tw::app {
namespace {

// An upper bound, not a delay: qWaitFor returns as soon as its condition holds, so only a signal
// that never arrives costs the full five seconds.
constexpr int kSignalWaitMs = 5000;

// Joins the real service and the freedesktop notifier to the session bus. Both read the language,
// and the service the switch, through lambdas over the fixture's members, so a test changes them
// between two notifications without building anything anew.
class NotificationServiceOnBus : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test reaches the service_ that
    // is still null here.
    if (!qEnvironmentVariableIsSet("TW_PRIVATE_SESSION_BUS")) {
      GTEST_SKIP() << "needs the private session bus of run_on_private_bus.sh";
    }
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    auto notifier = std::make_unique<FreedesktopNotifier>(QDBusConnection::sessionBus(),
                                                          [this] { return l10n::appLocalizationsFor(locale); });
    // The raw pointer is taken before the move below empties the unique_ptr. It stays valid
    // because service_ owns the notifier until the fixture ends.
    notifier_ = notifier.get();
    service_ = std::make_unique<DesktopNotificationService>(
        std::move(notifier), [this] { return enabled; }, [this] { return l10n::appLocalizationsFor(locale); });
  }

  // Left to each test instead of SetUp: the fake server has to own its bus name first, and one
  // test checks what happens before the start.
  void start() {
    testing::runTask(service_->start(QStringLiteral("Tarnwicker"), [this] { ++clicks; }));
  }

  bool enabled = true;
  data::AppLocale locale = data::AppLocale::en;
  int clicks = 0;
  // Borrowed from service_, to read the last identifier the notifier gave out.
  FreedesktopNotifier* notifier_ = nullptr;
  // Declared last and so destroyed first, while the members its lambdas read still exist.
  std::unique_ptr<DesktopNotificationService> service_;
};

TEST_F(NotificationServiceOnBus, EachOutcomeInEnglishAndGerman) {
  // The server lives inside the test, so its destructor gives the bus name back at the end and the
  // next test can take it.
  testing::FakeNotificationServer server;
  ASSERT_TRUE(server.start());
  start();
  using Show = std::function<QCoro::Task<>(DesktopNotificationService&)>;
  struct Case {
    data::AppLocale locale;
    Show show;
    const char* title;
    const char* body;
  };
  // Counts 1 and 3 reach the two plural forms: "1 file" and "3 files", "1 Datei" and "3 Dateien".
  const Show completedOne = [](auto& s) { return s.showCompleted("Docs", 1); };
  const Show completedThree = [](auto& s) { return s.showCompleted("Docs", 3); };
  const Show attention = [](auto& s) { return s.showNeedsAttention("Docs"); };
  // The "Bad state: " prefix is dropped and the rest is a known message, so the German body has
  // its translation.
  const Show unreachable = [](auto& s) { return s.showSyncFailure("Docs", "Bad state: Folder unreachable"); };
  // Here the whole text gives way to "Remote unreachable"; the detail "refused" does not reach the
  // user.
  const Show remote = [](auto& s) { return s.showSyncFailure("Docs", "Exception: SocketException: refused"); };
  // A text without a translation appears as it is, in the German body too.
  const Show plain = [](auto& s) { return s.showSyncFailure("Docs", "Disk full"); };
  const Case cases[] = {
      {data::AppLocale::en, completedOne, "Sync completed", "Docs transferred 1 file."},
      {data::AppLocale::en, completedThree, "Sync completed", "Docs transferred 3 files."},
      {data::AppLocale::en, attention, "Sync needs attention", "Docs needs your review."},
      {data::AppLocale::en, unreachable, "Sync failed", "Docs: Folder unreachable"},
      {data::AppLocale::en, remote, "Sync failed", "Docs: Remote unreachable"},
      {data::AppLocale::en, plain, "Sync failed", "Docs: Disk full"},
      {data::AppLocale::de, completedOne, "Synchronisierung abgeschlossen", "Docs hat 1 Datei übertragen."},
      {data::AppLocale::de, completedThree, "Synchronisierung abgeschlossen", "Docs hat 3 Dateien übertragen."},
      {data::AppLocale::de, attention, "Synchronisierung erfordert Aufmerksamkeit",
       "Docs muss von dir geprüft werden."},
      {data::AppLocale::de, unreachable, "Synchronisierung fehlgeschlagen", "Docs: Ordner nicht erreichbar"},
      {data::AppLocale::de, remote, "Synchronisierung fehlgeschlagen", "Docs: Entfernter Speicher nicht erreichbar"},
      {data::AppLocale::de, plain, "Synchronisierung fehlgeschlagen", "Docs: Disk full"},
  };
  std::size_t expectedCalls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The language is read at each notification, so it may change between
    // two of them.
    locale = c.locale;
    testing::runTask(c.show(*service_));
    // Exactly one Notify for each outcome. The fatal form also stops the test before back() could
    // read an empty list.
    ASSERT_EQ(server.calls().size(), ++expectedCalls);
    const auto& call = server.calls().back();
    EXPECT_EQ(call.summary, QString::fromUtf8(c.title));
    EXPECT_EQ(call.body, QString::fromUtf8(c.body));
    EXPECT_EQ(call.appName, QStringLiteral("Tarnwicker"));
    // Zero asks the server for a new notification instead of replacing one, and the -1 below
    // leaves the display time to the server.
    EXPECT_EQ(call.replacesId, 0u);
    EXPECT_EQ(call.expireTimeout, -1);
    const QString open = c.locale == data::AppLocale::de ? QStringLiteral("Öffnen") : QStringLiteral("Open");
    // Actions come as pairs of key and label. The key "default" stands for a click on the
    // notification itself and must stay the same in both languages; only the label is translated.
    EXPECT_EQ(call.actions, (QStringList{QStringLiteral("default"), open}));
  }
  // The notifier counts for itself, 1 to 12 for the twelve cases, while the fake server's
  // identifiers start at 7001. Mixing up the two would show here.
  EXPECT_EQ(notifier_->lastId(), static_cast<std::int32_t>(std::size(cases)));
}

// Error texts carry file names that the remote side chooses. A server that
// reads markup in the body gets them escaped, so no name turns into
// formatting, a link or an image; one that shows plain text gets them as
// they are.
TEST_F(NotificationServiceOnBus, TheBodyIsEscapedForAServerThatReadsMarkup) {
  testing::FakeNotificationServer server;
  ASSERT_TRUE(server.start());
  start();
  // Holds all five characters that need escaping: both angle brackets, the ampersand, and both
  // kinds of quote.
  const std::string error = "Cannot write '<b>x</b> & <a href=\"http://e.test\">y</a> <img src=\"f.png\"/>'";
  struct Case {
    const char* name;
    QStringList capabilities;
    const char* body;
  };
  // The second case expects the same text as the first: a server that also offers links and images
  // loosens nothing. The third lacks "body-markup", so escaping there would put visible entities
  // such as &lt; before the user.
  const Case cases[] = {
      {"markup",
       {"actions", "body", "body-markup"},
       "Docs: Cannot write &apos;&lt;b&gt;x&lt;/b&gt; &amp; &lt;a href=&quot;http://e.test&quot;&gt;y&lt;/a&gt; "
       "&lt;img src=&quot;f.png&quot;/&gt;&apos;"},
      {"markup with links and images",
       {"body", "body-markup", "body-hyperlinks", "body-images"},
       "Docs: Cannot write &apos;&lt;b&gt;x&lt;/b&gt; &amp; &lt;a href=&quot;http://e.test&quot;&gt;y&lt;/a&gt; "
       "&lt;img src=&quot;f.png&quot;/&gt;&apos;"},
      {"plain text",
       {"actions", "body"},
       "Docs: Cannot write '<b>x</b> & <a href=\"http://e.test\">y</a> <img src=\"f.png\"/>'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Changed on a service that is already running, so the cases pass only if the notifier goes by
    // the server's present answer and not by one kept from the start or from an earlier
    // notification.
    server.setCapabilities(c.capabilities);
    testing::runTask(service_->showSyncFailure("Docs", error));
    ASSERT_FALSE(server.calls().empty());
    EXPECT_EQ(server.calls().back().body.toStdString(), c.body);
    EXPECT_EQ(server.calls().back().summary, QStringLiteral("Sync failed"));
  }
}

TEST_F(NotificationServiceOnBus, SwitchedOffOrNotStartedShowsNothing) {
  testing::FakeNotificationServer server;
  ASSERT_TRUE(server.start());
  // Before start: nothing, and nothing kept for later.
  testing::runTask(service_->showCompleted("Docs", 2));
  start();
  enabled = false;
  testing::runTask(service_->showCompleted("Docs", 2));
  testing::runTask(service_->showNeedsAttention("Docs"));
  testing::runTask(service_->showSyncFailure("Docs", "Disk full"));
  EXPECT_TRUE(server.calls().empty());
  // Suppressed notifications use up no identifier. The four calls so far leave the count at 0, so
  // the first one shown below gets 1, not 5.
  EXPECT_EQ(notifier_->lastId(), 0);

  // Switched back on: the next notification is shown, as the first.
  enabled = true;
  testing::runTask(service_->showSyncFailure("Docs", "Disk full"));
  ASSERT_EQ(server.calls().size(), 1u);
  EXPECT_EQ(server.calls()[0].body, QStringLiteral("Docs: Disk full"));
  EXPECT_EQ(notifier_->lastId(), 1);
  testing::runTask(service_->showNeedsAttention("Docs"));
  EXPECT_EQ(notifier_->lastId(), 2);
}

TEST_F(NotificationServiceOnBus, AClickOnOneOfOurNotificationsOpensTheWindow) {
  testing::FakeNotificationServer server;
  ASSERT_TRUE(server.start());
  start();
  testing::runTask(service_->showCompleted("Docs", 1));
  testing::runTask(service_->showCompleted("Photos", 4));
  ASSERT_EQ(server.calls().size(), 2u);
  // The identifiers the server answered with, 7001 and 7002 here. Signals carry these, not the
  // notifier's own 1 and 2, so the notifier has to remember the server's answers to know a click
  // as its own.
  const uint first = server.calls()[0].serverId;
  const uint second = server.calls()[1].serverId;

  // Another application's notification clicked: nothing. Signals from one
  // sender arrive in order, so the click that follows shows it was seen.
  server.emitActionInvoked(first + 1000, QStringLiteral("default"));
  server.emitActionInvoked(first, QStringLiteral("default"));
  // Waiting runs the event loop, without which the signals would not be delivered to the notifier.
  ASSERT_TRUE(QTest::qWaitFor([this] { return clicks > 0; }, kSignalWaitMs));
  // Exactly 1: the foreign click on 8001 was sent earlier and has been passed over by now, not
  // merely delayed.
  EXPECT_EQ(clicks, 1);

  // A closed notification no longer counts as ours; an open one still does.
  server.emitNotificationClosed(first, 2);
  // The click on the closed notification goes out before the one on the open notification. Once
  // the second has counted, the first has been handled as well, and a total of 2 instead of 3
  // shows it was ignored.
  server.emitActionInvoked(first, QStringLiteral("default"));
  server.emitActionInvoked(second, QStringLiteral("default"));
  ASSERT_TRUE(QTest::qWaitFor([this] { return clicks > 1; }, kSignalWaitMs));
  EXPECT_EQ(clicks, 2);
}

TEST_F(NotificationServiceOnBus, NoNotificationServiceOnTheBusIsNoFailure) {
  start();
  EXPECT_NO_THROW(testing::runTask(service_->showCompleted("Docs", 3)));
  EXPECT_NO_THROW(testing::runTask(service_->showSyncFailure("Docs", "Disk full")));
  // The identifier advances for each attempt, even though no server was there to show anything.
  EXPECT_EQ(notifier_->lastId(), 2);
  EXPECT_EQ(clicks, 0);
}

TEST_F(NotificationServiceOnBus, AnyOtherFailureOfTheServiceReachesTheCaller) {
  testing::FakeNotificationServer server;
  ASSERT_TRUE(server.start());
  start();
  // The fake server uses this error for one Notify only and then clears it, so the call after the
  // refused one succeeds.
  server.failNextWith(QStringLiteral("org.freedesktop.Notifications.Error.Refused"));
  // The D-Bus error reply comes out of the awaited task as a StateError, unlike the absent service
  // in the test above, which is passed over in silence.
  EXPECT_THROW(testing::runTask(service_->showCompleted("Docs", 3)), StateError);
  // Nothing is retried; the next notification goes through.
  testing::runTask(service_->showCompleted("Docs", 3));
  // The fake server does not record a refused call, so the one entry is the second notification. A
  // retry of the first would have been accepted and recorded, making two.
  EXPECT_EQ(server.calls().size(), 1u);
}

TEST(NotificationIds, CountUpAndWrapAtTheLargestSignedInteger) {
  EXPECT_EQ(nextNotificationId(0), 1);
  EXPECT_EQ(nextNotificationId(1), 2);
  EXPECT_EQ(nextNotificationId(2147483645), 2147483646);
  // 2147483646 + 1 is 2147483647, which leaves 0 modulo itself. The addition is done in 64 bits,
  // so it cannot overflow.
  EXPECT_EQ(nextNotificationId(2147483646), 0);
}

}  // namespace
}  // namespace tw::app
