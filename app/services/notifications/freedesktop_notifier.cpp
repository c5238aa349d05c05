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

// The body as the server reads it. One that supports body markup takes the
// text for a small XML-like markup, so a file name such as "<b>x</b>" or
// "<a href=...>" in an error text would become formatting or a link: the
// text is escaped for it. One without that capability shows the text as it
// is.
QString bodyFor(const QString& body, bool serverReadsMarkup) {
  if (!serverReadsMarkup) return body;
  QString escaped;
  escaped.reserve(body.size());
  for (const QChar c : body) {
    switch (c.unicode()) {
      case '&':
        escaped += QLatin1String("&amp;");
        break;
      case '<':
        escaped += QLatin1String("&lt;");
        break;
      case '>':
        escaped += QLatin1String("&gt;");
        break;
      case '"':
        escaped += QLatin1String("&quot;");
        break;
      case '\'':
        escaped += QLatin1String("&apos;");
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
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
  // Asked each time: the server may have been replaced since the last one.
  // An answer that cannot be read counts as markup, which is the safe side:
  // escaped text at worst shows its entities.
  const QDBusPendingCall asked =
      bus_.asyncCall(QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities")));
  const QDBusMessage capabilities = co_await asked;
  if (capabilities.type() == QDBusMessage::ErrorMessage && isServiceMissing(capabilities)) co_return;
  const bool readsMarkup = capabilities.type() != QDBusMessage::ReplyMessage || capabilities.arguments().isEmpty() ||
                           capabilities.arguments().first().toStringList().contains(QStringLiteral("body-markup"));
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  // replaces_id 0: every notification is a new one. Our own identifiers are
  // not the server's, and passing one could replace a notification of
  // another application.
  call << appName_ << uint{0} << QString() << title << bodyFor(body, readsMarkup)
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
