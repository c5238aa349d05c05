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

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include "app/app/startup.h"
#include "app/l10n/app_localizations.h"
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
  ASSERT_EQ(first.claim(), SingleInstance::Claim::first);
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
    EXPECT_EQ(second.claim(100), SingleInstance::Claim::another);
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
  EXPECT_EQ(next.claim(), SingleInstance::Claim::first);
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
  ASSERT_EQ(one.claim(), SingleInstance::Claim::first);
  int shows = 0;
  one.setOnShowRequested([&] { ++shows; });
  SingleInstance two(dataFolder());
  EXPECT_EQ(two.claim(), SingleInstance::Claim::another);
  EXPECT_TRUE(QTest::qWaitFor([&] { return shows == 1; }, kProcessWaitMs));
}

// Root may open any file. For the checks of what this user may open, the
// thread's file-system identity is that of nobody while this lives; the
// process's user, which both ends of the socket see, stays.
class FilesAsNobody {
 public:
  static constexpr uid_t kNobody = 65534;
  FilesAsNobody() : root_(::geteuid() == 0) {
    if (!root_) return;
    ::setfsuid(kNobody);
    ok_ = ::setfsuid(static_cast<uid_t>(-1)) == kNobody;
  }
  ~FilesAsNobody() {
    if (root_) ::setfsuid(0);
  }
  FilesAsNobody(const FilesAsNobody&) = delete;
  FilesAsNobody& operator=(const FilesAsNobody&) = delete;
  bool ok() const { return !root_ || ok_; }
  // Whose the files of "this user" are: nobody's under root.
  static uid_t user() { return ::geteuid() == 0 ? kNobody : ::geteuid(); }

 private:
  bool root_;
  bool ok_ = false;
};

void own(const QString& path, uid_t user, mode_t mode) {
  const QByteArray native = QFile::encodeName(path);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(native.constData(), user, user), 0) << std::strerror(errno);
  }
  ASSERT_EQ(::chmod(native.constData(), mode), 0) << std::strerror(errno);
}

// flock needs no write access: a lock file this user may only read stops a
// second start as well as any, and one it cannot even open is said so,
// with nothing started beside a running instance.
TEST_F(SingleInstanceTest, ALockFileThisUserMayOnlyReadStillStopsASecondStart) {
  using Claim = SingleInstance::Claim;
  const struct {
    const char* name;
    mode_t mode;
    bool anotherUsers;  // the lock file belongs to another user (root only)
    Claim claims;
  } cases[] = {
      {"read-only lock file", 0400, false, Claim::another},
      {"another user's lock file all may read", 0644, true, Claim::another},
      {"lock file this user may not read", 0000, false, Claim::unknown},
  };
  own(tmp.path(), ::geteuid(), 0755);
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.anotherUsers && ::geteuid() != 0) continue;
    const QString folder = QDir(tmp.path()).filePath(QStringLiteral("lock%1/Tarnwicker").arg(index++));
    ASSERT_TRUE(QDir().mkpath(folder));
    own(QFileInfo(folder).path(), ::geteuid(), 0755);
    own(folder, FilesAsNobody::user(), 0700);
    const QString lock = QDir(folder).filePath(QString::fromLatin1(SingleInstance::kLockFile));
    {
      QFile made(lock);
      ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    }
    own(lock, c.anotherUsers ? 0 : FilesAsNobody::user(), c.mode);

    FilesAsNobody nobody;
    ASSERT_TRUE(nobody.ok());
    SingleInstance first(folder);
    int shows = 0;
    first.setOnShowRequested([&] { ++shows; });
    SingleInstance second(folder);
    if (c.claims == Claim::another) {
      ASSERT_EQ(first.claim(), Claim::first);
      EXPECT_EQ(second.claim(), Claim::another);
      EXPECT_TRUE(QTest::qWaitFor([&] { return shows == 1; }, kProcessWaitMs));
    } else {
      EXPECT_EQ(first.claim(), Claim::unknown);
      EXPECT_EQ(second.claim(), Claim::unknown);
      EXPECT_TRUE(second.refusal().contains(lock)) << second.refusal().toStdString();
      EXPECT_TRUE(second.refusal().contains(QString::fromLocal8Bit(std::strerror(EACCES))))
          << second.refusal().toStdString();
    }
  }
}

