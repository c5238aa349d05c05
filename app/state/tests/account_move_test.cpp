// Editing where an account points: every pairing on it must start again as
// a first run, and the stored credential must not follow it to the new
// storage; an edit of the label alone keeps both.

#include <gtest/gtest.h>
#include <filesystem>
#include <functional>
#include <map>

#include "app/data/secrets/secrets_store.h"
#include "app/state/accounts_notifier.h"
#include "app/state/pairings_notifier.h"
#include "app/state/startup_values.h"
#include "app/services/sync_controller/sync_controller.h"
#include "app/state/sync_values.h"
#include "app/state/tests/support/folder_runner.h"
#include "app/state/tests/support/state_fixture.h"
#include "engine/src/index/sqlite_index_store.h"
#include "engine/tests/support/folder_provider.h"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using engine::testing::writeFile;
using testing::runTask;

// Two accounts and three pairings: p1 and p2 sit on acc-1, the account the tests edit, and p3 sits
// on acc-2 as the control that must stay untouched. Each pairing has its own local folder, and the
// runner works against a folder in the test directory instead of a server.
class AccountMove : public testing::StateFixture {
 protected:
  AccountMove() {
    rebuildContainer({syncRunnerProvider.overrideWithValue(testing::folderSyncRunner(dir.path() / "remote"))});
    runTask(accounts().add(account, {{"password", "old-secret"}}));
    runTask(accounts().add(testing::webdavAccount("acc-2", "Other"), {{"password", "other-secret"}}));
    for (const auto& [id, accountId] : {std::pair{"p1", "acc-1"}, {"p2", "acc-1"}, {"p3", "acc-2"}}) {
      auto p = testing::pairingNamed(id, accountId);
      p.localPath = (dir.path() / "local" / id).string();
      fs::create_directories(p.localPath);
      // One file per pairing gives its run something to record in the index.
      writeFile(p.localPath, "a.txt", "alpha");
      container->notifier(pairingsProvider).add(p);
    }
  }

  AccountsNotifier& accounts() { return container->notifier(accountsProvider); }
  // An ASSERT needs a function returning void, and a failure leaves only this helper, not the test
  // that called it.
  void runAll() {
    for (const char* id : {"p1", "p2", "p3"})
      ASSERT_TRUE(runTask(container->notifier(syncControllerProvider(id)).syncNow()));
  }
  // Opens the index file through a store of its own, so it counts the rows really written there.
  size_t indexRows(const std::string& pairingId) {
    engine::SqliteIndexStore store(indexPath);
    return store.loadAll(pairingId).size();
  }
  data::Account published(const std::string& id) {
    for (const auto& a : container->read(accountsProvider))
      if (a.id == id) return a;
    ADD_FAILURE() << "no account " << id;
    return {};
  }
  // Answers the raw entry of the secrets store, which is why the expected credentials are written
  // as JSON text; nullopt means there is no entry.
  std::optional<std::string> stored(const std::string& accountId) {
    return secrets->entry(data::SecretsStore::key(accountId));
  }

  // Initialised before the constructor body runs, which already adds it.
  data::Account account{
      "acc-1", "Home", data::ProviderKind::webdav, {{"baseUrl", "https://dav.example/files"}, {"username", "ann"}}};
};

