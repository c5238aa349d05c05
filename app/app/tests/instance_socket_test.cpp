// Where the hand-over socket lives when the data folder is too deep for a
// socket address in it, and who may talk over it: real folders made first
// by this user or by another one, and real processes of another user (those
// need root, which can become nobody).
#include "app/app/instance_socket.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <optional>

#include "app/app/single_instance.h"
#include "app/state/tests/support/scoped_env.h"
#include "app/ui/tests/support/ui_test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace tw::ui {
namespace {

#ifndef _WIN32

constexpr uid_t kNobody = 65534;
constexpr int kWaitMs = 30000;
using Claim = SingleInstance::Claim;

using tw::testing::ScopedEnv;

struct stat lstatOf(const QString& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
  return st;
}

void makeFolder(const QString& path, mode_t mode, uid_t owner) {
  const QByteArray native = QFile::encodeName(path);
  ASSERT_EQ(::mkdir(native.constData(), 0700), 0) << std::strerror(errno);
  ASSERT_EQ(::chown(native.constData(), owner, owner), 0) << std::strerror(errno);
  ASSERT_EQ(::chmod(native.constData(), mode), 0) << std::strerror(errno);
}

// A data folder whose socket path would not fit a socket address.
QString deepDataFolder(const QString& top) {
  return QDir(top).filePath(QStringLiteral("data/") + QString(120, QLatin1Char('d')) + QStringLiteral("/Tarnwicker"));
}

// A data folder too deep for a socket address in it still gets one.
TEST(SingleInstanceSocket, ADeepFolderGetsAShortNameOfItsOwn) {
  QTemporaryDir tmp;
  const ScopedEnv temporary("TMPDIR", tmp.path());
  const ScopedEnv runtimeFolder("XDG_RUNTIME_DIR", std::nullopt);
  const QString shallow = QStringLiteral("/home/u/.local/share/Tarnwicker");
  EXPECT_EQ(SingleInstance::socketNameFor(shallow), shallow + QStringLiteral("/tarnwicker.socket"));
  const QString deep = QStringLiteral("/home/u/") + QString(120, QLatin1Char('d'));
  const QString name = SingleInstance::socketNameFor(deep);
  EXPECT_FALSE(name.isEmpty());
  EXPECT_LE(QFile::encodeName(name).size(), 100);
  EXPECT_NE(name, SingleInstance::socketNameFor(deep + QStringLiteral("x")));
  EXPECT_EQ(name, SingleInstance::socketNameFor(deep));
}

// Without a runtime folder of its own the socket must not fall back to a
// bare name in the shared temporary folder, where another user could make it
// first: it goes into a folder of this user's alone, made 0700 when missing,
// closed when this user's and open, refused when anyone else's or a link.
TEST(InstanceSocket, ADeepDataFolderGetsItsSocketInAFolderOfThisUsersAlone) {
  testing::prepareUi();
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const bool root = ::geteuid() == 0;
  const QString own = QDir(tmp.path()).filePath(QStringLiteral("tarnwicker-%1").arg(::geteuid()));
  const QString runtime = QDir(tmp.path()).filePath(QStringLiteral("run"));
  const QString elsewhere = QDir(tmp.path()).filePath(QStringLiteral("elsewhere"));
  // The folder Qt itself falls back to, which another user can make first.
  const QString qtRuntime =
      QDir(tmp.path()).filePath(QStringLiteral("runtime-") + QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name));
  enum class Where { runtime, own, refused };
  const struct {
    const char* name;
    bool needsRoot;
    std::function<void()> prepare;
    bool runtimeSet;
    Where where;
  } cases[] = {
      {"nothing made before", false, [] {}, false, Where::own},
      {"another user made Qt's runtime folder first", true, [&] { makeFolder(qtRuntime, 0700, kNobody); }, false,
       Where::own},
      {"own folder open to all", false, [&] { makeFolder(own, 0777, ::geteuid()); }, false, Where::own},
      {"own folder open to all and sticky", false, [&] { makeFolder(own, 01777, ::geteuid()); }, false, Where::own},
      {"the folder made by another user", true, [&] { makeFolder(own, 0700, kNobody); }, false, Where::refused},
      {"the folder made by another user, open to all", true, [&] { makeFolder(own, 0777, kNobody); }, false,
       Where::refused},
      {"the folder a link to a private folder", false,
       [&] {
         makeFolder(elsewhere, 0700, ::geteuid());
         ASSERT_TRUE(QFile::link(elsewhere, own));
       },
       false, Where::refused},
      {"the folder a file", false,
       [&] {
         QFile file(own);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
       },
       false, Where::refused},
      {"a private runtime folder", false, [&] { makeFolder(runtime, 0700, ::geteuid()); }, true, Where::runtime},
      {"a runtime folder others may enter", false, [&] { makeFolder(runtime, 0755, ::geteuid()); }, true, Where::own},
      {"another user's runtime folder", true, [&] { makeFolder(runtime, 0700, kNobody); }, true, Where::own},
      {"a runtime folder that is missing", false, [] {}, true, Where::own},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !root) continue;
    for (const QString& made : {own, runtime, elsewhere, qtRuntime}) {
      QFile::remove(made);
      QDir(made).removeRecursively();
    }
    const ScopedEnv temporary("TMPDIR", tmp.path());
    const ScopedEnv runtimeFolder("XDG_RUNTIME_DIR", c.runtimeSet ? std::optional(runtime) : std::nullopt);
    c.prepare();
    struct stat before {};
    if (c.where == Where::refused) before = lstatOf(own);
    const QString data = deepDataFolder(tmp.path());
    QString problem;
    const QString path = instanceSocketPath(data, &problem);
    SingleInstance first(data);
    int shows = 0;
    first.setOnShowRequested([&] { ++shows; });
    SingleInstance second(data);
    if (c.where == Where::refused) {
      EXPECT_TRUE(path.isEmpty()) << path.toStdString();
      EXPECT_TRUE(problem.contains(own)) << problem.toStdString();
      // Left as it was, nothing made in it or through it.
      const struct stat after = lstatOf(own);
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_TRUE(
          QDir(QFileInfo(own).canonicalFilePath()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System));
      // The lock still keeps a second start out, though it cannot hand over.
      EXPECT_EQ(first.claim(), Claim::first);
      EXPECT_EQ(second.claim(100), Claim::another);
      continue;
    }
    ASSERT_FALSE(path.isEmpty()) << problem.toStdString();
    EXPECT_TRUE(QDir::isAbsolutePath(path)) << path.toStdString();
    EXPECT_LE(QFile::encodeName(path).size(), 100);
    const QString folder = QFileInfo(path).path();
    EXPECT_EQ(folder, c.where == Where::runtime ? runtime : own);
    const struct stat st = lstatOf(folder);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_NE(instanceSocketPath(data + QStringLiteral("x")), path);
    EXPECT_EQ(instanceSocketPath(data), path);
    // A later start reaches the first through it.
    ASSERT_EQ(first.claim(), Claim::first);
    EXPECT_EQ(second.claim(), Claim::another);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shows == 1; }, kWaitMs));
  }
}

