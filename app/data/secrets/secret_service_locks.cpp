#include "app/data/secrets/secret_service_locks.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QLibrary>
#include <QObject>

#include <qcoro/qcorodbuspendingcall.h>

#include "app/data/secrets/secret_backend.h"
#include "app/data/secrets/secret_service_names.h"

namespace tw::data {

namespace {

const QString kServiceName = QString::fromLatin1(kSecretServiceName);
const QString kServicePath = QString::fromLatin1(kSecretServicePath);
const QString kServiceInterface = QString::fromLatin1(kSecretServiceInterface);
const QString kPromptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");

QList<QString> pathsOf(const QVariant& value) {
  QList<QString> out;
  for (const auto& path : qdbus_cast<QList<QDBusObjectPath>>(value)) out.push_back(path.path());
  return out;
}

QList<QDBusObjectPath> objectPaths(const QList<QString>& paths) {
  QList<QDBusObjectPath> out;
  for (const auto& p : paths) out.push_back(QDBusObjectPath(p));
  return out;
}

// Hears one prompt's Completed signal.
class PromptWatch : public QObject {
  Q_OBJECT
 public:
  bool dismissed = true;

 public Q_SLOTS:
  void completed(bool wasDismissed, const QDBusVariant&) {
    dismissed = wasDismissed;
    Q_EMIT settled();
  }

 Q_SIGNALS:
  void settled();
};

// The Secret Service's owner leaving: the name unregistered (the daemon
// ended) or taken over by another process, whose objects are not the ones
// asked. A first owner arriving (the bus starting the daemon on demand) is
// no loss.
class DBusStoreWatch final : public StoreWatch {
 public:
  explicit DBusStoreWatch(const QDBusConnection& bus)
      : watcher_(kServiceName, bus, QDBusServiceWatcher::WatchForOwnerChange) {
    connect(&watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString& oldOwner, const QString&) {
              if (!oldOwner.isEmpty()) Q_EMIT gone();
            });
  }

 private:
  QDBusServiceWatcher watcher_;
};

// QtKeychain reaches the Secret Service through libsecret (loaded at run
// time), whose shared proxy keeps the session it opened with the service's
// owner of the time. A later owner (the daemon started again) knows no such
// session and refuses every call with "The session does not exist";
// dropping the shared proxy has libsecret open a new one on its next call.
void forgetLibsecretSession() {
  static QLibrary libsecret(QStringLiteral("secret-1"), 0);
  using Disconnect = void (*)();
  static const auto disconnect = reinterpret_cast<Disconnect>(libsecret.resolve("secret_service_disconnect"));
  if (disconnect) disconnect();
}

class DBusSecretServiceLocks final : public SecretServiceLocks {
 public:
  explicit DBusSecretServiceLocks(KeyringWaits waits)
      : waits_(std::move(waits)), ownerWatch_(QDBusConnection::sessionBus()) {
    QObject::connect(&ownerWatch_, &StoreWatch::gone, &ownerWatch_, &forgetLibsecretSession);
  }

  QCoro::Task<std::optional<Items>> find(QString service, QString key) override {
    static const QMetaType registered = qDBusRegisterMetaType<QMap<QString, QString>>();
    (void)registered;
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) co_return std::nullopt;
    auto call = QDBusMessage::createMethodCall(kServiceName, kServicePath, kServiceInterface, "SearchItems");
    QMap<QString, QString> attributes{{"server", service}, {"user", key}};
    call << QVariant::fromValue(attributes);
    const QDBusMessage reply = co_await bus.asyncCall(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) co_return std::nullopt;
    co_return Items{pathsOf(reply.arguments().at(0)), pathsOf(reply.arguments().at(1))};
  }

  QCoro::Task<bool> unlock(QList<QString> paths, std::function<void()> onPrompt) override {
    auto bus = QDBusConnection::sessionBus();
    // Watched from before the first call: the service that answers it may
    // end at any moment after, and then no Completed signal ever comes.
    auto gone = watch();
    BoundedWait wait(waits_, gone.get());
    auto call = QDBusMessage::createMethodCall(kServiceName, kServicePath, kServiceInterface, "Unlock");
    call << QVariant::fromValue(objectPaths(paths));
    const QDBusMessage reply = co_await bus.asyncCall(call);
    if (wait.end() == BoundedWait::End::storeGone) throw CredentialStoreGone();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) co_return false;
    const QString prompt = qdbus_cast<QDBusObjectPath>(reply.arguments().at(1)).path();
    if (prompt.isEmpty() || prompt == "/") co_return pathsOf(reply.arguments().at(0)).size() == paths.size();

    // Listen before the prompt is shown, so a quick answer is not missed.
    PromptWatch completion;
    if (!bus.connect(kServiceName, prompt, kPromptInterface, "Completed", &completion,
                     SLOT(completed(bool, QDBusVariant))))
      co_return false;
    QObject::connect(&completion, &PromptWatch::settled, &wait, &BoundedWait::answer);
    if (onPrompt) onPrompt();
    auto show = QDBusMessage::createMethodCall(kServiceName, prompt, kPromptInterface, "Prompt");
    show << QString();
    const QDBusMessage shown = co_await bus.asyncCall(show);
    std::optional<BoundedWait::End> end;
    if (shown.type() == QDBusMessage::ReplyMessage) end = co_await wait.ended();
    bus.disconnect(kServiceName, prompt, kPromptInterface, "Completed", &completion,
                   SLOT(completed(bool, QDBusVariant)));
    if (end == BoundedWait::End::storeGone || wait.end() == BoundedWait::End::storeGone) throw CredentialStoreGone();
    // Timed out, the prompt stays: gnome-keyring 42 aborts when an unlock
    // prompt still showing is dismissed by its caller, and an answer given
    // later unlocks the keyring for the next call.
    co_return end == BoundedWait::End::answered && !completion.dismissed;
  }

  std::unique_ptr<StoreWatch> watch() override {
    return std::make_unique<DBusStoreWatch>(QDBusConnection::sessionBus());
  }

 private:
  KeyringWaits waits_;
  // For as long as the store is used: an owner that left leaves libsecret
  // holding a dead session even while nothing is being asked.
  DBusStoreWatch ownerWatch_;
};

}  // namespace

std::unique_ptr<SecretServiceLocks> makeSecretServiceLocks(KeyringWaits waits) {
  return std::make_unique<DBusSecretServiceLocks>(std::move(waits));
}

}  // namespace tw::data

#include "secret_service_locks.moc"
