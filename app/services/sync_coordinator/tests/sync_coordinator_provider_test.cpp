// The container's coordinator wired to the real sync controllers, the real
// database and a real worker run against a folder-backed remote; the clock
// and the folder watch are fakes so schedules fire when the test says.

#include "app/services/sync_coordinator/sync_coordinator_provider.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTest>

#include <filesystem>

#include "app/data/secrets/secrets_store.h"
#include "app/state/accounts_notifier.h"
#include "app/state/pairings_notifier.h"
#include "app/state/sync_values.h"
#include "app/state/tests/support/fake_directory_watcher.h"
#include "app/state/tests/support/fake_timer_factory.h"
#include "app/state/tests/support/folder_runner.h"
#include "app/state/tests/support/state_fixture.h"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine::testing::FolderProvider;
using engine::testing::writeFile;
using testing::runTask;
using Strings = std::vector<std::string>;

// The longest a test waits for a worker, in milliseconds. A wait ends as soon as its condition
// holds, so only a failing test spends the whole time.
constexpr int kWaitMs = 10000;
// The fake clock starts here, so an expected firing time can be written as kT plus the interval.
constexpr int64_t kT = 1'700'000'000'000;

// One event can queue another, as when a resumed coroutine starts the next step, hence many passes
// rather than one. It does not wait for a worker; waitForIdle is for that.
void settle() {
  for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
}

struct CoordinatorProviderTest : testing::StateFixture {
  // The base class is constructed before this initialiser runs, so dir is ready to be used here.
  fs::path remoteRoot = dir.path() / "remote";
  std::shared_ptr<testing::FakeTimerFactory> timers = std::make_shared<testing::FakeTimerFactory>(kT);
  std::shared_ptr<testing::FakeDirectoryWatcher> watcher = std::make_shared<testing::FakeDirectoryWatcher>();

  CoordinatorProviderTest() {
    // Each run is a real worker with the real engine, against a folder that
    // stands for the remote.
    SyncRunner runner = testing::folderSyncRunner(remoteRoot);
    // The replacements are in place before a test first reads the coordinator, so it is made with
    // the fake clock and the fake watch from the start.
    rebuildContainer({syncRunnerProvider.overrideWithValue(runner),
                      scheduleTimerFactoryProvider.overrideWithValue(timers),
                      directoryWatcherProvider.overrideWithValue(watcher)});
  }

  // Adds an account and a pairing that belong together through the id "acc-" plus the pairing's
  // id. Without secrets the account is still added, but with an empty map, so a run gets as far as
  // looking for credentials.
  data::Pairing addPairing(const std::string& id, data::ScheduleKind kind, std::optional<int64_t> minutes,
                           bool withSecrets = true) {
    runTask(container->notifier(accountsProvider)
                .add(testing::webdavAccount("acc-" + id),
                     withSecrets ? data::StringMap{{"password", "pw"}} : data::StringMap{}));
    auto p = testing::pairingNamed(id, "acc-" + id);
    p.name = "Pairing " + id;
    p.localPath = (dir.path() / "local" / id).string();
    p.direction = "push";
    p.scheduleKind = kind;
    p.intervalMinutes = minutes;
    // The folder must exist before the pairing is added: a coordinator that is already made takes
    // up the new list within that call, and tests write files here straight afterwards.
    fs::create_directories(p.localPath);
    container->notifier(pairingsProvider).add(p);
    return p;
  }

  // The first call in a test makes the coordinator, and intervals count from that moment. The
  // reference keeps nothing alive, so it must not be used after the container is reset.
  SyncCoordinator& coordinator() { return *container->read(syncCoordinatorProvider); }
  const PairingStatus& status(const std::string& id) { return container->read(syncControllerProvider(id)); }

  // Waits for the worker's events of the runs the schedules started.
  bool waitForIdle() {
    bool idle = false;
    // The coordinator is taken by value so that the coroutine holds a share of it while suspended.
    // The flag is a reference to the local above, which the wait below reads.
    auto wait = [](std::shared_ptr<SyncCoordinator> c, bool& flag) -> QCoro::Task<> {
      co_await c->whenIdle();
      flag = true;
    };
    auto task = wait(container->read(syncCoordinatorProvider), idle);
    // qWaitFor handles events while it polls, which is what lets the worker's results arrive. It
    // answers false when kWaitMs passes first, so callers assert on it.
    return QTest::qWaitFor([&] { return idle; }, kWaitMs);
  }
};

