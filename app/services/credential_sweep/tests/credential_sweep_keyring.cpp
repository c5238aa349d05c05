// The credential sweep against a real Secret Service: run_with_keyring.sh
// starts gnome-keyring-daemon in a private D-Bus session, its login keyring
// unlocked with a known password, and sets TW_SECRET_SERVICE. Entries are
// written and read through QtKeychain, as the application does.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <filesystem>

#include "app/data/secrets/keychain_secret_backend.h"
#include "app/data/secrets/secrets_store.h"
#include "app/services/credential_sweep/credential_sweep.h"
#include "app/services/credential_sweep/secret_service_keys.h"
#include "app/state/accounts_notifier.h"
#include "app/state/startup_values.h"
#include "app/state/tests/support/keyring_control.h"
#include "app/state/tests/support/qt_wait.h"
#include "app/state/tests/support/run_task.h"
#include "engine/tests/support/test_env.h"
#include "engine/tests/temp_dir.h"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using engine::testing::withoutSecretService;
using testing::LoginKeyring;
using testing::runTask;

constexpr const char* kService = "tarnwicker-sweep-test";
constexpr const char* kOtherService = "tarnwicker-sweep-other";

data::Account account(const std::string& id) {
  return data::Account(id, id, data::ProviderKind::webdav, {{"baseUrl", "https://dav.example/" + id + "/"}});
}

class CredentialSweepKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (withoutSecretService()) GTEST_SKIP() << "needs run_with_keyring.sh";
  }
  void TearDown() override {
    if (withoutSecretService()) return;
    if (LoginKeyring::locked()) LoginKeyring::unlock();
    for (const auto& key : written) runTask(backend->remove(key));
    for (const auto& key : writtenElsewhere) runTask(otherBackend->remove(key));
  }

  std::optional<std::string> entry(const std::string& key) { return runTask(backend->read(key)); }
  void save(const std::string& id) {
    runTask(secrets->saveSecret(id, {{"password", "pw-" + id}}));
    written.push_back(data::SecretsStore::key(id));
  }
  bool stored(const std::string& id) {
    return entry(data::SecretsStore::key(id)) == "{\"password\":\"pw-" + id + "\"}";
  }

  // A sweep over `database`, as start-up makes it, started and run once.
  std::shared_ptr<CredentialSweep> startSweep(std::shared_ptr<data::AppDatabase> database) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    auto sweep = CredentialSweep::create({
        .db = std::move(database),
        .secrets = secrets,
        .probe =
            [bus](std::string key) {
              return secretServiceEntryState(bus, QString::fromLatin1(kService), std::move(key));
            },
        .bus = bus,
    });
    QObject::connect(sweep.get(), &CredentialSweep::swept, [this](int n) {
      ++sweeps;
      removed += n;
    });
    const int before = sweeps;
    sweep->start();
    // Waits inside a helper: an ASSERT here ends only the helper.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sweeps > before; }, tw::testing::kWaitMs));
    return sweep;
  }

  engine::testing::TempDir dir;
  std::string dbPath = (dir.path() / "tarnwicker.db").string();
  std::shared_ptr<data::AppDatabase> db = std::make_shared<data::AppDatabase>(data::AppDatabase::open(dbPath));
  std::shared_ptr<data::AsyncSecretBackend> backend{data::makeKeychainAsyncSecretBackend(kService)};
  std::shared_ptr<data::AsyncSecretsStore> secrets = std::make_shared<data::AsyncSecretsStore>(backend);
  std::shared_ptr<data::AsyncSecretBackend> otherBackend{data::makeKeychainAsyncSecretBackend(kOtherService)};
  std::vector<std::string> written;
  std::vector<std::string> writtenElsewhere;
  int sweeps = 0;
  int removed = 0;
};