// Each case edits a copy of the account and passes `secrets` along with it. `moves` says whether
// the index rows of p1 and p2 must go. A label edit with no secrets keeps the old password, while
// a new address with a blank password must leave no entry at all, not one holding an empty
// password.
TEST_F(AccountMove, ConnectionEditsDropTheIndexAndTheCredentialLabelEditsKeepBoth) {
  struct Case {
    const char* name;
    std::function<void(data::Account&)> edit;
    data::StringMap secrets;
    bool moves;
    std::optional<std::string> credential;  // the entry afterwards
  } cases[] = {
      {"label", [](data::Account& a) { a.label = "Renamed"; }, {}, false, R"({"password":"old-secret"})"},
      {"label and a new password",
       [](data::Account& a) { a.label = "Renamed"; },
       {{"password", "new"}},
       false,
       R"({"password":"new"})"},
      {"address, password left blank",
       [](data::Account& a) { a.settings["baseUrl"] = "https://empty.example/"; },
       {{"password", ""}},
       true,
       std::nullopt},
      {"user, password left blank", [](data::Account& a) { a.settings["username"] = "bob"; }, {}, true, std::nullopt},
      {"address with a new password",
       [](data::Account& a) { a.settings["baseUrl"] = "https://empty.example/"; },
       {{"password", "new"}},
       true,
       R"({"password":"new"})"},
      {"kind",
       [](data::Account& a) {
         // Another kind needs other settings, so the whole account is rebuilt under the same id
         // and label.
         a = data::Account(a.id, a.label, data::ProviderKind::sftp, {{"host", "h"}});
       },
       {},
       true,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Back to the original connection and credential, every pairing in step.
    runTask(accounts().update(account, {}));
    // Must follow the update above: going back to the original address or user is itself a move
    // with no secrets given, which drops the credential.
    runTask(container->read(secretsProvider)->saveSecret("acc-1", {{"password", "old-secret"}}));
    // The secret was written directly to the store, past AccountsNotifier, so a spec kept from the
    // previous case has to be dropped by hand before the runs.
    container->invalidateFamily(remoteSpecForPairingProvider);
    runAll();
    std::map<std::string, size_t> rows;
    for (const char* id : {"p1", "p2", "p3"}) {
      rows[id] = indexRows(id);
      // Without rows at this point, the later check for 0 would pass even if nothing had been
      // removed.
      ASSERT_GT(rows[id], 0u) << id;
    }

    auto edited = account;
    c.edit(edited);
    runTask(accounts().update(edited, c.secrets));
    EXPECT_EQ(indexRows("p1"), c.moves ? 0u : rows["p1"]);
    EXPECT_EQ(indexRows("p2"), c.moves ? 0u : rows["p2"]);
    EXPECT_EQ(indexRows("p3"), rows["p3"]);  // another account's pairing
    EXPECT_EQ(stored("acc-1"), c.credential);
    EXPECT_EQ(stored("acc-2"), R"({"password":"other-secret"})");
    EXPECT_EQ(published("acc-1"), edited);
    // A pairing on an account left without credentials waits for them.
    auto spec = runTask(container->readAsync(remoteSpecForPairingProvider("p1")));
    // The spec exists exactly when a credential remains: with the address changed and the password
    // blank, both are absent.
    EXPECT_EQ(spec.has_value(), c.credential.has_value());
    if (spec) {
      EXPECT_EQ(spec->settings, edited.settings);
    }
  }
}

TEST_F(AccountMove, RunsOfTheAccountsPairingsAreHeldWhileItsIndexGoes) {
  auto& holds = *container->read(resolutionsUnderWayProvider);
  auto edited = account;
  edited.settings["baseUrl"] = "https://empty.example/";
  // A QCoro task starts running when it is called and returns at its first suspension, so the
  // holds can be checked before the task is awaited.
  auto update = accounts().update(edited, {{"password", "new"}});
  // The edit is waiting on the store or the index: the pairings on the
  // account refuse runs meanwhile, others run.
  ASSERT_FALSE(update.isReady());
  EXPECT_TRUE(holds.underWay("p1"));
  EXPECT_TRUE(holds.underWay("p2"));
  EXPECT_FALSE(holds.underWay("p3"));
  // A held pairing answers false from syncNow() instead of queueing the run.
  EXPECT_FALSE(runTask(container->notifier(syncControllerProvider("p1")).syncNow()));
  runTask(std::move(update));
  // The hold ends with the edit; one left behind would keep both pairings refusing runs.
  EXPECT_FALSE(holds.underWay("p1"));
  EXPECT_FALSE(holds.underWay("p2"));
}

// With the credential store locked the edit must fail as a whole. The account is compared both in
// the published list and in the database, so neither may have taken the new address, and the hold
// must be gone although the edit threw.
TEST_F(AccountMove, ARefusedStoreLeavesTheAccountAsItWas) {
  auto edited = account;
  edited.settings["baseUrl"] = "https://empty.example/";
  secrets->locked = true;
  EXPECT_THROW(runTask(accounts().update(edited, {})), data::CredentialStoreLocked);
  secrets->locked = false;
  EXPECT_EQ(published("acc-1"), account);
  EXPECT_EQ(db->listAccounts().at(0), account);  // "Home" sorts first
  EXPECT_FALSE(container->read(resolutionsUnderWayProvider)->underWay("p1"));
}

}  // namespace
}  // namespace tw::app
