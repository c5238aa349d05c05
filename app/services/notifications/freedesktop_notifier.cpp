#include "app/services/notifications/freedesktop_notifier.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

#include "core/errors.h"

namespace tw::app {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");
// Open notifications remembered for their clicks; a server that never
// reports closing must not make the list grow without end.
constexpr qsizetype kMaxRemembered = 256;

// No owner of the service and none that the bus could start.
bool isServiceMissing(const QDBusMessage& reply) {
  const QString name = reply.errorName();
  return name == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown") ||
         name == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner") ||
         name.startsWith(QStringLiteral("org.freedesktop.DBus.Error.Spawn.")) ||
         name == QStringLiteral("org.freedesktop.DBus.Error.Disconnected");
}

}  // namespace

FreedesktopNotifier::FreedesktopNotifier(QDBusConnection bus, LocalizationsReader localizations, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), localizations_(std::move(localizations)) {}

QCoro::Task<> FreedesktopNotifier::setup(QString appName) {
  appName_ = std::move(appName);
  if (!bus_.isConnected()) co_return;
  bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
               SLOT(onActionInvoked(uint, QString)));
  bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
               SLOT(onNotificationClosed(uint, uint)));
}

QCoro::Task<> FreedesktopNotifier::show(QString title, QString body, std::function<void()> onClick) {
  onClick_ = std::move(onClick);
  lastId_ = nextNotificationId(lastId_);
  if (!bus_.isConnected()) co_return;
  const auto l10n = localizations_();
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  // replaces_id 0: every notification is a new one. Our own identifiers are
  // not the server's, and passing one could replace a notification of
  // another application.
  call << appName_ << uint{0} << QString() << title << body
       << QStringList{kDefaultAction, QString::fromUtf8(l10n.openAction().data(), qsizetype(l10n.openAction().size()))}
       << QVariantMap{} << qint32{-1};
  const QDBusPendingCall pending = bus_.asyncCall(call);
  const QDBusMessage reply = co_await pending;
  if (reply.type() == QDBusMessage::ErrorMessage) {
    if (isServiceMissing(reply)) co_return;
    throw StateError("Notification failed: " + reply.errorName().toStdString() + ": " +
                     reply.errorMessage().toStdString());
  }
  const auto arguments = reply.arguments();
  if (arguments.isEmpty()) co_return;
  open_.append(arguments.first().toUInt());
  if (open_.size() > kMaxRemembered) open_.removeFirst();
}

void FreedesktopNotifier::onActionInvoked(uint serverId, const QString& actionKey) {
  Q_UNUSED(actionKey);
  // Whichever of our notifications was clicked, the window opens.
  if (!open_.contains(serverId) || !onClick_) return;
  auto onClick = onClick_;
  onClick();
}

void FreedesktopNotifier::onNotificationClosed(uint serverId, uint reason) {
  Q_UNUSED(reason);
  open_.removeAll(serverId);
}

}  // namespace tw::app