TEST_F(CoordinatorProviderTest, FollowsThePairingListFromItsFirstRead) {
  // Added before anything has read the coordinator, so the first read has to pick it up from the
  // existing list. 15 minutes are 900,000 ms, hence kT + 900'000 below.
  addPairing("a", data::ScheduleKind::interval, 15);
  // The list as it is when the coordinator is made.
  EXPECT_EQ(container->read(scheduleRuntimeProvider), (ScheduleRuntimeMap{{"a", {kT + 900'000, false}}}));
  // Every later list, and the schedule view follows each revision.
  int viewChanges = 0;
  QObject context;
  // Listening starts after the first read, so only later changes count: adding "w" is one and
  // pausing "a" is the second. The resume comes after the count is checked.
  container->listen(scheduleRuntimeProvider, &context, [&] { ++viewChanges; });
  addPairing("w", data::ScheduleKind::onChange, std::nullopt);
  EXPECT_EQ(container->read(scheduleRuntimeProvider),
            (ScheduleRuntimeMap{{"a", {kT + 900'000, false}}, {"w", {std::nullopt, true}}}));
  container->notifier(pairingsProvider).pause("a");
  EXPECT_EQ(container->read(scheduleRuntimeProvider), (ScheduleRuntimeMap{{"w", {std::nullopt, true}}}));
  EXPECT_EQ(viewChanges, 2);
  container->notifier(pairingsProvider).resume("a");
  EXPECT_EQ(container->read(scheduleRuntimeProvider).size(), 2u);

  // An unreachable folder shows as the pairing's error.
  watcher->setMissing(QString::fromStdString((dir.path() / "local" / "gone").string()));
  // The folder is marked missing before the pairing is added, so the very first attempt to watch
  // it fails and no schedule entry is made.
  addPairing("gone", data::ScheduleKind::onChange, std::nullopt);
  EXPECT_EQ(status("gone"), PairingStatus(StatusError{"Folder unreachable"}));
  EXPECT_FALSE(container->read(scheduleRuntimeProvider).contains("gone"));
}

TEST_F(CoordinatorProviderTest, ABackgroundRunIsReportedAndAManualOneIsNot) {
  auto p = addPairing("p", data::ScheduleKind::interval, 15);
  writeFile(p.localPath, "a.txt", "alpha");
  writeFile(p.localPath, "b.txt", "beta");
  writeFile(p.localPath, "c.txt", "gamma");
  coordinator();  // start-up reads it first
  // The interval was armed when the coordinator was made on the line above, so this fires it once
  // and starts a background run.
  timers->advance(15min);
  ASSERT_TRUE(waitForIdle());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !notifications->shown.empty(); }, kWaitMs));
  // The text holds the kind of notification, the pairing's name and the number of files
  // transferred, here the three files written above.
  EXPECT_EQ(notifications->shown, (Strings{"completed:Pairing p:3"}));
  EXPECT_TRUE(fs::exists(remoteRoot / p.remotePrefix / "c.txt"));

  // The same kind of run asked for by the user: no notification.
  writeFile(p.localPath, "d.txt", "delta");
  writeFile(p.localPath, "e.txt", "epsilon");
  writeFile(p.localPath, "f.txt", "zeta");
  // Again three new files, as many as were notified before, so the trigger is the only difference
  // that can explain the silence.
  EXPECT_EQ(runTask(coordinator().syncPairing("p")), SyncAdmissionResult::completed);
  auto* idle = std::get_if<StatusIdle>(&status("p"));
  ASSERT_TRUE(idle && idle->lastReport);
  EXPECT_EQ(idle->lastReport->filesTransferred, 3);
  // Gives a queued notification the chance to appear before its absence is checked.
  settle();
  EXPECT_EQ(notifications->shown, (Strings{"completed:Pairing p:3"}));

  // A background run with nothing to do: no notification either.
  timers->advance(15min);
  ASSERT_TRUE(waitForIdle());
  settle();
  EXPECT_EQ(notifications->shown.size(), 1u);
}

TEST_F(CoordinatorProviderTest, ABackgroundRunThatFailsIsRecordedAndReported) {
  auto p = addPairing("p", data::ScheduleKind::onChange, std::nullopt, false);
  // The account was added with an empty map; taking its key away leaves no entry for the run to
  // find.
  runTask(secrets->remove(data::SecretsStore::key("acc-p")));
  coordinator();
  watcher->emitChange(QString::fromStdString(p.localPath));
  // The change alone starts nothing. The run begins once the quiet time after it has passed on the
  // fake clock.
  timers->advance(kFolderChangeDebounce);
  ASSERT_TRUE(waitForIdle());
  // The same message has to reach both places: the pairing's status and the notification.
  EXPECT_EQ(status("p"), PairingStatus(StatusError{"Account not found or credentials missing"}));
  EXPECT_EQ(notifications->shown, (Strings{"failure:Pairing p:Account not found or credentials missing"}));
}

TEST_F(CoordinatorProviderTest, TheCoordinatorIsDisposedWithTheContainer) {
  addPairing("a", data::ScheduleKind::interval, 15);
  // A manual pairing has no timer, so the single active timer counted below belongs to "a".
  addPairing("m", data::ScheduleKind::manual, std::nullopt);
  int closed = 0;
  QObject context;
  QObject::connect(&coordinator(), &SyncCoordinator::scheduleRuntimeChangesClosed, &context, [&] { ++closed; });
  // The coroutine owns a share of the coordinator, so the object outlives the container and can
  // still answer the waiting request.
  auto waiting = [](std::shared_ptr<SyncCoordinator> c, std::optional<SyncAdmissionResult>& out) -> QCoro::Task<> {
    out = co_await c->syncPairing("m");
  };
  std::optional<SyncAdmissionResult> answer;
  // Admitted, and its step has not begun when the container goes.
  auto task = waiting(container->read(syncCoordinatorProvider), answer);
  ASSERT_EQ(timers->activeCount(), 1u);
  // No events are handled between the request and this line, so the admitted step is still queued
  // when the coordinator is disposed.
  container.reset();
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(timers->activeCount(), 0u);
  // The queued step now gets its turn, finds the coordinator disposed and answers unavailable
  // instead of running.
  settle();
  EXPECT_EQ(answer, SyncAdmissionResult::unavailable);
}

TEST_F(CoordinatorProviderTest, EachOutcomeGetsItsNotification) {
  // Every finished run is wrapped in StatusIdle, whatever its result. The notification therefore
  // depends on the report inside and not on the kind of status alone.
  auto report = [](engine::SyncStatus s, int64_t files, std::vector<engine::FileFailure> failures = {}) {
    engine::SyncReport r;
    r.pairingId = "p";
    r.status = s;
    r.filesTransferred = files;
    r.failures = std::move(failures);
    return PairingStatus(StatusIdle{r});
  };
  struct Case {
    const char* name;
    PairingStatus status;
    Strings shown;
  };
  // A partial run with the failures "locked" and "gone" shows only "locked". An ok run that moved
  // no file shows nothing, while a partial run with an empty failure list still shows a failure,
  // with a general text.
  const Case cases[] = {
      {"ok with 3 files", report(engine::SyncStatus::ok, 3), {"completed:Home:3"}},
      {"ok with no file", report(engine::SyncStatus::ok, 0), {}},
      {"failed", report(engine::SyncStatus::failed, 0, {{"", "disk full"}}), {"failure:Home:disk full"}},
      {"partial: the first failure",
       report(engine::SyncStatus::partial, 2, {{"a", "locked"}, {"b", "gone"}}),
       {"failure:Home:locked"}},
      {"partial without failures", report(engine::SyncStatus::partial, 2), {"failure:Home:Unknown error"}},
      {"attention report", report(engine::SyncStatus::attention, 0), {"attention:Home"}},
      {"held plan", StatusAttention{}, {"attention:Home"}},
      {"error", StatusError{"Bad state: boom"}, {"failure:Home:Bad state: boom"}},
      {"idle without report", StatusIdle{}, {}},
      {"still syncing", StatusSyncing{1, 2, "a"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one notification list, so it is emptied first or a case would see the texts
    // of the one before.
    notifications->shown.clear();
    runTask(notifyOutcome(notifications, "Home", c.status));
    EXPECT_EQ(notifications->shown, c.shown);
  }
  // A pairing no longer in the list: nothing.
  notifications->shown.clear();
  // This status would be notified for a listed pairing, so the silence below can only come from
  // "gone" not being in the list.
  container->notifier(syncControllerProvider("gone")).recordError("boom");
  runTask(notifyAfterBackground(*container, "gone"));
  EXPECT_TRUE(notifications->shown.empty());
}

}  // namespace
}  // namespace tw::app
