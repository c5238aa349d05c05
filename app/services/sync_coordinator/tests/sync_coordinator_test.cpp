// The coordinator on a fake clock and fake folder watches, with run
// functions the test holds and releases, so every waiting state can be seen.

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QObject>

#include <algorithm>
#include <coroutine>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/sync_coordinator/sync_coordinator.h"
#include "app/state/tests/support/fake_directory_watcher.h"
#include "app/state/tests/support/fake_timer_factory.h"
#include "app/state/tests/support/run_task.h"
#include "core/errors.h"

namespace tw::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeDirectoryWatcher;
using testing::FakeTimerFactory;
using Strings = std::vector<std::string>;

// The start of the fake clock. Expected firing times are written as kT plus milliseconds.
constexpr int64_t kT = 1'700'000'000'000;

// Lets every queued step and resumption run; nothing here waits for time.
void settle() {
  for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
}

// Something a held run waits for until the test releases it.
class Latch {
 public:
  // The latch is marked open before the waiters are resumed, so a run that waits on it again
  // passes straight through. The list is moved out first, so nothing a resumed run does can change
  // the vector being walked.
  void open() {
    open_ = true;
    for (auto waiter : std::exchange(waiters_, {})) waiter.resume();
  }
  auto wait() {
    // Holds only a reference, so the latch must outlive the suspended run. fakeRun sees to that
    // with a shared pointer in its own frame.
    struct Awaiter {
      Latch& latch;
      bool await_ready() const noexcept { return latch.open_; }
      void await_suspend(std::coroutine_handle<> h) { latch.waiters_.push_back(h); }
      void await_resume() const noexcept {}
    };
    return Awaiter{*this};
  }

 private:
  // Nothing sets this back to false: a latch opens once, and each held run gets a new one.
  bool open_ = false;
  std::vector<std::coroutine_handle<>> waiters_;
};

// What the run functions do and what they saw.
struct Runs {
  // Steps are written here in the order they happen, so comparing the whole log checks order and
  // number together.
  Strings log;
  // Read once, when a run starts. Changing it later neither holds nor releases runs that have
  // already passed that point.
  bool hold = false;  // runs wait for release()
  // Oldest first. Runs follow one another, so there is normally one entry at most, and the next
  // appears when the one before it ends.
  std::vector<std::shared_ptr<Latch>> held;
  bool ran = true;                              // what a run answers
  // The text is thrown as a StateError, whose message puts "Bad state: " in front: "boom" is seen
  // as "Bad state: boom".
  std::map<std::string, std::string> failures;  // pairing id -> failure text
  bool afterBackgroundFails = false;

  // Lets the oldest held run finish.
  void releaseOne() {
    // On an empty list the assertion leaves the function, so front() is not called on nothing.
    // This form of assertion needs a function that returns void.
    ASSERT_FALSE(held.empty());
    auto latch = held.front();
    held.erase(held.begin());
    latch->open();
    // Lets the chain move on before returning. While hold is set, the next run in the queue has
    // then logged its start and is itself held.
    settle();
  }
};

// Stands for both run functions. The arguments are taken by value because the coroutine goes on
// after the call that started it. The end is logged before a failure is thrown, so a failing run
// leaves both its lines in the log.
QCoro::Task<bool> fakeRun(std::shared_ptr<Runs> runs, std::string what) {
  runs->log.push_back("start " + what);
  if (runs->hold) {
    auto latch = std::make_shared<Latch>();
    runs->held.push_back(latch);
    co_await latch->wait();
  }
  runs->log.push_back("end " + what);
  // The id is the part before the first space: "a approving 7" gives "a". Without a space find
  // returns npos and substr keeps the whole text.
  const auto id = what.substr(0, what.find(' '));
  if (auto it = runs->failures.find(id); it != runs->failures.end()) throw StateError(it->second);
  co_return runs->ran;
}

QCoro::Task<> fakeAfterBackground(std::shared_ptr<Runs> runs, std::string id) {
  // Logged before it may throw, so a test can tell a step that failed from one that was not taken.
  runs->log.push_back("after " + id);
  if (runs->afterBackgroundFails) throw StateError("no notification service");
  co_return;
}

// What became of a request. While done is false it still waits or runs; afterwards either result
// or error is filled, not both.
struct Answer {
  bool done = false;
  std::optional<SyncAdmissionResult> result;
  std::string error;
};

