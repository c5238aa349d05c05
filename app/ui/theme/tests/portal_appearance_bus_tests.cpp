// The desktop's brightness from the freedesktop settings portal: a portal of
// our own on a private session bus (the binary runs inside
// run_on_private_bus.sh and skips itself without that bus) answers the
// start-up question, newer and older forms, and changes its value while the
// application runs.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "app/state/tests/support/qt_wait.h"
#include "app/ui/theme/platform_appearance.h"
#include "app/ui/theme/tests/fake_settings_portal.h"

namespace tw::ui {
namespace {

class PortalOnBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qEnvironmentVariableIsSet("TW_PRIVATE_SESSION_BUS")) {
      GTEST_SKIP() << "needs the private session bus of run_on_private_bus.sh";
    }
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
  }

  std::unique_ptr<PortalAppearance> appearance(Brightness fallback = Brightness::light) {
    return std::make_unique<PortalAppearance>(QDBusConnection::sessionBus(), fallback);
  }
};

const char* name(Brightness b) {
  return b == Brightness::dark ? "dark" : "light";
}

TEST_F(PortalOnBus, TheStartUpAnswerIsTheDesktopsPreferenceInNewerAndOlderPortals) {
  struct Case {
    uint colorScheme;
    bool hasReadOne;
    Brightness fallback;
    Brightness expected;
  };
  const Case cases[] = {
      // A palette that reads light on a desktop that prefers dark: the
      // preference wins.
      {1, true, Brightness::light, Brightness::dark},
      {1, false, Brightness::light, Brightness::dark},
      {2, true, Brightness::dark, Brightness::light},
      {2, false, Brightness::dark, Brightness::light},
      // No preference: the palette decides.
      {0, true, Brightness::light, Brightness::light},
      {0, true, Brightness::dark, Brightness::dark},
      {0, false, Brightness::dark, Brightness::dark},
      // A value the portal does not define reads as none.
      {7, true, Brightness::light, Brightness::light},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "color-scheme " << c.colorScheme
                                      << (c.hasReadOne ? ", ReadOne" : ", Read only") << ", palette "
                                      << name(c.fallback));
    testing::FakeSettingsPortal portal(c.colorScheme, c.hasReadOne);
    ASSERT_TRUE(portal.start());
    auto a = appearance(c.fallback);
    a->readNow(5000);
    EXPECT_EQ(a->brightness(), c.expected);
    // Newer portals answer the first question; older ones the second.
    EXPECT_EQ(portal.reads(), c.hasReadOne ? 1 : 2);
  }
}

TEST_F(PortalOnBus, WithoutAPortalThePaletteDecides) {
  for (Brightness fallback : {Brightness::light, Brightness::dark}) {
    auto a = appearance(fallback);
    a->readNow(5000);
    EXPECT_EQ(a->brightness(), fallback);
    EXPECT_FALSE(a->portalPreference().has_value());
    // The bus answers at once that nobody owns the name.
    QSignalSpy changes(a.get(), &PlatformAppearance::brightnessChanged);
    a->read();
    TW_WAIT(a->findChildren<QObject*>().isEmpty());
    EXPECT_EQ(a->brightness(), fallback);
    EXPECT_EQ(changes.count(), 0);
  }
}

TEST_F(PortalOnBus, AnAnswerAskedWithoutWaitingArrivesAsAChange) {
  for (bool hasReadOne : {true, false}) {
    SCOPED_TRACE(hasReadOne ? "ReadOne" : "Read only");
    testing::FakeSettingsPortal portal(1, hasReadOne);
    ASSERT_TRUE(portal.start());
    auto a = appearance(Brightness::light);
    QSignalSpy changes(a.get(), &PlatformAppearance::brightnessChanged);
    a->read();
    TW_WAIT(changes.count() == 1);
    EXPECT_EQ(a->brightness(), Brightness::dark);
    EXPECT_EQ(changes.at(0).at(0).value<Brightness>(), Brightness::dark);
  }
}

TEST_F(PortalOnBus, ChangesOfTheDesktopAreFollowedWhileRunning) {
  testing::FakeSettingsPortal portal(2);
  ASSERT_TRUE(portal.start());
  auto a = appearance(Brightness::light);
  a->readNow(5000);
  ASSERT_EQ(a->brightness(), Brightness::light);
  QSignalSpy changes(a.get(), &PlatformAppearance::brightnessChanged);

  portal.change(1);
  TW_WAIT(changes.count() == 1);
  EXPECT_EQ(a->brightness(), Brightness::dark);

  // Other settings, and the same key in another namespace, are not ours;
  // the change after them shows they were all delivered before it.
  portal.emitChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), 2);
  portal.emitChanged(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"), 2);
  portal.change(2);
  TW_WAIT(changes.count() == 2);
  EXPECT_EQ(a->brightness(), Brightness::light);

  // Dark, then no preference: the light palette again.
  portal.change(1);
  TW_WAIT(changes.count() == 3);
  portal.change(0);
  TW_WAIT(changes.count() == 4);
  EXPECT_EQ(a->brightness(), Brightness::light);
  EXPECT_FALSE(a->portalPreference().has_value());
}

}  // namespace
}  // namespace tw::ui
