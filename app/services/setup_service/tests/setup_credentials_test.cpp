// A setup import whose account reuses a stored account's id: the stored
// credential stays only while the account still points where it was saved
// for. The new server is a recording one; the old password must never
// reach it, through a run with the real worker and WebDAV provider.
#include <gtest/gtest.h>

#include <QByteArray>
#include <filesystem>

#include "app/data/secrets/secrets_store.h"
#include "app/services/setup_service/setup_service.h"
#include "app/state/accounts_notifier.h"
#include "app/state/pairings_notifier.h"
#include "app/services/sync_controller/sync_controller.h"
#include "app/state/tests/support/state_fixture.h"
#include "providers/http/tests/support/scripted_http_server.h"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using testing::runTask;

struct SetupCredentials : testing::StateFixture {
  // Asks every request for Basic credentials and keeps what it was sent.
  tw::testing::ScriptedHttpServer recorder{[](const tw::testing::RecordedRequest&) {
    return tw::testing::ScriptedResponse{.status = 401, .headers = {{"WWW-Authenticate", "Basic realm=\"rec\""}}};
  }};
  const std::string oldPassword = "old-pw-2f9c";

  SetupCredentials() {
    data::Account stored("acc-1", "Home", data::ProviderKind::webdav,
                         {{"baseUrl", "https://dav.example/files/"}, {"username", "ann"}});
    runTask(container->notifier(accountsProvider).add(stored, {{"password", oldPassword}}));
    auto p = testing::pairingNamed("p1", "acc-1");
    p.localPath = (dir.path() / "local").string();
    fs::create_directories(p.localPath);
    container->notifier(pairingsProvider).add(p);
  }

  // Imports the stored setup with the account changed by `edit`, resumes
  // the pairing and runs it.
  void importAndRun(const std::function<void(data::Account&)>& edit) {
    auto document = db->exportSetup(0);
    ASSERT_EQ(document.accounts.size(), 1u);
    edit(document.accounts[0]);
    ASSERT_NO_THROW(runTask(container->read(setupServiceProvider)->applySetup(document)));
    container->notifier(pairingsProvider).resume("p1");
    ASSERT_TRUE(runTask(container->notifier(syncControllerProvider("p1")).syncNow()));
  }

  bool passwordReachedTheRecorder() const {
    const auto basic = QByteArray("ann:" + QByteArray::fromStdString(oldPassword)).toBase64().toStdString();
    for (const auto& request : recorder.requests()) {
      auto authorization = request.header("Authorization").value_or("");
      if (authorization.find(basic) != std::string::npos || authorization.find(oldPassword) != std::string::npos)
        return true;
    }
    return false;
  }
};

TEST_F(SetupCredentials, AnImportedAccountNamingAnotherServerDoesNotGetTheStoredPassword) {
  importAndRun([&](data::Account& a) { a.settings["baseUrl"] = recorder.baseUrl() + "/dav/"; });
  EXPECT_FALSE(passwordReachedTheRecorder());
  EXPECT_FALSE(secrets->entry(data::SecretsStore::key("acc-1")));
  // The pairing waits for credentials, as any imported account does.
  EXPECT_EQ(std::get<StatusError>(container->read(syncControllerProvider("p1"))).message,
            "Account not found or credentials missing");

  // Credentials entered for the new server are the ones it gets.
  auto moved = container->read(accountsProvider).at(0);
  runTask(container->notifier(accountsProvider).update(moved, {{"password", "new-pw"}}));
  ASSERT_TRUE(runTask(container->notifier(syncControllerProvider("p1")).syncNow()));
  ASSERT_FALSE(recorder.requests().empty());
  EXPECT_FALSE(passwordReachedTheRecorder());
}

TEST_F(SetupCredentials, AnImportThatKeepsTheConnectionKeepsTheCredential) {
  importAndRun([](data::Account& a) { a.label = "Renamed"; });
  EXPECT_EQ(secrets->entry(data::SecretsStore::key("acc-1")), "{\"password\":\"" + oldPassword + "\"}");
}

TEST_F(SetupCredentials, AStoreThatRefusesTheRemovalLeavesTheStoredSetupWhole) {
  auto document = db->exportSetup(0);
  document.accounts[0].settings["baseUrl"] = recorder.baseUrl() + "/dav/";
  secrets->locked = true;
  EXPECT_THROW(runTask(container->read(setupServiceProvider)->applySetup(document)), data::CredentialStoreLocked);
  secrets->locked = false;
  EXPECT_EQ(db->listAccounts().at(0).settings.at("baseUrl"), "https://dav.example/files/");
  EXPECT_FALSE(db->listPairings().at(0).paused);
  EXPECT_TRUE(secrets->entry(data::SecretsStore::key("acc-1")));
}

}  // namespace
}  // namespace tw::app
