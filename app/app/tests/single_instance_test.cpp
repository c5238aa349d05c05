// One Tarnwicker per data folder, tried with real processes: the real
// tarnwicker executable started while this process holds the folder, and a
// holder of the lock killed the hard way.
#include "app/app/single_instance.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include "app/app/startup.h"
#include "app/state/tests/support/offline_update_service.h"
#include "app/ui/tests/support/ui_test_support.h"

namespace tw::ui {
namespace {

constexpr int kProcessWaitMs = 30000;

#ifndef _WIN32

class SingleInstanceTest : public ::testing::Test {
 protected:
  SingleInstanceTest() { testing::prepareUi(); }

  // The folder the executable picks for itself under this data home.
  QString dataFolder() const { return QDir(dataHome()).filePath(QStringLiteral("Tarnwicker")); }
  QString dataHome() const { return QDir(tmp.path()).filePath(QStringLiteral("data")); }

  QProcessEnvironment childEnvironment() const {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(tmp.path()).filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
  }

  static bool waitFinished(QProcess& process) {
    return QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, kProcessWaitMs);
  }

  QTemporaryDir tmp;
};

TEST_F(SingleInstanceTest, ASecondStartShowsTheRunningWindowAndEndsWithZero) {
  SingleInstance first(dataFolder());
  ASSERT_TRUE(first.claim());
  StartupOptions options;
  options.applicationSupportDir = dataFolder();
  options.quitApplication = [] {};
  options.overrides.push_back(app::testing::offlineUpdateServiceOverride());
  Startup startup(options);
  startup.showLaunchScreen();
  int shows = 0;
  first.setOnShowRequested([&] {
    ++shows;
    startup.bringToFront();
  });
  // Closed to the tray.
  startup.window()->hide();

  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    QProcess second;
    second.setProcessEnvironment(childEnvironment());
    second.start(QStringLiteral(TW_TARNWICKER_EXE), {});
    ASSERT_TRUE(second.waitForStarted(kProcessWaitMs)) << second.errorString().toStdString();
    ASSERT_TRUE(waitFinished(second));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows == start; }, kProcessWaitMs));
    EXPECT_TRUE(startup.window()->isVisible());
    startup.window()->hide();
  }
  // The second start ended before it reached the database.
  EXPECT_FALSE(QFileInfo::exists(QDir(dataFolder()).filePath(QStringLiteral("tarnwicker.db"))));
}

TEST_F(SingleInstanceTest, ALockWhoseProcessDiedDoesNotBlockTheNextStart) {
  QDir().mkpath(dataFolder());
  const QString lock = QDir(dataFolder()).filePath(QString::fromLatin1(SingleInstance::kLockFile));
  // A process that holds the lock as a running instance does, killed below
  // without any chance to clean up.
  QProcess holder;
  holder.setProgram(QStringLiteral("/bin/sh"));
  holder.setArguments(
      {QStringLiteral("-c"), QStringLiteral("exec 9>\"$0\"; flock 9; echo held; exec sleep 600"), lock});
  holder.start();
  ASSERT_TRUE(holder.waitForStarted(kProcessWaitMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return holder.canReadLine(); }, kProcessWaitMs));
  {
    // Held: this start is the second and nobody answers it.
    SingleInstance second(dataFolder());
    EXPECT_FALSE(second.claim(100));
  }
  holder.kill();
  ASSERT_TRUE(waitFinished(holder));
  // What the dead instance left: its lock file and a socket file.
  ASSERT_TRUE(QFileInfo::exists(lock));
  {
    QFile stale(SingleInstance::socketNameFor(dataFolder()));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  }
  SingleInstance next(dataFolder());
  EXPECT_TRUE(next.claim());
  int shows = 0;
  next.setOnShowRequested([&] { ++shows; });
  // It listens in place of the stale socket: a later start reaches it.
  QProcess later;
  later.setProcessEnvironment(childEnvironment());
  later.start(QStringLiteral(TW_TARNWICKER_EXE), {});
  ASSERT_TRUE(waitFinished(later));
  EXPECT_EQ(later.exitCode(), 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return shows == 1; }, kProcessWaitMs));
}

TEST_F(SingleInstanceTest, TwoHoldersInOneProcessAreRefusedToo) {
  SingleInstance one(dataFolder());
  ASSERT_TRUE(one.claim());
  int shows = 0;
  one.setOnShowRequested([&] { ++shows; });
  SingleInstance two(dataFolder());
  EXPECT_FALSE(two.claim());
  EXPECT_TRUE(QTest::qWaitFor([&] { return shows == 1; }, kProcessWaitMs));
}

// A data folder too deep for a socket address in it still gets one.
TEST(SingleInstanceSocket, ADeepFolderGetsAShortNameOfItsOwn) {
  const QString shallow = QStringLiteral("/home/u/.local/share/Tarnwicker");
  EXPECT_EQ(SingleInstance::socketNameFor(shallow), shallow + QStringLiteral("/tarnwicker.socket"));
  const QString deep = QStringLiteral("/home/u/") + QString(120, QLatin1Char('d'));
  const QString name = SingleInstance::socketNameFor(deep);
  EXPECT_LE(QFile::encodeName(name).size(), 100);
  EXPECT_NE(name, SingleInstance::socketNameFor(deep + QStringLiteral("x")));
  EXPECT_EQ(name, SingleInstance::socketNameFor(deep));
}

#endif

}  // namespace
}  // namespace tw::ui
