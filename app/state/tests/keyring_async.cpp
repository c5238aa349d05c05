// Credentials read and written through the real Secret Service from the
// event loop: run_with_keyring.sh starts gnome-keyring-daemon in a private
// D-Bus session and sets TW_SECRET_SERVICE. A zero-interval timer counts
// the loop's turns; every call must return at once and let it fire while
// the store answers.

#include <gtest/gtest.h>
#include <QTimer>
#include <cstdlib>
#include <filesystem>

#include "app/data/secrets/async_secrets_store.h"
#include "app/data/secrets/keychain_secret_backend.h"
#include "app/services/notifications/notification_service.h"
#include "app/services/sync_controller/sync_controller.h"
#include "app/state/accounts_notifier.h"
#include "app/state/pairings_notifier.h"
#include "app/state/startup_values.h"
#include "app/state/tests/support/folder_runner.h"
#include "app/state/tests/support/keyring_control.h"
#include "app/state/tests/support/qt_wait.h"
#include "app/state/tests/support/state_fixture.h"
#include "engine/tests/support/test_env.h"

namespace tw::app {
namespace {

using engine::testing::withoutSecretService;
using testing::LoginKeyring;
using testing::runTask;

class KeyringAsync : public ::testing::Test {
 protected:
  void SetUp() override {
    if (withoutSecretService()) return;
    QObject::connect(&ticker, &QTimer::timeout, [this] { ++ticks; });
    ticker.start(0);
  }

  // Runs `task` and checks that the call returned before the store had
  // answered and that the loop kept turning meanwhile (a nested loop inside
  // the call would turn it too, but would not return first).
  template <class T>
  T whileTicking(QCoro::Task<T> task, const char* what) {
    EXPECT_FALSE(task.isReady()) << what;
    int before = ticks;
    if constexpr (std::is_void_v<T>) {
      runTask(std::move(task));
      EXPECT_GT(ticks, before) << what;
    } else {
      auto value = runTask(std::move(task));
      EXPECT_GT(ticks, before) << what;
      return value;
    }
  }

  void TearDown() override {
    if (engine::testing::env("TW_SECRET_SERVICE") && LoginKeyring::locked()) LoginKeyring::unlock();
  }

  std::shared_ptr<data::AsyncSecretsStore> shared = std::make_shared<data::AsyncSecretsStore>(
      std::shared_ptr<data::AsyncSecretBackend>(data::makeKeychainAsyncSecretBackend("tarnwicker-test-async")));
  data::AsyncSecretsStore& store = *shared;
  QTimer ticker;
  int ticks = 0;
};

TEST_F(KeyringAsync, WritesReadsAndDeletesWithoutBlockingTheLoop) {
  whileTicking(store.saveSecret("acc-1", {{"password", "pä ss"}, {"token", ""}}), "save");
  whileTicking(store.saveSecret("acc-2", {{"accessKey", "AK"}, {"secretKey", "SK"}}), "save second");

  auto first = whileTicking(store.readSecret("acc-1"), "read");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (data::StringMap{{"password", "pä ss"}}));

  // Two reads in flight at once each get their own entry.
  auto both = [this]() -> QCoro::Task<std::pair<std::optional<data::StringMap>, std::optional<data::StringMap>>> {
    auto a = store.readSecret("acc-1");
    auto b = store.readSecret("acc-2");
    auto ra = co_await std::move(a);
    auto rb = co_await std::move(b);
    co_return std::pair{ra, rb};
  };
  auto [a, b] = whileTicking(both(), "two reads");
  EXPECT_EQ(a->at("password"), "pä ss");
  EXPECT_EQ(*b, (data::StringMap{{"accessKey", "AK"}, {"secretKey", "SK"}}));

