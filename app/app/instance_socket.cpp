#include "app/app/instance_socket.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace tw::ui {

#ifndef _WIN32

namespace {

// sun_path holds 108 bytes with its terminating zero; keep a margin.
constexpr qsizetype kMaxSocketPath = 100;

bool fitsASocketAddress(const QString& path) {
  return QFile::encodeName(path).size() <= kMaxSocketPath;
}

// Why `folder` is not a folder of this user's alone; empty when it is. A
// folder of this user's that others may enter is closed when `close` is
// set: what another user may have put in it meanwhile is no harm, since the
// instance that listens replaces its socket and a connection is only used
// with a peer of this user.
QString privateFolderProblem(const QString& folder, bool close) {
  const QByteArray native = QFile::encodeName(folder);
  struct stat st {};
  // Not followed: a link could lead to a folder that others may change.
  if (::lstat(native.constData(), &st) != 0) return QString::fromLocal8Bit(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return QStringLiteral("it is not a folder");
  if (st.st_uid != ::geteuid()) return QStringLiteral("it belongs to user %1").arg(st.st_uid);
  if ((st.st_mode & 07777) == 0700) return {};
  if (!close) return QStringLiteral("others may enter it");
  if (::chmod(native.constData(), 0700) != 0) return QString::fromLocal8Bit(std::strerror(errno));
  return {};
}

QString socketName(const QString& dataFolder) {
  const QByteArray digest =
      QCryptographicHash::hash(QDir::cleanPath(dataFolder).toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
  return QStringLiteral("tarnwicker-") + QString::fromLatin1(digest);
}

}  // namespace

QString instanceSocketPath(const QString& dataFolder, QString* problem) {
  const QString inFolder = QDir(dataFolder).filePath(QStringLiteral("tarnwicker.socket"));
  if (fitsASocketAddress(inFolder)) return inFolder;
  const QString name = socketName(dataFolder);
  // The session's own runtime folder, as long as it is what it should be.
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (QDir::isAbsolutePath(runtime) && privateFolderProblem(runtime, false).isEmpty()) {
    const QString path = QDir(runtime).filePath(name);
    if (fitsASocketAddress(path)) return path;
  }
  // Else one of this user's own in the temporary folder that all users share.
  const QString own =
      QDir(QDir::tempPath()).filePath(QStringLiteral("tarnwicker-%1").arg(static_cast<qulonglong>(::geteuid())));
  QString why;
  if (::mkdir(QFile::encodeName(own).constData(), 0700) != 0 && errno != EEXIST)
    why = QString::fromLocal8Bit(std::strerror(errno));
  else
    why = privateFolderProblem(own, true);
  const QString path = QDir(own).filePath(name);
  if (why.isEmpty() && !fitsASocketAddress(path)) why = QStringLiteral("the path is too long for a socket");
  if (why.isEmpty()) return path;
  if (problem) *problem = QStringLiteral("%1: %2").arg(own, why);
  return {};
}

bool peerIsThisUser(qintptr descriptor) {
#if defined(SO_PEERCRED)
  struct ucred peer {};
  socklen_t size = sizeof peer;
  if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
  return peer.uid == ::geteuid();
#else
  uid_t uid = 0;
  gid_t gid = 0;
  if (::getpeereid(static_cast<int>(descriptor), &uid, &gid) != 0) return false;
  return uid == ::geteuid();
#endif
}

#else

QString instanceSocketPath(const QString&, QString* problem) {
  if (problem) *problem = QStringLiteral("no instance socket on this system");
  return {};
}

bool peerIsThisUser(qintptr) {
  return false;
}

#endif

}  // namespace tw::ui