// Turns a task into an Answer a test can look at without waiting. A refused request completes
// inside the call, so done is already true when this returns. A failure is kept as text, so it
// does not escape from a coroutine nobody awaits.
QCoro::Task<> capture(QCoro::Task<SyncAdmissionResult> task, std::shared_ptr<Answer> answer) {
  try {
    answer->result = co_await std::move(task);
  } catch (const std::exception& e) {
    answer->error = e.what();
  }
  answer->done = true;
}

// The defaults give a pairing without a timer or a watch, which runs only when asked. The folder
// is always "/watched/" plus the id, the path the tests give to the fake watcher.
data::Pairing pairing(const std::string& id, data::ScheduleKind kind = data::ScheduleKind::manual,
                      std::optional<int64_t> minutes = std::nullopt, bool paused = false) {
  data::Pairing p;
  p.id = id;
  p.name = "Pairing " + id;
  p.localPath = "/watched/" + id;
  p.accountId = "acc";
  p.remotePrefix = id;
  p.direction = "twoWay";
  p.scheduleKind = kind;
  p.intervalMinutes = minutes;
  p.paused = paused;
  return p;
}

data::Pairing everyMinutes(const std::string& id, int64_t minutes) {
  return pairing(id, data::ScheduleKind::interval, minutes);
}
data::Pairing onChange(const std::string& id) {
  return pairing(id, data::ScheduleKind::onChange);
}
// Works on its own copy, so the caller's pairing stays as it was.
data::Pairing paused(data::Pairing p) {
  p.paused = true;
  return p;
}

class SyncCoordinatorTest : public ::testing::Test {
 public:
  SyncCoordinatorTest() {
    SyncCoordinator::Collaborators c;
    // The functions own a share of the log rather than pointing into the fixture, because the run
    // coroutines they start keep using it while they are suspended.
    c.runPairing = [runs = runs](std::string id) { return fakeRun(runs, id); };
    c.runApproved = [runs = runs](std::string id, int64_t n) {
      return fakeRun(runs, id + " approving " + std::to_string(n));
    };
    c.onError = [this](const std::string& id, const std::string& message) { errors.push_back(id + ": " + message); };
    c.afterBackground = [runs = runs](std::string id) { return fakeAfterBackground(runs, id); };
    c.gate = gate;
    c.timerFactory = timers;
    c.watcher = watcher;
    coordinator = SyncCoordinator::create(std::move(c));
    // Sender and receiver live on the same thread, so the slots run inside the emitting call.
    // Tests can therefore check the revisions right after apply, without handling events.
    QObject::connect(coordinator.get(), &SyncCoordinator::scheduleRuntimeChanges, coordinator.get(),
                     [this](qint64 revision) { revisions.push_back(revision); });
    QObject::connect(coordinator.get(), &SyncCoordinator::scheduleRuntimeChangesClosed, coordinator.get(),
                     [this] { ++closed; });
  }

  std::shared_ptr<Answer> request(const std::string& id, SyncTrigger trigger = SyncTrigger::manual,
                                  std::optional<int64_t> approved = std::nullopt) {
    auto answer = std::make_shared<Answer>();
    // The returned task is dropped on purpose: a QCoro task starts at once and goes on without its
    // handle. The shared Answer is how the test learns of the end.
    capture(coordinator->syncPairing(id, approved, trigger), answer);
    return answer;
  }

  std::shared_ptr<Runs> runs = std::make_shared<Runs>();
  // Shared with the coordinator, so a test can suspend and resume admission from outside.
  std::shared_ptr<SyncAdmissionGate> gate = std::make_shared<SyncAdmissionGate>();
  std::shared_ptr<FakeTimerFactory> timers = std::make_shared<FakeTimerFactory>(kT);
  std::shared_ptr<FakeDirectoryWatcher> watcher = std::make_shared<FakeDirectoryWatcher>();
  std::shared_ptr<SyncCoordinator> coordinator;
  Strings errors;
  std::vector<qint64> revisions;
  int closed = 0;
};

constexpr auto completed = SyncAdmissionResult::completed;
constexpr auto unavailable = SyncAdmissionResult::unavailable;
constexpr auto background = SyncTrigger::background;
constexpr auto manual = SyncTrigger::manual;

