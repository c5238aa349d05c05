/*
 * Asks the Secret Service over D-Bus which state an entry is in, by searching on its two
 * attributes and reading which of the reply's two lists has a match. No answer gives none, kept
 * apart from absent, so a caller such as the sweep does not take silence for a missing entry.
 */
#include "app/services/credential_sweep/secret_service_keys.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QMap>

#include <qcoro/qcorodbuspendingcall.h>

namespace tw::app {
namespace {

using Attributes = QMap<QString, QString>;

using data::kSecretServiceInterface;
using data::kSecretServiceName;
using data::kSecretServicePath;

void registerTypes() {
  // A function-local static runs this once, however often a search is made. The map must be
  // registered before it can be marshalled as a D-Bus argument.
  static const bool registered = [] {
    qDBusRegisterMetaType<Attributes>();
    return true;
  }();
  (void)registered;
}

}  // namespace

QCoro::Task<std::optional<CredentialEntryState>> secretServiceEntryState(QDBusConnection bus, QString service,
                                                                         std::string key) {
  registerTypes();
  if (!bus.isConnected()) co_return std::nullopt;
  QDBusMessage search =
      QDBusMessage::createMethodCall(QString::fromLatin1(kSecretServiceName), QString::fromLatin1(kSecretServicePath),
                                     QString::fromLatin1(kSecretServiceInterface), QStringLiteral("SearchItems"));
  search << QVariant::fromValue(
      Attributes{{QStringLiteral("server"), service}, {QStringLiteral("user"), QString::fromStdString(key)}});
  const QDBusMessage reply = co_await bus.asyncCall(search);
  // An error reply, or one without exactly two lists, counts as no answer.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) co_return std::nullopt;
  // SearchItems returns unlocked matches first, locked ones second. With one match in each, the
  // result is unlocked.
  if (!qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0)).isEmpty()) co_return CredentialEntryState::unlocked;
  if (!qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1)).isEmpty()) co_return CredentialEntryState::locked;
  co_return CredentialEntryState::absent;
}

}  // namespace tw::app
