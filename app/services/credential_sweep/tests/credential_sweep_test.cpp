#include "app/services/credential_sweep/credential_sweep.h"

#include <gtest/gtest.h>

#include <set>

#include "app/data/secrets/secrets_store.h"
#include "app/state/tests/support/run_task.h"
#include "core/errors.h"
#include "engine/tests/temp_dir.h"

namespace tw::app {
namespace {

using testing::runTask;

struct CredentialSweepTest : ::testing::Test {
  // The entries' state as the in-memory store holds them; keys in `locked`
  // count as in a locked collection.
  CredentialSweep::EntryProbe probe() {
    return [this](std::string key) -> QCoro::Task<std::optional<CredentialEntryState>> {
      if (locked.contains(key)) co_return CredentialEntryState::locked;
      co_return backend->entry(key) ? CredentialEntryState::unlocked : CredentialEntryState::absent;
    };
  }
  std::shared_ptr<CredentialSweep> makeSweep() {
    return CredentialSweep::create({.db = db, .secrets = secrets, .probe = probe()});
  }
  void account(const std::string& id) {
    db->insertAccount(data::Account(id, id, data::ProviderKind::webdav, {{"baseUrl", "https://dav.example/"}}));
  }
  void credential(const std::string& id) { runTask(backend->write(data::SecretsStore::key(id), "{}")); }
  bool stored(const std::string& id) const { return backend->entry(data::SecretsStore::key(id)).has_value(); }

  engine::testing::TempDir dir;
  std::shared_ptr<data::AppDatabase> db =
      std::make_shared<data::AppDatabase>(data::AppDatabase::open((dir.path() / "tarnwicker.db").string()));
  std::shared_ptr<data::MemoryAsyncSecretBackend> backend = std::make_shared<data::MemoryAsyncSecretBackend>();
  std::shared_ptr<data::AsyncSecretsStore> secrets = std::make_shared<data::AsyncSecretsStore>(backend);
  std::set<std::string> locked;
};

// Only what this database recorded goes; every other entry stays, and a
// record goes once its entry is gone.
TEST_F(CredentialSweepTest, RemovesOnlyTheRecordedCredentialsOfNoAccount) {
  account("kept");
  credential("kept");
  credential("another-folders");  // an account this database never had
  account("removed");
  credential("removed");
  db->deleteAccountRecordingCredential("removed");
  account("removed-gone");  // recorded, its entry went meanwhile
  db->deleteAccountRecordingCredential("removed-gone");
  account("removed-locked");
  credential("removed-locked");
  db->deleteAccountRecordingCredential("removed-locked");
  locked.insert(data::SecretsStore::key("removed-locked"));
  account("back");
  credential("back");
  db->deleteAccountRecordingCredential("back");
  account("back");  // a setup brought an account of that id back

  auto sweep = makeSweep();
  EXPECT_EQ(runTask(sweep->sweep()), 1);
  EXPECT_FALSE(stored("removed"));
  EXPECT_TRUE(stored("kept"));
  EXPECT_TRUE(stored("another-folders"));
  EXPECT_TRUE(stored("removed-locked"));
  EXPECT_TRUE(stored("back"));
  EXPECT_EQ(db->credentialRemovals(), (std::vector<std::string>{"back", "removed-locked"}));

  // Unlocked, the one left goes too.
  locked.clear();
  EXPECT_EQ(runTask(sweep->sweep()), 1);
  EXPECT_FALSE(stored("removed-locked"));
  EXPECT_EQ(db->credentialRemovals(), std::vector<std::string>{"back"});
  EXPECT_TRUE(stored("another-folders"));
}

// An account's credential is saved before its row is inserted: a sweep
// meanwhile must take the credential for one of an account.
TEST_F(CredentialSweepTest, LeavesTheStoreAloneWhileACredentialIsBeingSaved) {
  account("new");
  db->deleteAccountRecordingCredential("new");
  credential("new");
  auto sweep = makeSweep();
  auto saving = secrets->saveSecret("new", {{"password", "p"}});
  EXPECT_EQ(secrets->savesInFlight(), 1);
  EXPECT_EQ(runTask(sweep->sweep()), 0);
  runTask(std::move(saving));
  EXPECT_EQ(secrets->savesInFlight(), 0);
  EXPECT_TRUE(stored("new"));
  EXPECT_EQ(db->credentialRemovals(), std::vector<std::string>{"new"});
  // With no save under way and still no account, it goes.
  EXPECT_EQ(runTask(sweep->sweep()), 1);
  EXPECT_FALSE(stored("new"));
  EXPECT_TRUE(db->credentialRemovals().empty());
}

TEST_F(CredentialSweepTest, AStoreThatCannotBeAskedRemovesNothingAndKeepsTheRecords) {
  account("removed");
  credential("removed");
  db->deleteAccountRecordingCredential("removed");
  for (bool throws : {false, true}) {
    auto probe = [throws](std::string) -> QCoro::Task<std::optional<CredentialEntryState>> {
      if (throws) throw StateError("Credential store error (1): locked");
      co_return std::nullopt;
    };
    auto sweep = CredentialSweep::create({.db = db, .secrets = secrets, .probe = probe});
    EXPECT_EQ(runTask(sweep->sweep()), 0) << throws;
    EXPECT_TRUE(stored("removed")) << throws;
    EXPECT_EQ(db->credentialRemovals(), std::vector<std::string>{"removed"}) << throws;
  }
}

}  // namespace
}  // namespace tw::app
