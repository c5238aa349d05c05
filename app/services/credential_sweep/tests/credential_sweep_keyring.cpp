// The credential sweep against a real Secret Service: run_with_keyring.sh
// starts gnome-keyring-daemon in a private D-Bus session, its login keyring
// unlocked with a known password, and sets TW_SECRET_SERVICE. Entries are
// written and read through QtKeychain, as the application does.

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <cstdlib>

#include "app/data/secrets/keychain_secret_backend.h"
#include "app/services/credential_sweep/credential_sweep.h"
#include "app/services/credential_sweep/secret_service_keys.h"
#include "app/state/tests/support/qt_wait.h"
#include "app/state/tests/support/run_task.h"
#include "engine/tests/support/test_env.h"
#include "engine/tests/temp_dir.h"

namespace tw::app {
namespace {

using engine::testing::withoutSecretService;
using testing::runTask;

constexpr const char* kService = "tarnwicker-sweep-test";
constexpr const char* kOtherService = "tarnwicker-sweep-other";
// The login keyring's password run_with_keyring.sh sets.
constexpr const char* kKeyringPassword = "tw-test-password";

QDBusMessage callService(const QString& interface, const QString& method, const QVariantList& args) {
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(data::kSecretServiceName),
                                                     QStringLiteral("/org/freedesktop/secrets"), interface, method);
  call.setArguments(args);
  return QDBusConnection::sessionBus().call(call);
}

QDBusObjectPath loginCollection() {
  auto reply = callService(QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"),
                           {QStringLiteral("default")});
  return reply.arguments().value(0).value<QDBusObjectPath>();
}

void lockKeyring() {
  auto reply = callService(QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"),
                           {QVariant::fromValue(QList<QDBusObjectPath>{loginCollection()})});
  ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
}

// What a user typing the password does, without a prompt: gnome-keyring's
// own call for unlocking with the password.
void unlockKeyring() {
  auto session = callService(QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("OpenSession"),
                             {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
  ASSERT_EQ(session.type(), QDBusMessage::ReplyMessage) << session.errorMessage().toStdString();
  QDBusArgument secret;
  secret.beginStructure();
  secret << session.arguments().value(1).value<QDBusObjectPath>() << QByteArray() << QByteArray(kKeyringPassword)
         << QStringLiteral("text/plain");
  secret.endStructure();
  auto reply = callService(QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                           QStringLiteral("UnlockWithMasterPassword"),
                           {QVariant::fromValue(loginCollection()), QVariant::fromValue(secret)});
  ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
}

class CredentialSweepKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (withoutSecretService()) return;
  }

  std::optional<std::string> entry(data::AsyncSecretBackend& backend, const std::string& key) {
    return runTask(backend.read(key));
  }

  std::shared_ptr<CredentialSweep> makeSweep() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    auto sweep = CredentialSweep::create({
        .db = db,
        .secrets = secrets,
        .listKeys = [bus] { return listSecretServiceKeys(bus, QString::fromLatin1(kService)); },
        .bus = bus,
    });
    QObject::connect(sweep.get(), &CredentialSweep::swept, [this](int removed) {
      ++sweeps;
      this->removed += removed;
    });
    return sweep;
  }

  engine::testing::TempDir dir;
  std::shared_ptr<data::AppDatabase> db =
      std::make_shared<data::AppDatabase>(data::AppDatabase::open((dir.path() / "tarnwicker.db").string()));
  std::shared_ptr<data::AsyncSecretBackend> backend{data::makeKeychainAsyncSecretBackend(kService)};
  std::shared_ptr<data::AsyncSecretsStore> secrets = std::make_shared<data::AsyncSecretsStore>(backend);
  std::shared_ptr<data::AsyncSecretBackend> otherBackend{data::makeKeychainAsyncSecretBackend(kOtherService)};
  int sweeps = 0;
  int removed = 0;
};

TEST_F(CredentialSweepKeyring, RemovesOnlyTheCredentialsOfNoAccount) {
  db->insertAccount(data::Account("kept", "Home", data::ProviderKind::webdav, {{"baseUrl", "https://dav.example/"}}));
  runTask(secrets->saveSecret("kept", {{"password", "k"}}));
  runTask(secrets->saveSecret("gone-1", {{"password", "g1"}}));
  runTask(secrets->saveSecret("gone-2", {{"password", "g2"}}));
  runTask(backend->write("commercial.update-check-at", "1700000000000"));
  runTask(otherBackend->write("account.gone-1", "another application's"));

  auto listed = runTask(listSecretServiceKeys(QDBusConnection::sessionBus(), QString::fromLatin1(kService)));
  ASSERT_TRUE(listed);
  EXPECT_EQ(std::set<std::string>(listed->begin(), listed->end()),
            (std::set<std::string>{"account.kept", "account.gone-1", "account.gone-2", "commercial.update-check-at"}));

  auto sweep = makeSweep();
  EXPECT_EQ(runTask(sweep->sweep()), 2);
  EXPECT_EQ(entry(*backend, "account.gone-1"), std::nullopt);
  EXPECT_EQ(entry(*backend, "account.gone-2"), std::nullopt);
  EXPECT_EQ(entry(*backend, "account.kept"), "{\"password\":\"k\"}");
  EXPECT_EQ(entry(*backend, "commercial.update-check-at"), "1700000000000");
  EXPECT_EQ(entry(*otherBackend, "account.gone-1"), "another application's");
  EXPECT_EQ(runTask(sweep->sweep()), 0);

  runTask(secrets->deleteSecret("kept"));
  runTask(backend->remove("commercial.update-check-at"));
  runTask(otherBackend->remove("account.gone-1"));
}

// The account was removed while the keyring was locked: its row went, its
// credential stayed. Nothing can be removed while the keyring stays locked;
// once it is unlocked the credential goes, without a restart.
TEST_F(CredentialSweepKeyring, ACredentialLeftBehindGoesOnceTheKeyringIsUnlocked) {
  runTask(secrets->saveSecret("removed-while-locked", {{"password", "p"}}));
  runTask(secrets->saveSecret("still-here", {{"password", "s"}}));
  db->insertAccount(data::Account("still-here", "Work", data::ProviderKind::webdav, {{"baseUrl", "https://w/"}}));
  lockKeyring();

  auto sweep = makeSweep();
  sweep->start();
  TW_WAIT(sweeps >= 1);
  EXPECT_EQ(removed, 0);

  unlockKeyring();
  TW_WAIT(removed == 1);
  EXPECT_EQ(entry(*backend, "account.removed-while-locked"), std::nullopt);
  EXPECT_EQ(entry(*backend, "account.still-here"), "{\"password\":\"s\"}");
  runTask(secrets->deleteSecret("still-here"));
}

}  // namespace
}  // namespace tw::app
