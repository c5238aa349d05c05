// A keyring that stops answering while it asks for its password: the real
// Secret Service of run_with_keyring.sh, its prompts kept open by a
// stand-in for the desktop's prompter (no one types), and the daemon ended
// as a crash ends it. Every wait ends (at once when the daemon goes, at the
// limit otherwise) and nothing stays busy after it.

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <filesystem>

#include "app/data/secrets/async_secrets_store.h"
#include "app/data/secrets/keychain_secret_backend.h"
#include "app/services/setup_service/setup_service.h"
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

// Deadlines that pass only when the test says so.
class HeldDeadlines {
 public:
  data::KeyringWaits waits() {
    return {.deadline = [this](std::chrono::milliseconds, std::function<void()> expired) {
      auto held = std::make_shared<std::function<void()>>(std::move(expired));
      armed_.push_back(held);
      return std::shared_ptr<void>(held);
    }};
  }
  // Lets every deadline still armed pass.
  void pass() {
    std::vector<std::shared_ptr<std::function<void()>>> live;
    for (const auto& weak : armed_)
      if (auto held = weak.lock()) live.push_back(std::move(held));
    armed_.clear();
    for (const auto& expired : live) (*expired)();
  }

 private:
  std::vector<std::weak_ptr<std::function<void()>>> armed_;
};

const PairingStatus kWaitingForKeyring = StatusSyncing{0, 0, std::nullopt, true};

class KeyringGone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (withoutSecretService()) GTEST_SKIP() << "needs run_with_keyring.sh";
    runTask(container->notifier(accountsProvider).add(testing::webdavAccount("acc-gone"), {{"password", "pw"}}));
    auto p = testing::pairingNamed("p1", "acc-gone");
    p.localPath = (dir.path() / "local").string();
    std::filesystem::create_directories(p.localPath);
    container->notifier(pairingsProvider).add(p);
  }

  void TearDown() override {
    if (withoutSecretService()) return;
    if (!QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.secrets"))
      testing::startSecretServiceUnlocked();
    if (LoginKeyring::locked()) LoginKeyring::unlock();
    runTask(store->deleteSecret("acc-gone"));
  }

  std::shared_ptr<SyncController> controller() { return container->notifierHandle(syncControllerProvider("p1")); }

  engine::testing::TempDir dir;
  HeldDeadlines deadlines;
  std::shared_ptr<data::AppDatabase> db = std::make_shared<data::AppDatabase>(
      data::AppDatabase::open((dir.path() / "tarnwicker.db").string(), [] { return std::string("host"); }));
  std::shared_ptr<data::AsyncSecretsStore> store =
      std::make_shared<data::AsyncSecretsStore>(std::shared_ptr<data::AsyncSecretBackend>(
          data::makeKeychainAsyncSecretBackend("tarnwicker-test-gone", deadlines.waits())));
  std::unique_ptr<Container> container = std::make_unique<Container>(std::vector<Override>{
      appDatabaseProvider.overrideWithValue(db), secretsProvider.overrideWithValue(store),
      syncIndexDbPathProvider.overrideWithValue((dir.path() / "index.db").string()),
      notificationServiceProvider.overrideWithValue(
          std::static_pointer_cast<NotificationService>(std::make_shared<testing::RecordingNotifications>())),
      syncRunnerProvider.overrideWithValue(testing::folderSyncRunner(dir.path() / "remote"))});
};

// The daemon ends while its prompt is open: the run ends with the keyring's
// failure, the import that waited for the pairing goes ahead, and once the
// keyring is back the next run reads the credentials in the same process.
TEST_F(KeyringGone, TheKeyringEndingWhileItAsksEndsTheRunAndWhatWaitedForIt) {
  testing::OpenPrompter prompter;
  LoginKeyring::lock();
  auto waited = controller();
  auto run = waited->syncNow();
  TW_WAIT(prompter.opened() > 0);
  EXPECT_EQ(waited->state(), kWaitingForKeyring);
  auto import = container->read(setupServiceProvider)->applySetup(db->exportSetup(0));
  EXPECT_FALSE(import.isReady());

  testing::killSecretService();
  TW_WAIT(run.isReady());
  EXPECT_TRUE(runTask(std::move(run)));
  auto* error = std::get_if<StatusError>(&waited->state());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, std::string("Bad state: ") + data::kCredentialStoreGoneMessage);
  EXPECT_EQ(store->backend().waitingForUser(), 0);
  TW_WAIT(import.isReady());
  EXPECT_NO_THROW(runTask(std::move(import)));

  testing::startSecretServiceUnlocked();
  container->notifier(pairingsProvider).resume("p1");  // imported pairings arrive paused
  auto next = controller();
  EXPECT_TRUE(runTask(next->syncNow()));
  auto* idle = std::get_if<StatusIdle>(&next->state());
  ASSERT_NE(idle, nullptr) << std::get<StatusError>(next->state()).message;
  EXPECT_EQ(idle->lastReport->status, engine::SyncStatus::ok);
}

// No one answers the prompt: at the limit the run ends as on a keyring that
// stayed locked, the pairing is free again, and after an unlock the next
// run goes through.
TEST_F(KeyringGone, APromptNoOneAnswersEndsAtTheLimitAsLocked) {
  testing::OpenPrompter prompter;
  LoginKeyring::lock();
  auto waited = controller();
  auto run = waited->syncNow();
  TW_WAIT(prompter.opened() > 0);
  EXPECT_EQ(waited->state(), kWaitingForKeyring);
  deadlines.pass();
  TW_WAIT(run.isReady());
  EXPECT_TRUE(runTask(std::move(run)));
  auto* error = std::get_if<StatusError>(&waited->state());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, std::string("Bad state: ") + data::kCredentialStoreLockedMessage);

  LoginKeyring::unlock();
  EXPECT_TRUE(runTask(waited->syncNow()));
  auto* idle = std::get_if<StatusIdle>(&waited->state());
  ASSERT_NE(idle, nullptr) << std::get<StatusError>(waited->state()).message;
  EXPECT_EQ(idle->lastReport->status, engine::SyncStatus::ok);
}

// QtKeychain's own job asks for the password too (a new entry goes into the
// locked collection): its wait is bounded the same way, whether the daemon
// ends under it or no one answers. A job lost with the daemon never
// finishes, and QtKeychain runs one job at a time: the jobs after it still
// run.
TEST_F(KeyringGone, AStoreJobWaitingOnThePasswordEnds) {
  testing::OpenPrompter prompter;
  for (bool daemonEnds : {true, false}) {
    LoginKeyring::lock();
    const int before = prompter.opened();
    auto save = store->saveSecret("acc-new", {{"password", "n"}});
    TW_WAIT(prompter.opened() > before);
    if (daemonEnds)
      testing::killSecretService();
    else
      deadlines.pass();
    TW_WAIT(save.isReady());
    EXPECT_THROW(runTask(std::move(save)), data::CredentialStoreGone) << daemonEnds;
    if (daemonEnds) testing::startSecretServiceUnlocked();
  }
  LoginKeyring::unlock();
  runTask(store->saveSecret("acc-new", {{"password", "n"}}));
  EXPECT_EQ(runTask(store->readSecret("acc-new")), (data::StringMap{{"password", "n"}}));
  runTask(store->deleteSecret("acc-new"));
}

}  // namespace
}  // namespace tw::app