// Runs `child` in a forked process and answers its pid; the child ends with
// what `child` answers. Only system calls there: the test process has
// threads, so nothing that takes a lock may run after the fork.
pid_t forked(const std::function<int()>& child) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(child());
  return pid;
}

int exitCodeOf(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

sockaddr_un addressOf(const QString& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray native = QFile::encodeName(path);
  std::memcpy(address.sun_path, native.constData(), std::min<size_t>(native.size(), sizeof address.sun_path - 1));
  return address;
}

// Another user's program listening where the running instance should: the
// later start finds the lock held but sends that program nothing.
TEST(InstanceSocket, ASecondStartDoesNotAskAProgramOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a program as another user";
  testing::prepareUi();
  QTemporaryDir tmp;
  const QString folder = QDir(tmp.path()).filePath(QStringLiteral("Tarnwicker"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString socketPath = SingleInstance::socketNameFor(folder);
  ASSERT_FALSE(socketPath.isEmpty());
  // Held as by a running instance.
  const QByteArray lock = QFile::encodeName(QDir(folder).filePath(QString::fromLatin1(SingleInstance::kLockFile)));
  const int lockFd = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lockFd, 0);
  ASSERT_EQ(::flock(lockFd, LOCK_EX | LOCK_NB), 0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const sockaddr_un address = addressOf(socketPath);
  // Made in place (as root, who may write there), then listened on as
  // nobody: the peer the later start sees is nobody.
  const pid_t pid = forked([&] {
    ::close(ready[0]);
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (s < 0 || ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 2;
    if (::syscall(SYS_setresgid, kNobody, kNobody, kNobody) != 0) return 2;
    if (::syscall(SYS_setresuid, kNobody, kNobody, kNobody) != 0) return 2;
    if (::listen(s, 4) != 0 || ::write(ready[1], "r", 1) != 1) return 2;
    pollfd wait{s, POLLIN, 0};
    if (::poll(&wait, 1, kWaitMs) != 1) return 3;  // never asked
    const int c = ::accept(s, nullptr, nullptr);
    if (c < 0) return 2;
    char buffer[64];
    ssize_t received = 0;
    for (pollfd more{c, POLLIN, 0}; ::poll(&more, 1, kWaitMs) == 1;) {
      const ssize_t n = ::read(c, buffer, sizeof buffer);
      if (n <= 0) break;
      received += n;
    }
    return received == 0 ? 0 : 1;
  });
  ASSERT_GE(pid, 0);
  ::close(ready[1]);
  char r = 0;
  ASSERT_EQ(::read(ready[0], &r, 1), 1) << "the other user's program did not start";
  ::close(ready[0]);
  SingleInstance second(folder);
  EXPECT_EQ(second.claim(5000), Claim::another);
  // 0: it was reached and heard nothing; 1: it was told to show.
  EXPECT_EQ(exitCodeOf(pid), 0);
  ::close(lockFd);
}

// A program of another user that reaches the running instance's socket
// (root may, as nobody with root's file access) is not heard: the window is
// not shown and the connection is closed at once.
TEST(InstanceSocket, TheRunningInstanceIgnoresARequestOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a program as another user";
  testing::prepareUi();
  QTemporaryDir tmp;
  const QString folder = QDir(tmp.path()).filePath(QStringLiteral("Tarnwicker"));
  SingleInstance first(folder);
  ASSERT_EQ(first.claim(), Claim::first);
  int shows = 0;
  first.setOnShowRequested([&] { ++shows; });
  const sockaddr_un address = addressOf(SingleInstance::socketNameFor(folder));
  const pid_t pid = forked([&] {
    // Nobody to the instance, root to the file system.
    if (::syscall(SYS_setresuid, kNobody, kNobody, 0) != 0 || ::syscall(SYS_setfsuid, 0) < 0) return 2;
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (s < 0 || ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 2;
    if (::write(s, "show\n", 5) != 5) return 2;
    pollfd wait{s, POLLIN, 0};
    if (::poll(&wait, 1, kWaitMs) != 1) return 1;  // still heard out
    char byte = 0;
    return ::read(s, &byte, 1) <= 0 ? 0 : 1;
  });
  ASSERT_GE(pid, 0);
  int status = 0;
  ASSERT_TRUE(QTest::qWaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 2 * kWaitMs));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the request could not be made; 1: it was heard out";
  EXPECT_EQ(shows, 0);
  // This user's later start still gets through.
  SingleInstance second(folder);
  EXPECT_EQ(second.claim(), Claim::another);
  EXPECT_TRUE(QTest::qWaitFor([&] { return shows == 1; }, kWaitMs));
}

#endif

}  // namespace
}  // namespace tw::ui
