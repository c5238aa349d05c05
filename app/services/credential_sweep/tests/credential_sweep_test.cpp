#include "app/services/credential_sweep/credential_sweep.h"

#include <gtest/gtest.h>

#include "app/state/tests/support/run_task.h"
#include "core/errors.h"
#include "engine/tests/temp_dir.h"

namespace tw::app {
namespace {

using testing::runTask;

TEST(OrphanCredentialIds, OnlyAccountEntriesWithoutTheirAccount) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::set<std::string> accounts;
    std::vector<std::string> orphans;
  };
  const Case cases[] = {
      {"an account's own entry stays", {"account.a1"}, {"a1"}, {}},
      {"an entry of a removed account goes", {"account.a1", "account.gone"}, {"a1"}, {"gone"}},
      {"the update check's time is ours and stays", {"commercial.update-check-at"}, {}, {}},
      {"anything not named account.<id> stays", {"account.", "accounts.x", "Account.x", "x.account.y"}, {}, {}},
      {"an id is matched whole", {"account.a1-old", "account.a"}, {"a1"}, {"a1-old", "a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(orphanCredentialIds(c.keys, c.accounts), c.orphans) << c.name;
}

// An account's credential is saved before its row is inserted: a sweep
// meanwhile must take the credential for one of an account.
TEST(CredentialSweep, LeavesTheStoreAloneWhileACredentialIsBeingSaved) {
  engine::testing::TempDir dir;
  auto db = std::make_shared<data::AppDatabase>(data::AppDatabase::open((dir.path() / "tarnwicker.db").string()));
  auto backend = std::make_shared<data::MemoryAsyncSecretBackend>();
  auto secrets = std::make_shared<data::AsyncSecretsStore>(backend);
  auto listKeys = [backend]() -> QCoro::Task<std::optional<std::vector<std::string>>> {
    std::vector<std::string> keys;
    if (backend->entry("account.new")) keys.push_back("account.new");
    co_return keys;
  };
  auto sweep = CredentialSweep::create({.db = db, .secrets = secrets, .listKeys = listKeys});

  runTask(backend->write("account.new", "{}"));
  auto saving = secrets->saveSecret("new", {{"password", "p"}});
  EXPECT_EQ(secrets->savesInFlight(), 1);
  EXPECT_EQ(runTask(sweep->sweep()), 0);
  runTask(std::move(saving));
  EXPECT_EQ(secrets->savesInFlight(), 0);
  EXPECT_TRUE(backend->entry("account.new"));
  // With no save under way and still no account, it goes.
  EXPECT_EQ(runTask(sweep->sweep()), 1);
  EXPECT_FALSE(backend->entry("account.new"));
}

TEST(CredentialSweep, AStoreThatCannotBeAskedRemovesNothing) {
  engine::testing::TempDir dir;
  auto db = std::make_shared<data::AppDatabase>(data::AppDatabase::open((dir.path() / "tarnwicker.db").string()));
  auto secrets = std::make_shared<data::AsyncSecretsStore>(std::make_shared<data::MemoryAsyncSecretBackend>());
  for (bool throws : {false, true}) {
    auto listKeys = [throws]() -> QCoro::Task<std::optional<std::vector<std::string>>> {
      if (throws) throw StateError("Credential store error (1): locked");
      co_return std::nullopt;
    };
    auto sweep = CredentialSweep::create({.db = db, .secrets = secrets, .listKeys = listKeys});
    EXPECT_EQ(runTask(sweep->sweep()), 0) << throws;
  }
}

}  // namespace
}  // namespace tw::app
