#include "app/app/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QtGlobal>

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
// sun_path holds 108 bytes with its terminating zero; keep a margin.
constexpr qsizetype kMaxSocketPath = 100;

}  // namespace

SingleInstance::SingleInstance(QString dataFolder, QObject* parent) : QObject(parent), folder_(std::move(dataFolder)) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
#ifndef _WIN32
  if (lockFd_ >= 0) ::close(lockFd_);
#endif
}

QString SingleInstance::socketNameFor(const QString& dataFolder) {
  const QString inFolder = QDir(dataFolder).filePath(QStringLiteral("tarnwicker.socket"));
  if (QFile::encodeName(inFolder).size() <= kMaxSocketPath) return inFolder;
  const QByteArray digest =
      QCryptographicHash::hash(QDir::cleanPath(dataFolder).toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
  QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  const QString name = QStringLiteral("tarnwicker-") + QString::fromLatin1(digest);
  // Without a runtime folder Qt places a bare name in the temporary folder.
  return runtime.isEmpty() ? name : QDir(runtime).filePath(name);
}

bool SingleInstance::claim(int answerWithinMs) {
#ifndef _WIN32
  QDir().mkpath(folder_);
  const QByteArray lockPath = QFile::encodeName(QDir(folder_).filePath(QString::fromLatin1(kLockFile)));
  // Not inherited by the programs this one starts: they must not keep the
  // lock once it has ended.
  const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    qWarning("Cannot make the instance lock %s: %s", lockPath.constData(), std::strerror(errno));
    return true;
  }
  int rc = 0;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int error = errno;
    ::close(fd);
    if (error != EWOULDBLOCK) {
      qWarning("Cannot take the instance lock %s: %s", lockPath.constData(), std::strerror(error));
      return true;
    }
    if (!askToShow(answerWithinMs)) qWarning("Tarnwicker is already running but did not answer.");
    return false;
  }
  lockFd_ = fd;
  listen();
  return true;
#else
  Q_UNUSED(answerWithinMs);
  return true;
#endif
}

void SingleInstance::setOnShowRequested(std::function<void()> onShowRequested) {
  onShowRequested_ = std::move(onShowRequested);
}

void SingleInstance::listen() {
  const QString name = socketNameFor(folder_);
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
    auto read = [this, socket] {
      while (socket->canReadLine()) {
        if (socket->readLine() == kShowRequest && onShowRequested_) onShowRequested_();
      }
    };
    connect(socket, &QLocalSocket::readyRead, this, read);
    read();
  }
}

bool SingleInstance::askToShow(int withinMs) const {
  const QDeadlineTimer deadline(withinMs);
  // The first instance takes the lock a moment before it listens.
  while (!deadline.hasExpired()) {
    QLocalSocket socket;
    socket.connectToServer(socketNameFor(folder_));
    if (socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime())))) {
      socket.write(kShowRequest);
      const bool sent = socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())));
      socket.disconnectFromServer();
      return sent;
    }
    QThread::msleep(50);
  }
  return false;
}

}  // namespace tw::ui
