// The launch screen in both themes and in a small window; its pictures go
// to <build>/screenshots/launch.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include "app/ui/launch_screen/launch_screen.h"
#include "app/ui/tests/support/ui_test_support.h"
#include "app/ui/theme/theme.h"

namespace tw::ui {
namespace {

TEST(LaunchScreen, OutlinesKeepTheirColoursAndTheRestFollowsTheTheme) {
  for (Brightness b : {Brightness::light, Brightness::dark}) {
    auto window = testing::makeWindow({800, 700}, b);
    auto* l = new QVBoxLayout(window.get());
    l->setContentsMargins(0, 0, 0, 0);
    auto* screen = new LaunchScreen("1.4.2");
    l->addWidget(screen);
    window->layout()->activate();
    QApplication::processEvents();
    const QImage img = screen->grab().toImage();
    const NativeColors& c = NativeColors::forBrightness(b);
    EXPECT_EQ(testing::pixelAt(img, 5, 5), c.canvas);
    // Outer square (600) left edge at x = 100, cross through the centre.
    EXPECT_EQ(testing::pixelAt(img, 100, 200), QColor(0x23, 0x23, 0x25));
    EXPECT_EQ(testing::pixelAt(img, 10, 350), QColor(0x23, 0x23, 0x25));
    EXPECT_EQ(testing::pixelAt(img, 400, 30), QColor(0x23, 0x23, 0x25));
    EXPECT_EQ(testing::pixelAt(img, 400 - 212, 200), QColor(0x26, 0x26, 0x2A));
    // The middle block covers the cross.
    EXPECT_EQ(testing::pixelAt(img, 400 - 100, 350), c.canvas);
    testing::saveShot(screen, "launch", QString("launch-%1").arg(testing::brightnessName(b)));
  }
}

TEST(LaunchScreen, SmallWindowClipsTheOutlinesAndKeepsTheNameCentred) {
  auto window = testing::makeWindow({390, 500}, Brightness::dark);
  auto* l = new QVBoxLayout(window.get());
  l->setContentsMargins(0, 0, 0, 0);
  auto* screen = new LaunchScreen();
  l->addWidget(screen);
  window->layout()->activate();
  QApplication::processEvents();
  const QImage img = screen->grab().toImage();
  // The logo is drawn in the accent colour at the centre column.
  bool accentFound = false;
  for (int y = 180; y < 250 && !accentFound; ++y) {
    for (int x = 172; x < 218 && !accentFound; ++x) {
      accentFound = testing::pixelAt(img, x, y) == NativeColors::dark().accent;
    }
  }
  EXPECT_TRUE(accentFound);
  // No version: the strip above the bottom edge is plain canvas but for
  // the vertical line of the cross.
  for (int x = 150; x < 240; ++x) {
    if (x != 195) {
      EXPECT_EQ(testing::pixelAt(img, x, 500 - 60), NativeColors::dark().canvas);
    }
  }
  EXPECT_EQ(testing::pixelAt(img, 195, 500 - 60), QColor(0x23, 0x23, 0x25));
  testing::saveShot(screen, "launch", "launch-small-dark-no-version");
}

TEST(LaunchScreen, LaunchAppIsTitledAndShowsOnlyTheScreen) {
  testing::prepareUi();
  LaunchApp app(QStringLiteral("1.4.2"));
  app.resize(900, 640);
  app.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
  EXPECT_EQ(app.windowTitle(), "Tarnwicker");
  EXPECT_EQ(app.screen()->version(), "1.4.2");
  EXPECT_EQ(app.screen()->size(), app.size());
  EXPECT_EQ(NativeColors::brightnessOf(app.screen()), platformBrightness());
  testing::saveShot(&app, "launch", "launch-app");
}

}  // namespace
}  // namespace tw::ui