TEST_F(SyncCoordinatorTest, RefusedRequestsAnswerAtOnceAndCountNothing) {
  // Each case puts the coordinator into a state that refuses "p1", then takes it back to one that
  // admits it.
  struct Case {
    const char* name;
    std::function<void(SyncCoordinatorTest&)> arrange;
    std::function<void(SyncCoordinatorTest&)> undo;
  };
  const Case cases[] = {
      {"paused pairing", [](auto& t) { t.coordinator->apply({paused(pairing("p1"))}); },
       [](auto& t) { t.coordinator->apply({pairing("p1")}); }},
      {"pairing not in the list", [](auto& t) { t.coordinator->apply({pairing("other")}); },
       [](auto& t) { t.coordinator->apply({pairing("p1")}); }},
      {"gate suspended",
       [](auto& t) {
         t.coordinator->apply({pairing("p1")});
         t.gate->suspend();
       },
       [](auto& t) { t.gate->resume(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*this);
    // Three background requests are one more than the limit of two. If refusals took up places,
    // the two requests made after undo would be refused as well.
    for (auto trigger : {manual, background, background, background}) {
      auto answer = request("p1", trigger);
      // Checked before any event is handled, so the refusal must have come within the call itself.
      ASSERT_TRUE(answer->done);
      EXPECT_EQ(answer->result, unavailable);
    }
    settle();
    EXPECT_TRUE(runs->log.empty());
    // Nothing was counted: two background requests are admitted afterwards.
    c.undo(*this);
    auto first = request("p1", background);
    auto second = request("p1", background);
    settle();
    EXPECT_EQ(first->result, completed);
    EXPECT_EQ(second->result, completed);
    EXPECT_EQ(runs->log, (Strings{"start p1", "end p1", "after p1", "start p1", "end p1", "after p1"}));
    runs->log.clear();
  }
}

// A place is taken on admission and given back when the run ends, so a request that waits counts
// as much as one that runs.
TEST_F(SyncCoordinatorTest, BackgroundRequestsAreLimitedPerPairingAndManualOnesAreNot) {
  coordinator->apply({pairing("p1"), pairing("p2")});
  runs->hold = true;

  // Two background requests of an idle pairing wait or run; the third is refused.
  auto b1 = request("p1", background);
  auto b2 = request("p1", background);
  // b1 and b2 have taken both places although neither has started yet.
  auto b3 = request("p1", background);
  EXPECT_TRUE(b3->done);
  EXPECT_EQ(b3->result, unavailable);
  // The limit is per pairing.
  auto other = request("p2", background);
  EXPECT_FALSE(other->done);
  settle();
  runs->releaseOne();  // p1 (b1)
  EXPECT_EQ(b1->result, completed);
  // One of p1's two places is free again.
  auto b4 = request("p1", background);
  EXPECT_FALSE(b4->done);
  EXPECT_EQ(request("p1", background)->result, unavailable);
  // The releases follow the order of admission across pairings: b2, then the request of p2, then
  // b4.
  runs->releaseOne();  // p1 (b2)
  runs->releaseOne();  // p2
  runs->releaseOne();  // p1 (b4)
  EXPECT_EQ(b2->result, completed);
  EXPECT_EQ(other->result, completed);
  EXPECT_EQ(b4->result, completed);
  EXPECT_TRUE(runs->held.empty());

  // While a manual request waits or runs, one background request is admitted.
  auto m1 = request("p1", manual);
  settle();
  auto withManual = request("p1", background);
  EXPECT_FALSE(withManual->done);
  auto refused = request("p1", background);
  EXPECT_TRUE(refused->done);
  EXPECT_EQ(refused->result, unavailable);
  // Manual requests are never refused for their number.
  std::vector<std::shared_ptr<Answer>> manuals;
  // The background place of "p1" is taken at this point, yet all five are admitted.
  for (int i = 0; i < 5; ++i) manuals.push_back(request("p1", manual));
  for (const auto& m : manuals) EXPECT_FALSE(m->done);
  while (!runs->held.empty()) runs->releaseOne();
  EXPECT_EQ(m1->result, completed);
  EXPECT_EQ(withManual->result, completed);
  for (const auto& m : manuals) EXPECT_EQ(m->result, completed);
  // With no manual request left, the limit is two again.
  runs->hold = false;
  auto again1 = request("p1", background);
  auto again2 = request("p1", background);
  EXPECT_FALSE(again1->done);
  EXPECT_FALSE(again2->done);
  settle();
}

TEST_F(SyncCoordinatorTest, RunsOfAllPairingsFollowOneAnotherInTheOrderOfAdmission) {
  coordinator->apply({pairing("a"), pairing("b")});
  runs->hold = true;
  auto a1 = request("a");
  auto b = request("b", background);
  // The 7 is an approved count, which sends this request to runApproved instead of runPairing. The
  // log shows it as "a approving 7".
  auto a2 = request("a", manual, 7);
  // Nothing runs inside the call that admitted it.
  EXPECT_TRUE(runs->log.empty());
  // Only the first admitted step starts. The others wait even though one of them belongs to
  // another pairing.
  settle();
  EXPECT_EQ(runs->log, (Strings{"start a"}));
  runs->releaseOne();
  EXPECT_EQ(a1->result, completed);
  EXPECT_FALSE(b->done);
  EXPECT_EQ(runs->log, (Strings{"start a", "end a", "start b"}));
  runs->releaseOne();
  // "after b" stands before the next start: the step after a background run belongs to its turn,
  // and the following run waits for it.
  EXPECT_EQ(runs->log, (Strings{"start a", "end a", "start b", "end b", "after b", "start a approving 7"}));
  runs->releaseOne();
  EXPECT_EQ(b->result, completed);
  EXPECT_EQ(a2->result, completed);
  EXPECT_EQ(runs->log.back(), "end a approving 7");
}

TEST_F(SyncCoordinatorTest, AtItsTurnARequestIsDroppedWhenItsPairingIsGoneOrPaused) {
  coordinator->apply({pairing("a"), pairing("b"), pairing("c")});
  runs->hold = true;
  // This run is held while the list changes below, so the three requests behind it are judged
  // against the new list when their turns come.
  auto first = request("a");
  auto pausedLater = request("b");
  auto removedLater = request("c");
  auto suspendedLater = request("a", background);
  settle();
  // "b" is now paused and "c" is left out. The run of "a" that is under way is not affected.
  coordinator->apply({pairing("a"), paused(pairing("b"))});
  // A request admitted before a suspension still calls its run function: the
  // controller behind it is the one that refuses.
  gate->suspend();
  // One release is enough for three turns: the first run ends, "b" and "c" are dropped without a
  // run, and the last request starts and is held.
  runs->releaseOne();
  EXPECT_EQ(first->result, completed);
  EXPECT_EQ(pausedLater->result, unavailable);
  EXPECT_EQ(removedLater->result, unavailable);
  EXPECT_FALSE(suspendedLater->done);
  runs->releaseOne();
  EXPECT_EQ(suspendedLater->result, completed);
  EXPECT_EQ(runs->log, (Strings{"start a", "end a", "start a", "end a", "after a"}));
}

TEST_F(SyncCoordinatorTest, FailuresReachManualRequestersAndAreRecordedForBackgroundOnes) {
  coordinator->apply({pairing("a"), pairing("b")});
  runs->failures["a"] = "disk on fire";
  auto manualFailure = request("a");
  auto afterIt = request("b");
  settle();
  // The error is thrown to whoever awaits the manual request, which is why onError stays unused up
  // to here.
  EXPECT_EQ(manualFailure->error, "Bad state: disk on fire");
  // A failed step does not stop the chain.
  EXPECT_EQ(afterIt->result, completed);
  EXPECT_TRUE(errors.empty());

  // A background failure goes to onError (the scheduler path).
  coordinator->apply({everyMinutes("a", 1), pairing("b")});
  timers->advance(60s);
  settle();
  EXPECT_EQ(errors, (Strings{"a: Bad state: disk on fire"}));
  // A background run that failed does not take the step after it; only onError hears of it.
  EXPECT_EQ(std::count(runs->log.begin(), runs->log.end(), "after a"), 0);
}

TEST_F(SyncCoordinatorTest, TheStepAfterABackgroundRunIsTakenOnlyWhenItRan) {
  coordinator->apply({pairing("p")});
  struct Case {
    const char* name;
    SyncTrigger trigger;
    bool ran;
    bool afterFails;
    Strings log;
  };
  // The answer is completed in every case, even when the run reports that it did not run or the
  // step after it throws. Only the log tells the cases apart.
  const Case cases[] = {
      {"background run that ran", background, true, false, {"start p", "end p", "after p"}},
      {"background run that did not run", background, false, false, {"start p", "end p"}},
      {"manual run", manual, true, false, {"start p", "end p"}},
      {"failing step after the run", background, true, true, {"start p", "end p", "after p"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runs->log.clear();
    runs->ran = c.ran;
    runs->afterBackgroundFails = c.afterFails;
    auto answer = request("p", c.trigger);
    settle();
    EXPECT_EQ(answer->result, completed);
    EXPECT_EQ(runs->log, c.log);
  }
}

TEST_F(SyncCoordinatorTest, WhenIdleWaitsForEveryRequestAdmittedBeforeIt) {
  coordinator->apply({pairing("a"), pairing("b")});
  // With nothing admitted the task must finish by itself; otherwise this call would not return.
  testing::runTask(coordinator->whenIdle());  // idle at first

  runs->hold = true;
  request("a");
  request("b");
  bool idle = false;
  auto waiter = [](std::shared_ptr<SyncCoordinator> c, bool& flag) -> QCoro::Task<> {
    co_await c->whenIdle();
    flag = true;
  };
  // whenIdle is called at this point, behind the first two requests and ahead of the third.
  auto task = waiter(coordinator, idle);
  // A request admitted after the call is not waited for.
  request("a");
  settle();
  // This ends the run of "a". The run of "b" was also admitted before the call, so the waiter
  // stays suspended.
  runs->releaseOne();
  EXPECT_FALSE(idle);
  runs->releaseOne();
  settle();
  // Idle is reported although the third request is held at this moment.
  EXPECT_TRUE(idle);
  // Lets the third run finish, so no suspended coroutine is left behind when the test ends.
  runs->releaseOne();
}

TEST_F(SyncCoordinatorTest, SyncAllRequestsEveryPairingInListOrderAndPassesOnAFailure) {
  // The ids are deliberately not in alphabetical order, so the log proves that the list's order
  // counts. The paused pairing in the middle is passed over and does not make the whole call fail.
  coordinator->apply({pairing("c"), paused(pairing("a")), pairing("b")});
  testing::runTask(coordinator->syncAll());
  EXPECT_EQ(runs->log, (Strings{"start c", "end c", "start b", "end b"}));

  runs->log.clear();
  runs->failures["c"] = "boom";
  try {
    // As background requests, the run that works leaves an "after" line and the failing one does
    // not. The failure of "c" does not keep "b" from running.
    testing::runTask(coordinator->syncAll(background));
    // Reached only if nothing was thrown; without this line a missing failure would pass
    // unnoticed.
    ADD_FAILURE() << "syncAll did not fail";
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "Bad state: boom");
  }
  // The failure came after every answer.
  EXPECT_EQ(runs->log, (Strings{"start c", "end c", "start b", "end b", "after b"}));
}

TEST_F(SyncCoordinatorTest, AnIntervalIsCountedFromArmingAndThenFromEachFiring) {
  coordinator->apply({everyMinutes("p", 15)});
  // 15 minutes are 900,000 ms, counted from the moment of apply.
  EXPECT_EQ(coordinator->scheduleRuntime(), (ScheduleRuntimeMap{{"p", {kT + 900'000, false}}}));
  EXPECT_EQ(revisions, (std::vector<qint64>{1}));

  runs->hold = true;
  // One millisecond short of the firing time, so a timer that fires early would show here.
  timers->advance(899'999ms);
  settle();
  EXPECT_TRUE(runs->log.empty());
  timers->advance(1ms);
  // Re-armed at the moment of firing, while the fired run has not even started.
  EXPECT_EQ(coordinator->scheduleRuntime().at("p").nextRunAtMs, kT + 1'800'000);
  EXPECT_EQ(timers->nextDueIn(), 900'000ms);
  settle();
  EXPECT_EQ(runs->log, (Strings{"start p"}));
  // The second firing comes while the first run is still held. Its request takes the second
  // background place and waits for its turn.
  timers->advance(900'000ms);
  EXPECT_EQ(coordinator->scheduleRuntime().at("p").nextRunAtMs, kT + 2'700'000);
  runs->releaseOne();
  runs->releaseOne();
  EXPECT_EQ(runs->log, (Strings{"start p", "end p", "after p", "start p", "end p", "after p"}));
  // One revision for arming and one for each of the two firings. The ends of the runs publish
  // nothing.
  EXPECT_EQ(revisions, (std::vector<qint64>{1, 2, 3}));
}

TEST_F(SyncCoordinatorTest, AnIntervalBeyondThe32BitTimerFiresAtItsTime) {
  // 40,000 minutes: 2,400,000,000 ms, more than a 32-bit millisecond count.
  coordinator->apply({everyMinutes("p", 40'000)});
  EXPECT_EQ(coordinator->scheduleRuntime().at("p").nextRunAtMs, kT + 2'400'000'000);
  EXPECT_EQ(timers->nextDueIn(), 2'400'000'000ms);
  // Ends the longest single step of the platform timer. The interval is not over, so the remainder
  // has to be waited for without starting a run.
  timers->advance(kMaxPlatformTimerStep);
  settle();
  EXPECT_TRUE(runs->log.empty());
  // Brings the clock to one millisecond before the full 2,400,000,000 ms.
  timers->advance(2'400'000'000ms - kMaxPlatformTimerStep - 1ms);
  settle();
  EXPECT_TRUE(runs->log.empty());
  timers->advance(1ms);
  settle();
  EXPECT_EQ(runs->log, (Strings{"start p", "end p", "after p"}));

  // An interval whose milliseconds overflow 64 bits waits for ever instead of
  // wrapping round to a time in the past.
  const int64_t huge = std::numeric_limits<int64_t>::max() / 1000;
  coordinator->apply({everyMinutes("p", huge)});
  EXPECT_EQ(coordinator->scheduleRuntime().at("p").nextRunAtMs, std::numeric_limits<int64_t>::max());
  // The wait is cut to what is left between now and the last moment the clock can express, so
  // adding it to the current time does not overflow.
  EXPECT_EQ(timers->nextDueIn(), std::chrono::milliseconds::max() - std::chrono::milliseconds{timers->nowMs()});
}

TEST(IntervalMs, MultipliesMinutesAndSaturates) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t minutes;
    int64_t ms;
  };
  // 35,791 and 35,792 minutes lie on either side of 2,147,483,647 ms, the 32-bit limit, and
  // neither is cut. The largest 64-bit number divided by 60,000 is the last value multiplied
  // exactly; one minute more gives the maximum.
  const Case cases[] = {
      {1, 60'000},
      {15, 900'000},
      {35'791, 2'147'460'000},
      {35'792, 2'147'520'000},
      {kMax / 60'000, kMax / 60'000 * 60'000},
      {kMax / 60'000 + 1, kMax},
      {kMax, kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(intervalMs(c.minutes), c.ms) << c.minutes;
}

TEST_F(SyncCoordinatorTest, ApplyChangesOnlyWhatChangedAndPublishesEachChange) {
  const auto a = everyMinutes("a", 15);
  const auto w = onChange("w");
  coordinator->apply({a, w, pairing("m")});
  EXPECT_EQ(coordinator->scheduleRuntime(),
            (ScheduleRuntimeMap{{"a", {kT + 900'000, false}}, {"w", {std::nullopt, true}}}));
  // One revision for the interval and one for the watch. The manual pairing has no schedule and
  // adds none.
  EXPECT_EQ(revisions.size(), 2u);
  EXPECT_EQ(timers->activeCount(), 1u);
  EXPECT_EQ(watcher->watchCount("/watched/w"), 1);

  // The steps build on one another: each list is compared with the one applied just before it, so
  // their order matters.
  struct Step {
    const char* name;
    std::vector<data::Pairing> list;
    int newRevisions;
    ScheduleRuntimeMap runtime;
    int watchCalls;             // total so far
    const char* watchedFolder;  // the one live watch, or none
  };
  auto renamed = a;
  renamed.name = "renamed";
  renamed.concurrency = 2;
  auto moved = w;
  moved.localPath = "/watched/elsewhere";
  timers->advance(60'000ms);  // so that a re-armed interval shows a new time
  const int64_t now = kT + 60'000;
  const ScheduleRuntime watching{std::nullopt, true};
  // A changed interval is cancelled and armed again, so it counts from now: kT + 60,000 +
  // 1,800,000. Unchanged schedules keep their old time. Replacing an interval or a folder
  // publishes two revisions, while stopping or starting one publishes a single one.
  const Step steps[] = {
      {"the same list again",
       {a, w, pairing("m")},
       0,
       {{"a", {kT + 900'000, false}}, {"w", watching}},
       1,
       "/watched/w"},
      {"other fields than the schedule",
       {renamed, w},
       0,
       {{"a", {kT + 900'000, false}}, {"w", watching}},
       1,
       "/watched/w"},
      {"a new interval: a removal and a new value",
       {everyMinutes("a", 30), w},
       2,
       {{"a", {now + 1'800'000, false}}, {"w", watching}},
       1,
       "/watched/w"},
      {"a new folder",
       {everyMinutes("a", 30), moved},
       2,
       {{"a", {now + 1'800'000, false}}, {"w", watching}},
       2,
       "/watched/elsewhere"},
      {"paused", {paused(everyMinutes("a", 30)), moved}, 1, {{"w", watching}}, 2, "/watched/elsewhere"},
      {"resumed",
       {everyMinutes("a", 30), moved},
       1,
       {{"a", {now + 1'800'000, false}}, {"w", watching}},
       2,
       "/watched/elsewhere"},
      {"made manual", {pairing("a"), moved}, 1, {{"w", watching}}, 2, "/watched/elsewhere"},
      {"interval without minutes",
       {pairing("a", data::ScheduleKind::interval), moved},
       0,
       {{"w", watching}},
       2,
       "/watched/elsewhere"},
      {"removed", {}, 1, {}, 2, nullptr},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    const auto before = revisions.size();
    coordinator->apply(s.list);
    // The difference is taken for each step, so a revision too many is reported under the step
    // that caused it.
    EXPECT_EQ(revisions.size() - before, static_cast<size_t>(s.newRevisions));
    EXPECT_EQ(coordinator->scheduleRuntime(), s.runtime);
    EXPECT_EQ(watcher->watchCalls(), s.watchCalls);
    // Only the schedules in the view hold a timer or a watch.
    size_t intervals = 0;
    // Only an interval has a next run time; a watch has none. Their number must equal the number
    // of active timers, or a cancelled one has been left behind.
    for (const auto& [id, r] : s.runtime) intervals += r.nextRunAtMs ? 1 : 0;
    EXPECT_EQ(timers->activeCount(), intervals);
    // Both folders are checked after each step, so a move has to end the old watch as well as
    // start the new one.
    for (const char* folder : {"/watched/w", "/watched/elsewhere"}) {
      const bool live = s.watchedFolder && std::string(s.watchedFolder) == folder;
      EXPECT_EQ(watcher->watchCount(folder), live ? 1 : 0) << folder;
    }
  }
  // Revisions count from 1 without a gap: the 2 from the first apply and the 8 from the steps give
  // 10 at the end.
  for (size_t i = 0; i < revisions.size(); ++i) EXPECT_EQ(revisions[i], static_cast<qint64>(i + 1));
  EXPECT_EQ(coordinator->scheduleRuntimeRevision(), static_cast<int64_t>(revisions.size()));
  // No cancelled schedule ever starts a run.
  timers->advance(std::chrono::hours(24));
  watcher->emitChange("/watched/w");
  timers->advance(10s);
  settle();
  EXPECT_TRUE(runs->log.empty());
}

TEST_F(SyncCoordinatorTest, ABurstOfFolderChangesGivesOneRunFiveSecondsAfterTheLast) {
  coordinator->apply({onChange("w")});
  watcher->emitChange("/watched/w");
  timers->advance(1s);
  watcher->emitChange("/watched/w");
  timers->advance(1s);
  watcher->emitChange("/watched/w");
  // The changes came at 0, 1 and 2 seconds and each one restarted the wait, so the run is due at 7
  // seconds. This stops at 6.999.
  timers->advance(4999ms);
  settle();
  EXPECT_TRUE(runs->log.empty());
  timers->advance(1ms);
  settle();
  EXPECT_EQ(runs->log, (Strings{"start w", "end w", "after w"}));
  // The two earlier changes must not lead to runs of their own later.
  timers->advance(std::chrono::hours(1));
  settle();
  EXPECT_EQ(runs->log.size(), 3u);
}

TEST_F(SyncCoordinatorTest, AnUnreachableFolderIsRecordedAndTriedAgainOnResume) {
  watcher->setMissing("/watched/w");
  // One failing watch does not stop the rest of the list: the interval is armed in the same call.
  coordinator->apply({onChange("w"), everyMinutes("i", 5)});
  EXPECT_EQ(errors, (Strings{"w: Folder unreachable"}));
  EXPECT_FALSE(coordinator->scheduleRuntime().contains("w"));
  EXPECT_EQ(revisions.size(), 1u);  // the interval only
  // Applying the same list does not try again.
  coordinator->apply({onChange("w"), everyMinutes("i", 5)});
  // The count stays at one because the pairing's schedule has not changed since the failed
  // attempt.
  EXPECT_EQ(watcher->watchCalls(), 1);

  // Pausing and resuming tries again.
  watcher->setMissing("/watched/w", false);
  // Pausing forgets the failed attempt, so the next apply sees the pairing as new and watches its
  // folder again.
  coordinator->apply({paused(onChange("w")), everyMinutes("i", 5)});
  coordinator->apply({onChange("w"), everyMinutes("i", 5)});
  EXPECT_EQ(watcher->watchCalls(), 2);
  EXPECT_EQ(coordinator->scheduleRuntime().at("w"), (ScheduleRuntime{std::nullopt, true}));

  // A watched folder that goes away.
  watcher->emitUnreachable("/watched/w");
  EXPECT_EQ(errors, (Strings{"w: Folder unreachable", "w: Folder unreachable"}));
  EXPECT_FALSE(coordinator->scheduleRuntime().contains("w"));
  // Arming the interval, the watch that succeeded and the loss of that watch give one revision
  // each. The first failed attempt gave none.
  EXPECT_EQ(revisions.size(), 3u);
  watcher->emitChange("/watched/w");
  // The quiet time passes without a run, since the lost watch no longer reports to the
  // coordinator. The interval of 5 minutes is not due yet, so the log stays empty.
  timers->advance(5s);
  settle();
  EXPECT_TRUE(runs->log.empty());
}

TEST_F(SyncCoordinatorTest, DisposeEndsTheCoordinatorForGood) {
  coordinator->apply({everyMinutes("a", 1), onChange("w"), pairing("m")});
  runs->hold = true;
  // One request is held in its run and the other waits behind it, so disposal meets both states at
  // once.
  auto running = request("m");
  auto waiting = request("a");
  settle();
  ASSERT_EQ(runs->log, (Strings{"start m"}));
  const auto revisionsBefore = revisions.size();

  coordinator->dispose();
  // A second call must do nothing, which the closed count of 1 shows.
  coordinator->dispose();
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(coordinator->isScheduleRuntimeChangesClosed());
  EXPECT_TRUE(coordinator->scheduleRuntime().empty());
  // The view is emptied without publishing a revision; listeners learn of the end from the closed
  // signal alone.
  EXPECT_EQ(revisions.size(), revisionsBefore);
  EXPECT_EQ(timers->activeCount(), 0u);
  EXPECT_EQ(watcher->watchCount("/watched/w"), 0);
  // "m" was in the list and not paused, so only the disposal can be the reason for the refusal.
  EXPECT_EQ(request("m")->result, unavailable);
  // A list that arrives late must not arm a timer that nothing would cancel any more.
  coordinator->apply({everyMinutes("b", 1)});
  EXPECT_EQ(timers->activeCount(), 0u);
  EXPECT_EQ(revisions.size(), revisionsBefore);

  // The run under way is not stopped; the waiting step is dropped at its turn.
  runs->releaseOne();
  EXPECT_EQ(running->result, completed);
  EXPECT_EQ(waiting->result, unavailable);
  EXPECT_EQ(runs->log, (Strings{"start m", "end m"}));
  // The chain still comes to its end after disposal, so code waiting for it is not left suspended.
  testing::runTask(coordinator->whenIdle());
}

TEST_F(SyncCoordinatorTest, WaitingStepsKeepTheCoordinatorAlive) {
  coordinator->apply({pairing("a")});
  runs->hold = true;
  auto first = request("a");
  auto second = request("a");
  settle();
  // Watches the object's life without prolonging it.
  std::weak_ptr<SyncCoordinator> weak = coordinator;
  coordinator->dispose();
  // Gives up the fixture's own share. What keeps the object alive from here on is held by the
  // running and the waiting step.
  coordinator.reset();
  EXPECT_FALSE(weak.expired());
  runs->releaseOne();
  EXPECT_EQ(first->result, completed);
  // The second step still has an object to ask at its turn, and learns from it that it is
  // disposed.
  EXPECT_EQ(second->result, unavailable);
  // With the last step the last share is gone, so neither the steps nor the connections made by
  // the fixture keep the coordinator in a cycle.
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace tw::app
