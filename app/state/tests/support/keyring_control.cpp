/*
 * Controls the Secret Service over the session bus and by signalling its process. LoginKeyring
 * sends it method calls about the default collection, and OpenPrompter claims the bus name of the
 * desktop's prompter to receive its prompt requests. Killing and restarting build on these: the
 * restart is simply an unlock call that the bus answers by launching the service.
 */
#include "app/state/tests/support/keyring_control.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QTest>
#include <csignal>

#include "app/data/secrets/secret_service_names.h"
#include "app/state/tests/support/qt_wait.h"

// A Secret Service secret as D-Bus carries it: (oayays).
struct ServiceSecret {
  QDBusObjectPath session;
  QByteArray parameters;
  QByteArray value;
  QString contentType;
};
// Lets QVariant carry the struct as a call argument; unlock() also registers its D-Bus marshalling
// at run time.
Q_DECLARE_METATYPE(ServiceSecret)

QDBusArgument& operator<<(QDBusArgument& arg, const ServiceSecret& s) {
  arg.beginStructure();
  // The order here is the wire order, and the reading operator below must keep to the same one.
  arg << s.session << s.parameters << s.value << s.contentType;
  arg.endStructure();
  return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, ServiceSecret& s) {
  arg.beginStructure();
  arg >> s.session >> s.parameters >> s.value >> s.contentType;
  arg.endStructure();
  return arg;
}

namespace tw::app::testing {
namespace {

const QString kService = QString::fromLatin1(data::kSecretServiceName);
// The login keyring's password run_with_keyring.sh sets.
constexpr const char* kKeyringPassword = "tw-test-password";
// Where gnome-keyring looks for the desktop's prompter.
const QString kPrompterName = QStringLiteral("org.gnome.keyring.SystemPrompter");
const QString kPrompterPath = QStringLiteral("/org/gnome/keyring/Prompter");

QDBusMessage call(const QString& interface, const QString& method, const QVariantList& args) {
  auto msg = QDBusMessage::createMethodCall(kService, QString::fromLatin1(data::kSecretServicePath), interface, method);
  msg.setArguments(args);
  auto reply = QDBusConnection::sessionBus().call(msg);
  // A failed call marks the test as failed but doesn't end it, so callers still get the reply and
  // go on with whatever it holds.
  EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
      << method.toStdString() << ": " << reply.errorMessage().toStdString();
  return reply;
}

}  // namespace

QString LoginKeyring::collection() {
  // The collection is looked up through its alias on each call, so no path is kept across a
  // restart of the service.
  auto reply = call("org.freedesktop.Secret.Service", "ReadAlias", {QString("default")});
  return qdbus_cast<QDBusObjectPath>(reply.arguments().value(0)).path();
}

void LoginKeyring::lock() {
  call("org.freedesktop.Secret.Service", "Lock",
       {QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(collection())})});
}

void LoginKeyring::unlock() {
  // Must come before the secret is sent, or QtDBus can't marshal the type.
  qDBusRegisterMetaType<ServiceSecret>();
  // A secret is tied to a session, so one is opened first. The reply holds the algorithm's output
  // and then the session's path, hence index 1 below.
  auto opened = call("org.freedesktop.Secret.Service", "OpenSession",
                     {QString("plain"), QVariant::fromValue(QDBusVariant(QString()))});
  ServiceSecret secret{qdbus_cast<QDBusObjectPath>(opened.arguments().value(1)), {}, kKeyringPassword, "text/plain"};
  call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
       {QVariant::fromValue(QDBusObjectPath(collection())), QVariant::fromValue(secret)});
}

bool LoginKeyring::locked() {
  // Addressed to the collection's own object, so it can't go through call(), which sends to the
  // service's path.
  auto msg = QDBusMessage::createMethodCall(kService, collection(), "org.freedesktop.DBus.Properties", "Get");
  msg << QString("org.freedesktop.Secret.Collection") << QString("Locked");
  auto reply = QDBusConnection::sessionBus().call(msg);
  return qdbus_cast<QDBusVariant>(reply.arguments().value(0)).variant().toBool();
}

OpenPrompter::OpenPrompter()
    : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tw-open-prompter"))) {
  // The object is exported before the name is claimed, so whoever finds the name also finds the
  // object. The checks are EXPECTs because a constructor can't use ASSERT.
  EXPECT_TRUE(bus_.registerObject(kPrompterPath, this, QDBusConnection::ExportAllSlots));
  EXPECT_TRUE(bus_.registerService(kPrompterName)) << bus_.lastError().message().toStdString();
}

OpenPrompter::~OpenPrompter() {
  bus_.unregisterService(kPrompterName);
  bus_.unregisterObject(kPrompterPath);
  QDBusConnection::disconnectFromBus(bus_.name());
}

// Accepted, and then never followed by the callback's PromptReady: the
// keyring waits for the user for good.
void OpenPrompter::BeginPrompting(const QDBusObjectPath&) {
  // The event loop delivers this call, so a test has to run it before opened() can rise.
  ++opened_;
}

void OpenPrompter::PerformPrompt(const QDBusObjectPath&, const QString&, const QVariantMap&, const QString&) {}

void OpenPrompter::StopPrompting(const QDBusObjectPath&) {}

void killSecretService() {
  auto* bus = QDBusConnection::sessionBus().interface();
  const auto pid = bus->servicePid(kService);
  ASSERT_TRUE(pid.isValid()) << pid.error().message().toStdString();
  ASSERT_EQ(::kill(static_cast<pid_t>(pid.value()), SIGKILL), 0);
  // Without this wait, the next call could still be sent to the dying process instead of starting
  // a new one.
  TW_WAIT(!bus->isServiceRegistered(kService).value());
}

void startSecretServiceUnlocked() {
  // The first call starts it: the bus knows the service by its file.
  LoginKeyring::unlock();
  // A failed ASSERT here returns only from this function; the calling test continues.
  ASSERT_FALSE(LoginKeyring::locked());
}

}  // namespace tw::app::testing
