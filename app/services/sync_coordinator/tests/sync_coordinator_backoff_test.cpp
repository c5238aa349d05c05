// Background runs that keep failing, on a fake clock and a fake folder
// watch: each failure makes the pairing's next background try wait longer,
// and only the first failure of a streak is notified.

#include <gtest/gtest.h>
#include <QCoreApplication>

#include <memory>
#include <optional>
#include <string>

#include "app/services/sync_coordinator/sync_coordinator.h"
#include "app/state/tests/support/fake_directory_watcher.h"
#include "app/state/tests/support/fake_timer_factory.h"
#include "app/state/tests/support/run_task.h"

namespace tw::app {
namespace {

using namespace std::chrono_literals;

void settle() {
  for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
}

struct Outcomes {
  int runs = 0;
  int notified = 0;
  bool failing = true;
};

QCoro::Task<bool> countedRun(std::shared_ptr<Outcomes> outcomes) {
  ++outcomes->runs;
  co_return true;
}

QCoro::Task<> countedNotification(std::shared_ptr<Outcomes> outcomes) {
  ++outcomes->notified;
  co_return;
}

data::Pairing watched(const std::string& id, data::ScheduleKind kind = data::ScheduleKind::onChange,
                      std::optional<int64_t> minutes = std::nullopt) {
  data::Pairing p;
  p.id = id;
  p.name = id;
  p.localPath = "/watched/" + id;
  p.accountId = "acc";
  p.direction = "twoWay";
  p.scheduleKind = kind;
  p.intervalMinutes = minutes;
  return p;
}

struct BackoffTest : ::testing::Test {
  BackoffTest() {
    SyncCoordinator::Collaborators c;
    c.runPairing = [o = outcomes](std::string) { return countedRun(o); };
    c.runApproved = [o = outcomes](std::string, int64_t) { return countedRun(o); };
    c.onError = [](const std::string&, const std::string&) {};
    c.afterBackground = [o = outcomes](std::string) { return countedNotification(o); };
    c.lastRunFailed = [o = outcomes](const std::string&) { return o->failing; };
    c.timerFactory = timers;
    c.watcher = watcher;
    coordinator = SyncCoordinator::create(std::move(c));
    coordinator->apply({watched("w")});
  }

  // A change of a user's file, and its quiet time passed.
  void userChange() {
    watcher->emitChange("/watched/w");
    advance(kFolderChangeDebounce);
  }
  void advance(std::chrono::milliseconds by) {
    timers->advance(by);
    settle();
  }

  std::shared_ptr<Outcomes> outcomes = std::make_shared<Outcomes>();
  std::shared_ptr<testing::FakeTimerFactory> timers = std::make_shared<testing::FakeTimerFactory>();
  std::shared_ptr<testing::FakeDirectoryWatcher> watcher = std::make_shared<testing::FakeDirectoryWatcher>();
  std::shared_ptr<SyncCoordinator> coordinator;
};

TEST(Backoff, DoublesFromItsFirstWaitUpToItsCap) {
  struct Case {
    int failures;
    std::chrono::milliseconds cap;
    std::chrono::milliseconds delay;
  };
  const Case cases[] = {
      {1, kMaxWatchBackoff, 30s},
      {2, kMaxWatchBackoff, 60s},
      {3, kMaxWatchBackoff, 120s},
      {7, kMaxWatchBackoff, 1920s},
      {8, kMaxWatchBackoff, 3600s},
      {1000, kMaxWatchBackoff, 3600s},
      {1, 15min, 30s},
      {5, 15min, 480s},
      {6, 15min, 900s},
      {1, 10s, 10s},
      {3, 1min, 1min},
      {1000, std::chrono::milliseconds{intervalMs(std::numeric_limits<int64_t>::max())},
       std::chrono::milliseconds{intervalMs(std::numeric_limits<int64_t>::max())}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backoffDelay(c.failures, c.cap), c.delay) << c.failures << " failures, cap " << c.cap.count();
  }
}

TEST_F(BackoffTest, EachFailureWaitsLongerAndOnlyTheFirstOfAStreakIsNotified) {
  userChange();
  EXPECT_EQ(outcomes->runs, 1);
  EXPECT_EQ(outcomes->notified, 1);
  EXPECT_EQ(timers->nextDueIn(), 30s);

  // A change during the wait: its try is made when the wait is over.
  advance(10s);
  userChange();
  EXPECT_EQ(outcomes->runs, 1);
  advance(15s - 1ms);
  EXPECT_EQ(outcomes->runs, 1);
  advance(1ms);
  EXPECT_EQ(outcomes->runs, 2);
  EXPECT_EQ(outcomes->notified, 1);
  EXPECT_EQ(timers->nextDueIn(), 60s);
  // Nothing more without a change.
  advance(2h);
  EXPECT_EQ(outcomes->runs, 2);

  // The third failure in a row, after a change that came after the wait.
  userChange();
  EXPECT_EQ(outcomes->runs, 3);
  EXPECT_EQ(outcomes->notified, 1);
  EXPECT_EQ(timers->nextDueIn(), 120s);

  // The fault is mended: the run after the wait succeeds and is notified;
  // the streak is over and a later change runs without waiting.
  outcomes->failing = false;
  userChange();
  EXPECT_EQ(outcomes->runs, 3);
  advance(120s);
  EXPECT_EQ(outcomes->runs, 4);
  EXPECT_EQ(outcomes->notified, 2);
  EXPECT_EQ(timers->nextDueIn(), std::nullopt);

  // A new streak is notified again, from the first wait.
  outcomes->failing = true;
  userChange();
  EXPECT_EQ(outcomes->runs, 5);
  EXPECT_EQ(outcomes->notified, 3);
  EXPECT_EQ(timers->nextDueIn(), 30s);
}

TEST_F(BackoffTest, TheUserEndsAStreakByARunThatWorksOrByPausing) {
  struct Case {
    const char* name;
    std::function<void(BackoffTest&)> end;
  };
  const Case cases[] = {
      {"a manual run that works",
       [](BackoffTest& t) {
         t.outcomes->failing = false;
         EXPECT_EQ(testing::runTask(t.coordinator->syncPairing("w")), SyncAdmissionResult::completed);
         t.outcomes->failing = true;
       }},
      {"pausing and resuming",
       [](BackoffTest& t) {
         auto p = watched("w");
         p.paused = true;
         t.coordinator->apply({p});
         t.coordinator->apply({watched("w")});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BackoffTest& t = *this;
    userChange();
    userChange();
    advance(30s);
    const int runs = outcomes->runs;
    const int notified = outcomes->notified;
    c.end(t);
    // No wait, and the next failure is the first of a streak.
    userChange();
    EXPECT_EQ(outcomes->runs, runs + 1 + (std::string(c.name) == "a manual run that works" ? 1 : 0));
    EXPECT_EQ(outcomes->notified, notified + 1);
    advance(2h);
  }
}

TEST_F(BackoffTest, AnIntervalScheduleWaitsNoLongerThanItsInterval) {
  coordinator->apply({watched("i", data::ScheduleKind::interval, 2)});
  for (int run = 1; run <= 6; ++run) {
    advance(2min);
    EXPECT_EQ(outcomes->runs, run);
  }
  EXPECT_EQ(outcomes->notified, 1);
}

}  // namespace
}  // namespace tw::app
