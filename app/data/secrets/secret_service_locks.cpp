#include "app/data/secrets/secret_service_locks.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QObject>

#include <qcoro/qcorodbuspendingcall.h>

#include "app/data/secrets/secret_service_names.h"
#include <qcoro/qcorosignal.h>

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
  bool done = false;
  bool dismissed = true;

 public Q_SLOTS:
  void completed(bool wasDismissed, const QDBusVariant&) {
    done = true;
    dismissed = wasDismissed;
    Q_EMIT settled();
  }

 Q_SIGNALS:
  void settled();
};

class DBusSecretServiceLocks final : public SecretServiceLocks {
 public:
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
    auto call = QDBusMessage::createMethodCall(kServiceName, kServicePath, kServiceInterface, "Unlock");
    call << QVariant::fromValue(objectPaths(paths));
    const QDBusMessage reply = co_await bus.asyncCall(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) co_return false;
    const QString prompt = qdbus_cast<QDBusObjectPath>(reply.arguments().at(1)).path();
    if (prompt.isEmpty() || prompt == "/") co_return pathsOf(reply.arguments().at(0)).size() == paths.size();

    // Listen before the prompt is shown, so a quick answer is not missed.
    PromptWatch watch;
    if (!bus.connect(kServiceName, prompt, kPromptInterface, "Completed", &watch, SLOT(completed(bool, QDBusVariant))))
      co_return false;
    if (onPrompt) onPrompt();
    auto show = QDBusMessage::createMethodCall(kServiceName, prompt, kPromptInterface, "Prompt");
    show << QString();
    const QDBusMessage shown = co_await bus.asyncCall(show);
    bool ok = shown.type() == QDBusMessage::ReplyMessage;
    if (ok) {
      while (!watch.done) co_await qCoro(&watch, &PromptWatch::settled);
      ok = !watch.dismissed;
    }
    bus.disconnect(kServiceName, prompt, kPromptInterface, "Completed", &watch, SLOT(completed(bool, QDBusVariant)));
    co_return ok;
  }
};

}  // namespace

std::unique_ptr<SecretServiceLocks> makeSecretServiceLocks() {
  return std::make_unique<DBusSecretServiceLocks>();
}

}  // namespace tw::data

#include "secret_service_locks.moc"