// The real executable where it cannot take the lock: it tells why and ends
// with 1 before it opens anything, instead of running blindly.
TEST_F(SingleInstanceTest, AStartThatCannotTakeTheLockSaysSoAndEnds) {
  const bool root = ::geteuid() == 0;
  own(tmp.path(), ::geteuid(), 0755);
  ASSERT_TRUE(QDir().mkpath(dataFolder()));
  own(dataHome(), ::geteuid(), 0755);
  own(dataFolder(), ::geteuid(), 0755);
  const QString lock = QDir(dataFolder()).filePath(QString::fromLatin1(SingleInstance::kLockFile));
  {
    QFile made(lock);
    ASSERT_TRUE(made.open(QIODevice::WriteOnly));
  }
  // Under root the start runs as nobody, who may not read a lock of root's.
  own(lock, ::geteuid(), root ? 0600 : 0000);
  if (root) {
    FilesAsNobody nobody;
    if (::faccessat(AT_FDCWD, TW_TARNWICKER_EXE, X_OK, AT_EACCESS) != 0)
      GTEST_SKIP() << "nobody cannot reach " << TW_TARNWICKER_EXE;
  }
  QProcess start;
  start.setProcessEnvironment(childEnvironment());
  if (root) {
    start.setChildProcessModifier([] {
      if (::setgroups(0, nullptr) != 0 || ::setgid(FilesAsNobody::kNobody) != 0 ||
          ::setuid(FilesAsNobody::kNobody) != 0)
        ::_exit(125);
    });
  }
  start.start(QStringLiteral(TW_TARNWICKER_EXE), {});
  ASSERT_TRUE(start.waitForStarted(kProcessWaitMs)) << start.errorString().toStdString();
  ASSERT_TRUE(waitFinished(start));
  const std::string errors = start.readAllStandardError().toStdString();
  EXPECT_EQ(start.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(start.exitCode(), 1) << errors;
  const std::string told =
      l10n::appLocalizationsFor(data::AppLocale::system).instanceLockError(lock.toStdString(), std::strerror(EACCES));
  EXPECT_NE(errors.find(told), std::string::npos) << errors;
  EXPECT_FALSE(QFileInfo::exists(QDir(dataFolder()).filePath(QStringLiteral("tarnwicker.db"))));
}

// A data folder this user may not write, with a database but no lock file
// yet (as the first start under a folder made read-only finds it): the real
// executable, started twice, names the folder and why, not a lock file that
// does not exist, and ends with 1 each time, leaving the folder as it was.
TEST_F(SingleInstanceTest, AStartInADataFolderThatCannotBeWrittenNamesTheFolder) {
  const bool root = ::geteuid() == 0;
  own(tmp.path(), ::geteuid(), 0755);
  ASSERT_TRUE(QDir().mkpath(dataFolder()));
  own(dataHome(), ::geteuid(), 0755);
  const QString database = QDir(dataFolder()).filePath(QStringLiteral("tarnwicker.db"));
  {
    QFile made(database);
    ASSERT_TRUE(made.open(QIODevice::WriteOnly));
  }
  own(database, FilesAsNobody::user(), 0600);
  own(dataFolder(), FilesAsNobody::user(), 0500);
  if (root) {
    FilesAsNobody nobody;
    if (::faccessat(AT_FDCWD, TW_TARNWICKER_EXE, X_OK, AT_EACCESS) != 0)
      GTEST_SKIP() << "nobody cannot reach " << TW_TARNWICKER_EXE;
  }
  const QString lock = QDir(dataFolder()).filePath(QString::fromLatin1(SingleInstance::kLockFile));
  const auto& l10n = l10n::appLocalizationsFor(data::AppLocale::system);
  const std::string told = l10n.dataFolderNotWritableError(dataFolder().toStdString(), std::strerror(EACCES));
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    QProcess process;
    process.setProcessEnvironment(childEnvironment());
    if (root) {
      process.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(FilesAsNobody::kNobody) != 0 ||
            ::setuid(FilesAsNobody::kNobody) != 0)
          ::_exit(125);
      });
    }
    process.start(QStringLiteral(TW_TARNWICKER_EXE), {});
    ASSERT_TRUE(process.waitForStarted(kProcessWaitMs)) << process.errorString().toStdString();
    ASSERT_TRUE(waitFinished(process));
    const std::string errors = process.readAllStandardError().toStdString();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1) << errors;
    EXPECT_NE(errors.find(told), std::string::npos) << errors;
    EXPECT_EQ(errors.find(l10n.instanceLockError(lock.toStdString(), std::strerror(EACCES))), std::string::npos);
    EXPECT_FALSE(QFileInfo::exists(lock));
  }
  EXPECT_EQ(QFileInfo(database).size(), 0);
  own(dataFolder(), ::geteuid(), 0755);
}

#endif

}  // namespace
}  // namespace tw::ui