  whileTicking(store.deleteSecret("acc-1"), "delete");
  whileTicking(store.deleteSecret("acc-1"), "delete again");  // no entry: not an error
  EXPECT_EQ(whileTicking(store.readSecret("acc-1"), "read deleted"), std::nullopt);
  whileTicking(store.deleteSecret("acc-2"), "delete second");
}

// Locked, an entry is out of reach, not missing: with no one to answer the
// unlock prompt here (no display), the prompt ends dismissed. That must fail
// as a locked store, never read as "no credentials", and once the keyring
// is unlocked the next read finds the entry again.
TEST_F(KeyringAsync, ALockedKeyringIsToldApartFromAMissingEntry) {
  whileTicking(store.saveSecret("acc-locked", {{"password", "pw-locked"}}), "save");
  LoginKeyring::lock();
  ASSERT_TRUE(LoginKeyring::locked());
  int waits = 0;
  auto listening = store.backend().onWaitingChanged([&](int n) { waits += n > 0; });
  EXPECT_THROW(whileTicking(store.readSecret("acc-locked"), "read while locked"), data::CredentialStoreLocked);
  EXPECT_EQ(waits, 1);  // the read said it was waiting for the user
  EXPECT_EQ(store.backend().waitingForUser(), 0);
  // An entry that is not there at all is still just missing.
  EXPECT_EQ(whileTicking(store.readSecret("acc-never"), "read a missing entry"), std::nullopt);
  // A removal the keyring refused is not reported as done.
  EXPECT_THROW(whileTicking(store.deleteSecret("acc-locked"), "delete while locked"), data::CredentialStoreLocked);

  LoginKeyring::unlock();
  ASSERT_FALSE(LoginKeyring::locked());
  auto read = whileTicking(store.readSecret("acc-locked"), "read after unlock");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->at("password"), "pw-locked");
  whileTicking(store.deleteSecret("acc-locked"), "delete");
}

// The same through a pairing's run: its status shows the wait, the failure
// names the keyring (not a missing account), and after an unlock the next
// run reads the credentials again instead of keeping the failed answer.
TEST_F(KeyringAsync, ARunOnALockedKeyringWaitsThenFailsAsLockedAndTheNextRunReadsAgain) {
  engine::testing::TempDir dir;
  auto db = std::make_shared<data::AppDatabase>(
      data::AppDatabase::open((dir.path() / "tarnwicker.db").string(), [] { return std::string("host"); }));
  Container container({appDatabaseProvider.overrideWithValue(db), secretsProvider.overrideWithValue(shared),
                       syncIndexDbPathProvider.overrideWithValue((dir.path() / "index.db").string()),
                       notificationServiceProvider.overrideWithValue(std::static_pointer_cast<NotificationService>(
                           std::make_shared<testing::RecordingNotifications>())),
                       syncRunnerProvider.overrideWithValue(testing::folderSyncRunner(dir.path() / "remote"))});
  runTask(container.notifier(accountsProvider).add(testing::webdavAccount("acc-run"), {{"password", "pw"}}));
  auto p = testing::pairingNamed("p1", "acc-run");
  p.localPath = (dir.path() / "local").string();
  std::filesystem::create_directories(p.localPath);
  container.notifier(pairingsProvider).add(p);
  auto& controller = container.notifier(syncControllerProvider("p1"));
  std::vector<PairingStatus> seen;
  QObject::connect(&controller, &ChangeNotifier::changed, [&] { seen.push_back(controller.state()); });

  LoginKeyring::lock();
  EXPECT_TRUE(whileTicking(controller.syncNow(), "run while locked"));
  const PairingStatus waiting = StatusSyncing{0, 0, std::nullopt, true};
  EXPECT_NE(std::find(seen.begin(), seen.end(), waiting), seen.end());
  auto* error = std::get_if<StatusError>(&controller.state());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, std::string("Bad state: ") + data::kCredentialStoreLockedMessage);
  EXPECT_EQ(db->listReports("p1").at(0).failures.at(0).message, error->message);

  LoginKeyring::unlock();
  EXPECT_TRUE(whileTicking(controller.syncNow(), "run after unlock"));
  auto* idle = std::get_if<StatusIdle>(&controller.state());
  ASSERT_NE(idle, nullptr) << std::get<StatusError>(controller.state()).message;
  EXPECT_EQ(idle->lastReport->status, engine::SyncStatus::ok);
  whileTicking(store.deleteSecret("acc-run"), "delete");
}

}  // namespace
}  // namespace tw::app
