#include "app/app/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QtGlobal>

#include "app/app/instance_socket.h"
#include "app/l10n/app_localizations.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace tw::ui {

namespace {

const QByteArray kShowRequest = QByteArrayLiteral("show\n");

#ifndef _WIN32
// The lock file opened so that it can be locked, or -1 with `error` set.
// Not inherited by the programs this one starts: they must not keep the
// lock once it has ended. flock needs no write access, so a lock file this
// user may only read (made read-only, or left by another user) serves too.
// `folderRefused`: there is no lock file and the folder refuses to hold one,
// so the fault is the folder's, not the file's.
int openLockFile(const QByteArray& path, int& error, bool& folderRefused) {
  int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  error = errno;
  if (error != EACCES && error != EPERM && error != EROFS) return -1;
  fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  folderRefused = fd < 0 && errno == ENOENT;
  return fd;
}
#endif

}  // namespace

SingleInstance::SingleInstance(QString dataFolder, QObject* parent) : QObject(parent), folder_(std::move(dataFolder)) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
#ifndef _WIN32
  if (lockFd_ >= 0) ::close(lockFd_);
#endif
}

QString SingleInstance::socketNameFor(const QString& dataFolder) {
  return instanceSocketPath(dataFolder);
}

SingleInstance::Claim SingleInstance::claim(int answerWithinMs) {
#ifndef _WIN32
  QDir().mkpath(folder_);
  const QString lockName = QDir(folder_).filePath(QString::fromLatin1(kLockFile));
  const QByteArray lockPath = QFile::encodeName(lockName);
  int error = 0;
  bool folderRefused = false;
  const int fd = openLockFile(lockPath, error, folderRefused);
  int rc = -1;
  if (fd >= 0) {
    do {
      rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    error = rc == 0 ? 0 : errno;
  }
  if (rc == 0) {
    lockFd_ = fd;
    listen();
    return Claim::first;
  }
  if (fd >= 0) ::close(fd);
  if (error == EWOULDBLOCK) {
    if (!askToShow(answerWithinMs, true)) qWarning("Tarnwicker is already running but did not answer.");
    return Claim::another;
  }
  // No lock to go by: a running instance that answers still counts, but
  // nothing here may start beside one that does not.
  qWarning("Cannot take the instance lock %s: %s", lockPath.constData(), std::strerror(error));
  if (askToShow(answerWithinMs, false)) return Claim::another;
  const auto& l10n = l10n::appLocalizationsFor(data::AppLocale::system);
  const std::string reason = QString::fromLocal8Bit(std::strerror(error)).toStdString();
  refusal_ = QString::fromStdString(
      folderRefused ? l10n.dataFolderNotWritableError(QDir::toNativeSeparators(folder_).toStdString(), reason)
                    : l10n.instanceLockError(QDir::toNativeSeparators(lockName).toStdString(), reason));
  return Claim::unknown;
#else
  Q_UNUSED(answerWithinMs);
  return Claim::first;
#endif
}

void SingleInstance::setOnShowRequested(std::function<void()> onShowRequested) {
  onShowRequested_ = std::move(onShowRequested);
}

void SingleInstance::listen() {
  QString problem;
  const QString name = instanceSocketPath(folder_, &problem);
  if (name.isEmpty()) {
    qWarning("Later starts cannot reach this one: no private folder for its socket (%s)", qPrintable(problem));
    return;
  }
  // Only the holder of the lock gets here, so a socket file that is there
  // was left by an instance that ended.
  QLocalServer::removeServer(name);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(name)) {
    qWarning("Later starts cannot reach this one: %s", qPrintable(server_->errorString()));
    return;
  }
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
}

void SingleInstance::onConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // Another user's program may not bring this user's window up.
    if (!peerIsThisUser(socket->socketDescriptor())) {
      qWarning("Ignoring a request from a program of another user.");
      socket->abort();
      socket->deleteLater();
      continue;
    }
    auto read = [this, socket] {
      while (socket->canReadLine()) {
        if (socket->readLine() == kShowRequest && onShowRequested_) onShowRequested_();
      }
    };
    connect(socket, &QLocalSocket::readyRead, this, read);
    read();
  }
}

bool SingleInstance::askToShow(int withinMs, bool waitForListener) const {
  QString problem;
  const QString name = instanceSocketPath(folder_, &problem);
  if (name.isEmpty()) {
    qWarning("Cannot reach the running Tarnwicker: no private folder for its socket (%s)", qPrintable(problem));
    return false;
  }
  const QDeadlineTimer deadline(withinMs);
  // The first instance takes the lock a moment before it listens.
  do {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime())))) {
      // What listens there must be this user's Tarnwicker, not a program of
      // another user that made the socket first.
      if (!peerIsThisUser(socket.socketDescriptor())) {
        qWarning("The socket %s belongs to another user; not asking it.", qPrintable(name));
        socket.abort();
        return false;
      }
      socket.write(kShowRequest);
      const bool sent = socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())));
      socket.disconnectFromServer();
      return sent;
    }
    if (waitForListener) QThread::msleep(50);
  } while (waitForListener && !deadline.hasExpired());
  return false;
}

}  // namespace tw::ui
