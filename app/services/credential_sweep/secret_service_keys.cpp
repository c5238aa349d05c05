#include "app/services/credential_sweep/secret_service_keys.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QMap>

#include <qcoro/qcorodbuspendingcall.h>

namespace tw::app {
namespace {

using Attributes = QMap<QString, QString>;

using data::kSecretServiceInterface;
using data::kSecretServiceName;
using data::kSecretServicePath;
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";

void registerTypes() {
  static const bool registered = [] {
    qDBusRegisterMetaType<Attributes>();
    return true;
  }();
  (void)registered;
}

// The item's "user" attribute, or none when the item does not answer (it
// may have been deleted since the search).
QCoro::Task<std::optional<std::string>> keyOf(QDBusConnection bus, QString item) {
  QDBusMessage get =
      QDBusMessage::createMethodCall(QString::fromLatin1(kSecretServiceName), item,
                                     QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << QString::fromLatin1(kItemInterface) << QStringLiteral("Attributes");
  const QDBusMessage reply = co_await bus.asyncCall(get);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) co_return std::nullopt;
  const QVariant value = reply.arguments().first().value<QDBusVariant>().variant();
  const Attributes attributes = qdbus_cast<Attributes>(value.value<QDBusArgument>());
  const auto user = attributes.find(QStringLiteral("user"));
  if (user == attributes.end()) co_return std::nullopt;
  co_return user->toStdString();
}

}  // namespace

QCoro::Task<std::optional<std::vector<std::string>>> listSecretServiceKeys(QDBusConnection bus, QString service) {
  registerTypes();
  if (!bus.isConnected()) co_return std::nullopt;
  QDBusMessage search =
      QDBusMessage::createMethodCall(QString::fromLatin1(kSecretServiceName), QString::fromLatin1(kSecretServicePath),
                                     QString::fromLatin1(kSecretServiceInterface), QStringLiteral("SearchItems"));
  search << QVariant::fromValue(Attributes{{QStringLiteral("server"), service}});
  const QDBusMessage reply = co_await bus.asyncCall(search);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) co_return std::nullopt;
  const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().first());
  std::vector<std::string> keys;
  for (const QDBusObjectPath& item : unlocked)
    if (auto key = co_await keyOf(bus, item.path())) keys.push_back(std::move(*key));
  co_return keys;
}

}  // namespace tw::app
