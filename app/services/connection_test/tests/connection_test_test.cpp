// The account connection test against loopback servers: which credentials
// reach the server (the stored ones only under blank fields of the saved
// connection), the test given up when no longer wanted, the loop left free
// while a connection hangs, and a real WebDAV server when one runs.
#include "app/services/connection_test/connection_test.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QTcpServer>
#include <cstdlib>
#include <memory>

#include "app/state/accounts_notifier.h"
#include "app/state/tests/support/qt_wait.h"
#include "app/state/tests/support/state_fixture.h"
#include "providers/http/tests/support/scripted_http_server.h"

namespace tw::app {
namespace {

using data::ProviderKind;
using testing::runTask;

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

struct ConnectionTestTest : testing::StateFixture {
  // Asks every request for Basic credentials, and records it.
  tw::testing::ScriptedHttpServer recorder{[](const tw::testing::RecordedRequest&) {
    return tw::testing::ScriptedResponse{.status = 401, .headers = {{"WWW-Authenticate", "Basic realm=\"rec\""}}};
  }};

  data::Account saved(const std::string& baseUrl, const std::string& password) {
    data::Account account("acc-1", "Home", ProviderKind::webdav, {{"baseUrl", baseUrl}, {"username", "ann"}});
    runTask(container->notifier(accountsProvider).add(account, {{"password", password}}));
    return account;
  }
  static data::ProviderSpec webdav(const std::string& baseUrl, const std::string& password,
                                   const std::string& user = "ann") {
    return data::ProviderSpec{.kind = ProviderKind::webdav,
                              .settings = {{"baseUrl", baseUrl}, {"username", user}},
                              .secrets = {{"password", password}},
                              .remotePrefix = {}};
  }
  bool sent(const std::string& password) const {
    const auto basic = QByteArray::fromStdString("ann:" + password).toBase64().toStdString();
    for (const auto& request : recorder.requests())
      if (request.header("Authorization").value_or("").find(basic) != std::string::npos) return true;
    return false;
  }
  std::string davUrl() const { return recorder.baseUrl() + "/dav/"; }
};

TEST_F(ConnectionTestTest, StoredSecretsAreKeptOnlyUnderTheSavedConnection) {
  const auto account = saved("http://127.0.0.1:1/dav/", "stored-pw");
  EXPECT_FALSE(keepsStoredSecrets(std::nullopt, ProviderKind::webdav, account.settings));
  EXPECT_TRUE(keepsStoredSecrets(account, ProviderKind::webdav, account.settings));
  auto moved = account.settings;
  moved["baseUrl"] = "http://127.0.0.1:2/dav/";
  EXPECT_FALSE(keepsStoredSecrets(account, ProviderKind::webdav, moved));
  EXPECT_FALSE(keepsStoredSecrets(account, ProviderKind::sftp, account.settings));
}

TEST_F(ConnectionTestTest, ABlankSecretOfTheSavedConnectionIsTheStoredOne) {
  const auto account = saved(davUrl(), "stored-pw");
  auto outcome = runTask(testAccountConnection(*container, webdav(davUrl(), ""), account));
  EXPECT_FALSE(outcome.abandoned);
  ASSERT_TRUE(outcome.failure.has_value());
  EXPECT_TRUE(sent("stored-pw"));
}

TEST_F(ConnectionTestTest, ATypedSecretWinsOverTheStoredOne) {
  const auto account = saved(davUrl(), "stored-pw");
  auto outcome = runTask(testAccountConnection(*container, webdav(davUrl(), "typed-pw"), account));
  ASSERT_TRUE(outcome.failure.has_value());
  EXPECT_TRUE(sent("typed-pw"));
  EXPECT_FALSE(sent("stored-pw"));
}

TEST_F(ConnectionTestTest, AnEditedConnectionIsNeverTestedWithTheStoredSecret) {
  // Saved at another address; the test goes to the recorder's.
  const auto account = saved("http://127.0.0.1:1/dav/", "stored-pw");
  auto outcome = runTask(testAccountConnection(*container, webdav(davUrl(), ""), account));
  ASSERT_TRUE(outcome.failure.has_value());
  EXPECT_FALSE(recorder.requests().empty());
  EXPECT_FALSE(sent("stored-pw"));
  // A new account has nothing stored to lay under its fields either.
  outcome = runTask(testAccountConnection(*container, webdav(davUrl(), ""), std::nullopt));
  ASSERT_TRUE(outcome.failure.has_value());
  EXPECT_FALSE(sent("stored-pw"));
}

TEST_F(ConnectionTestTest, NoLongerWantedOnceTheStoreAnsweredNothingIsTested) {
  const auto account = saved(davUrl(), "stored-pw");
  int asked = 0;
  auto outcome = runTask(testAccountConnection(*container, webdav(davUrl(), ""), account, [&] {
    ++asked;
    return false;
  }));
  EXPECT_TRUE(outcome.abandoned);
  EXPECT_FALSE(outcome.failure.has_value());
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(recorder.requests().empty());
  // Without blank secrets the store is not read, so nothing is asked.
  outcome = runTask(testAccountConnection(*container, webdav(davUrl(), "typed-pw"), account, [&] {
    ++asked;
    return false;
  }));
  EXPECT_FALSE(outcome.abandoned);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(sent("typed-pw"));
}

TEST_F(ConnectionTestTest, TheConnectionIsMadeOffTheLoop) {
  // A server on this loop that takes the connection and never answers: it
  // can only take it while the loop runs, so the test is waiting elsewhere.
  auto silent = std::make_unique<QTcpServer>();
  ASSERT_TRUE(silent->listen(QHostAddress::LocalHost, 0));
  const std::string url = "http://127.0.0.1:" + std::to_string(silent->serverPort()) + "/dav/";
  auto task = testAccountConnection(*container, webdav(url, "pw"), std::nullopt);
  TW_WAIT(silent->hasPendingConnections());
  silent.reset();
  auto outcome = runTask(std::move(task));
  ASSERT_TRUE(outcome.failure.has_value());
  EXPECT_FALSE(outcome.failure->empty());
}

TEST_F(ConnectionTestTest, ARealServerConnectsWithTheStoredPassword) {
  const auto url = env("TW_APACHE_WEBDAV_URL");
  const auto user = env("TW_APACHE_WEBDAV_USER");
  const auto password = env("TW_APACHE_WEBDAV_PASSWORD");
  if (!url || !user || !password) GTEST_SKIP() << "no WebDAV server";
  data::Account account("acc-1", "Apache", ProviderKind::webdav, {{"baseUrl", *url}, {"username", *user}});
  runTask(container->notifier(accountsProvider).add(account, {{"password", *password}}));
  auto outcome = runTask(testAccountConnection(*container, webdav(*url, "", *user), account));
  EXPECT_EQ(outcome.failure, std::nullopt);
  outcome = runTask(testAccountConnection(*container, webdav(*url, "wrong-password", *user), account));
  EXPECT_TRUE(outcome.failure.has_value());
}

}  // namespace
}  // namespace tw::app
