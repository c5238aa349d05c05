// A folder-change pairing run by the real engine in its worker against a
// folder-backed remote, with the platform's folder watch on the real local
// folder and a fake clock: the run's own temporary files, downloads and
// failures start no further run, and a fault that persists is retried ever
// more slowly and notified once.

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "app/services/sync_coordinator/sync_coordinator_provider.h"
#include "app/state/accounts_notifier.h"
#include "app/state/pairings_notifier.h"
#include "app/state/sync_values.h"
#include "app/state/tests/support/fake_timer_factory.h"
#include "app/state/tests/support/folder_runner.h"
#include "app/state/tests/support/state_fixture.h"
#include "core/errors.h"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine::testing::writeFile;
using testing::runTask;

constexpr int kWaitMs = 10000;

void settle() {
  for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
}

struct CoordinatorOwnRunsTest : testing::StateFixture {
  fs::path remoteRoot = dir.path() / "remote";
  fs::path elsewhere = dir.path() / "elsewhere";
  std::shared_ptr<testing::FakeTimerFactory> timers = std::make_shared<testing::FakeTimerFactory>();
  // Read on the workers' threads.
  std::shared_ptr<std::atomic<bool>> downloadsFail = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<int>> listings = std::make_shared<std::atomic<int>>(0);
  data::Pairing p;
  std::unique_ptr<DirectoryWatch> sentinel;
  int sentinelChanges = 0;

  CoordinatorOwnRunsTest() {
    SyncRunner runner =
        testing::folderSyncRunner(remoteRoot, [fail = downloadsFail, listings = listings](auto& provider) {
          provider.hook = [fail, listings](const std::string& op, const std::string&) {
            if (op == "list") ++*listings;
            if (op == "download" && *fail) throw StateError("the connection was reset");
          };
        });
    // The platform's folder watch stays: the run writes into a real folder.
    rebuildContainer(
        {syncRunnerProvider.overrideWithValue(runner), scheduleTimerFactoryProvider.overrideWithValue(timers)});
    runTask(container->notifier(accountsProvider).add(testing::webdavAccount("acc"), {{"password", "pw"}}));
    p = testing::pairingNamed("p", "acc");
    p.name = "Photos";
    p.localPath = (dir.path() / "local").string();
    p.direction = "pull";
    p.scheduleKind = data::ScheduleKind::onChange;
    fs::create_directories(p.localPath);
    fs::create_directories(elsewhere);
    writeFile((remoteRoot / p.remotePrefix).string(), "a.txt", "from the other side");
    container->notifier(pairingsProvider).add(p);
    // The user's own files stay out of the pull: a first pull holds any
    // deletion of files it never saw for approval, which is not what this
    // test is about.
    container->notifier(filterRulesProvider(p.id))
        .replace({data::FilterRuleRecord{
            "mine", p.id, 0,
            engine::FilterRule::create(engine::FilterAction::exclude, "mine*", engine::FilterTarget::files)}});
    container->read(syncCoordinatorProvider);
    // A watch of another folder on the same watcher reads the same kernel
    // queue in order: once it has seen a change made now, every event before
    // it has been delivered.
    sentinel =
        container->read(directoryWatcherProvider)
            ->watch(
                QString::fromStdString(elsewhere.string()), [this](const FolderChanges&) { ++sentinelChanges; }, [] {});
  }

  void userChange(const std::string& name) {
    writeFile(p.localPath, name, "the user's");
    ASSERT_TRUE(QTest::qWaitFor([&] { return timers->nextDueIn() == kFolderChangeDebounce; }, kWaitMs));
  }

  // Every run started so far has finished and the watch has delivered what
  // they wrote.
  void quiet() {
    bool idle = false;
    auto wait = [](std::shared_ptr<SyncCoordinator> c, bool& flag) -> QCoro::Task<> {
      co_await c->whenIdle();
      flag = true;
    };
    auto task = wait(container->read(syncCoordinatorProvider), idle);
    ASSERT_TRUE(QTest::qWaitFor([&] { return idle; }, kWaitMs));
    const int before = sentinelChanges;
    writeFile(elsewhere.string(), "sentinel-" + std::to_string(before), "x");
    ASSERT_TRUE(QTest::qWaitFor([&] { return sentinelChanges > before; }, kWaitMs));
    settle();
  }

  void advance(std::chrono::milliseconds by) {
    timers->advance(by);
    settle();
    quiet();
  }

  long failuresShown() const {
    return std::count_if(notifications->shown.begin(), notifications->shown.end(),
                         [](const std::string& s) { return s.starts_with("failure:Photos:"); });
  }
};

TEST_F(CoordinatorOwnRunsTest, AFailingDownloadDoesNotRestartItselfAndIsNotifiedOncePerStreak) {
  userChange("mine.txt");
  advance(kFolderChangeDebounce);
  ASSERT_EQ(listings->load(), 1);
  EXPECT_FALSE(fs::exists(fs::path(p.localPath) / "a.txt"));
  EXPECT_EQ(failuresShown(), 1);
  // The run's temporary download file came and went in the watched folder:
  // no run follows, however long nothing else happens.
  EXPECT_EQ(timers->nextDueIn(), kFirstBackoff);
  advance(2h);
  EXPECT_EQ(listings->load(), 1);

  // The user changes something: one try, which fails again, unnotified.
  userChange("mine-2.txt");
  advance(kFolderChangeDebounce);
  EXPECT_EQ(listings->load(), 2);
  EXPECT_EQ(failuresShown(), 1);
  EXPECT_EQ(timers->nextDueIn(), 2 * kFirstBackoff);

  // A change during the wait is tried when the wait is over.
  downloadsFail->store(false);
  userChange("mine-3.txt");
  advance(kFolderChangeDebounce);
  EXPECT_EQ(listings->load(), 2);
  advance(2 * kFirstBackoff);
  EXPECT_EQ(listings->load(), 3);
  EXPECT_TRUE(fs::exists(fs::path(p.localPath) / "a.txt"));
  EXPECT_EQ(notifications->shown.back(), "completed:Photos:1");
  EXPECT_EQ(failuresShown(), 1);

  // The download that landed under its name is the run's own: no run.
  EXPECT_EQ(timers->nextDueIn(), std::nullopt);
  advance(2h);
  EXPECT_EQ(listings->load(), 3);
}

}  // namespace
}  // namespace tw::app
