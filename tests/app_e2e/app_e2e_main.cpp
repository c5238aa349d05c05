// Test main of the application end-to-end tests: the application object set
// up as the tarnwicker executable sets it up, and the fake notification
// server on the session bus before the first start.
#include <QApplication>
#include <gtest/gtest.h>

#include "tests/app_e2e/app_e2e_fixture.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tarnwicker"));
  QApplication::setApplicationVersion(QStringLiteral("0.1.0"));
  QApplication::setDesktopFileName(QStringLiteral("tarnwicker"));
  QApplication::setQuitOnLastWindowClosed(false);
  tw::app::testing::FakeNotificationServer notifications;
  if (qEnvironmentVariableIsSet("TW_SECRET_SERVICE") && notifications.start())
    tw::app_e2e::setNotificationServer(&notifications);
  ::testing::InitGoogleTest(&argc, argv);
  const int code = RUN_ALL_TESTS();
  tw::app_e2e::setNotificationServer(nullptr);
  return code;
}