TEST_F(CredentialSweepKeyring, RemovesOnlyTheCredentialsItsDatabaseRecorded) {
  db->insertAccount(account("kept"));
  save("kept");
  save("never-recorded");
  db->insertAccount(account("recorded"));
  save("recorded");
  db->deleteAccountRecordingCredential("recorded");
  runTask(backend->write("commercial.update-check-at", "1700000000000"));
  written.push_back("commercial.update-check-at");
  runTask(otherBackend->write("account.recorded", "another application's"));
  writtenElsewhere.push_back("account.recorded");

  startSweep(db);
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(entry("account.recorded"), std::nullopt);
  EXPECT_TRUE(db->credentialRemovals().empty());
  EXPECT_TRUE(stored("kept"));
  EXPECT_TRUE(stored("never-recorded"));
  EXPECT_EQ(entry("commercial.update-check-at"), "1700000000000");
  EXPECT_EQ(runTask(otherBackend->read("account.recorded")), "another application's");
}

// A start on a database that lacks the first one's accounts, as start-up
// would open it: another data folder, or a fresh one after the first was
// moved aside as start-up's message on a damaged file advises. Every
// credential of the first stays, and its database, put back, finds them.
TEST_F(CredentialSweepKeyring, AStartOnAnotherDatabaseKeepsEveryCredentialOfTheFirst) {
  for (const std::string id : {"first-a", "first-b"}) {
    db->insertAccount(account(id));
    save(id);
  }
  struct Case {
    const char* name;
    bool movedAside;
  };
  for (const Case& c : {Case{"another data folder", false}, Case{"the database moved aside", true}}) {
    SCOPED_TRACE(c.name);
    db->close();
    std::string second = (dir.path() / "elsewhere" / "tarnwicker.db").string();
    if (c.movedAside) {
      fs::rename(dbPath, dbPath + ".moved-aside");
      second = dbPath;
    } else {
      fs::create_directories(fs::path(second).parent_path());
    }
    auto fresh = std::make_shared<data::AppDatabase>(data::AppDatabase::open(second));
    auto sweep = startSweep(fresh);
    EXPECT_EQ(removed, 0);
    EXPECT_TRUE(stored("first-a"));
    EXPECT_TRUE(stored("first-b"));

    sweep.reset();
    fresh->close();
    if (c.movedAside) {
      fs::remove(dbPath);
      fs::rename(dbPath + ".moved-aside", dbPath);
    }
    db = std::make_shared<data::AppDatabase>(data::AppDatabase::open(dbPath));
    EXPECT_EQ(db->listAccounts().size(), 2u);
    startSweep(db);
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(runTask(secrets->readSecret("first-a")), (data::StringMap{{"password", "pw-first-a"}}));
  }
}

// The account is removed while the keyring is locked: its row goes, its
// credential cannot, and the database records it. Nothing can be removed
// while the keyring stays locked; once it is unlocked the credential goes,
// without a restart, and so does its record.
TEST_F(CredentialSweepKeyring, ACredentialLeftBehindGoesOnceTheKeyringIsUnlocked) {
  Container container({appDatabaseProvider.overrideWithValue(db), secretsProvider.overrideWithValue(secrets)});
  auto& accounts = container.notifier(accountsProvider);
  runTask(accounts.add(account("removed-while-locked"), {{"password", "pw-removed-while-locked"}}));
  written.push_back("account.removed-while-locked");
  runTask(accounts.add(account("still-here"), {{"password", "pw-still-here"}}));
  written.push_back("account.still-here");
  LoginKeyring::lock();

  // No one answers the unlock prompt here: the removal goes ahead without it.
  runTask(accounts.remove("removed-while-locked"));
  EXPECT_EQ(container.read(accountsProvider).size(), 1u);
  EXPECT_EQ(db->credentialRemovals(), std::vector<std::string>{"removed-while-locked"});

  auto sweep = startSweep(db);
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(db->credentialRemovals(), std::vector<std::string>{"removed-while-locked"});

  LoginKeyring::unlock();
  TW_WAIT(removed == 1);
  EXPECT_EQ(entry("account.removed-while-locked"), std::nullopt);
  EXPECT_TRUE(db->credentialRemovals().empty());
  EXPECT_TRUE(stored("still-here"));
}

}  // namespace
}  // namespace tw::app
