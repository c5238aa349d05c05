/*
 * Checks the step arithmetic of long waits, the Qt factory on a running event loop and the fake
 * factory whose time moves only through advance(). The Qt tests spend real time, so they assert
 * lower bounds and order and give up after 5 seconds; the fake ones can assert exact times. To
 * show that something does not fire, a test waits for a later sentinel timer and then compares a
 * counter. Each handle stays in a variable because destroying it cancels the timer.
 */
#include <gtest/gtest.h>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTest>

#include <limits>
#include <string>
#include <vector>

#include "app/services/sync_coordinator/timer_factory.h"
#include "app/state/tests/support/fake_timer_factory.h"

namespace tw::app {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

TEST(NextTimerStep, RoundsUpAndCapsTheRemainingTime) {
  struct Case {
    // Nanoseconds, so that a row can hold a remainder below one millisecond.
    std::chrono::nanoseconds remaining;
    milliseconds maxStep;
    std::optional<milliseconds> step;
  };
  // Rounding down would turn 1ns into a wait of zero and end 1500us before its deadline. A maxStep
  // of 0ms still yields 1ms, so a re-arming timer always progresses. Forty days are 3,456,000,000
  // ms, above the 2,147,483,647 cap.
  const Case cases[] = {
      {0ns, kMaxPlatformTimerStep, std::nullopt},
      {-5ms, kMaxPlatformTimerStep, std::nullopt},
      {1ns, kMaxPlatformTimerStep, 1ms},
      {1500us, kMaxPlatformTimerStep, 2ms},
      {10ms, 4ms, 4ms},
      {3ms, 4ms, 3ms},
      {10ms, 0ms, 1ms},
      {std::chrono::hours(24 * 40), kMaxPlatformTimerStep, kMaxPlatformTimerStep},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nextTimerStep(c.remaining, c.maxStep), c.step) << c.remaining.count() << "ns";
  }
}

// The waits a timer makes on its way to a deadline `delay` ahead when each
// wait ends exactly on time.
std::vector<milliseconds> stepsTo(milliseconds delay, milliseconds maxStep) {
  std::vector<milliseconds> steps;
  milliseconds waited{0};
  // Ends when the remainder reaches zero and the step is nullopt. A delay of 10ms with a maxStep
  // of 4ms gives 4, 4 and 2.
  while (const auto step = nextTimerStep(delay - waited, maxStep)) {
    steps.push_back(*step);
    waited += *step;
  }
  return steps;
}

TEST(NextTimerStep, AnIntervalBeyondThePlatformTimerIsWaitedInSteps) {
  // 35,792 minutes is the first whole-minute interval a 32-bit millisecond
  // count cannot hold.
  const milliseconds justBeyond = std::chrono::minutes(35'792);
  // 35,792 minutes are 2,147,520,000 ms, 36,353 above the cap; that excess is the second step
  // expected below.
  ASSERT_GT(justBeyond, kMaxPlatformTimerStep);
  EXPECT_EQ(stepsTo(justBeyond, kMaxPlatformTimerStep),
            (std::vector<milliseconds>{kMaxPlatformTimerStep, justBeyond - kMaxPlatformTimerStep}));

  // 2,147,460,000 ms, 23,647 below the cap, so one wait is enough.
  const milliseconds withinRange = std::chrono::minutes(35'791);
  EXPECT_EQ(stepsTo(withinRange, kMaxPlatformTimerStep), (std::vector<milliseconds>{withinRange}));

  const milliseconds yearOfMinutes = std::chrono::minutes(525'600);
  const auto steps = stepsTo(yearOfMinutes, kMaxPlatformTimerStep);
  // 31,536,000,000 ms are 14 full steps and a remainder of 1,471,228,942 ms.
  EXPECT_EQ(steps.size(), 15u);
  milliseconds total{0};
  for (auto step : steps) total += step;
  EXPECT_EQ(total, yearOfMinutes);
}

// The Qt timers run on the real event loop: a small step limit stands for
// the platform's, so a wait of several steps takes milliseconds, not weeks.
TEST(QtTimerFactory, AOneShotLongerThanTheStepLimitFiresOnceAtItsTime) {
  // With this limit the 60ms delay nominally takes twelve waits.
  auto factory = makeQtTimerFactory(5ms);
  int fired = 0;
  QElapsedTimer clock;
  clock.start();
  // Stays negative until the callback runs, so it cannot pass for a measured time.
  qint64 firedAfterMs = -1;
  auto timer = factory->oneShot(60ms, [&] {
    ++fired;
    firedAfterMs = clock.elapsed();
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return fired > 0; }, 5000));
  // The clock starts before the timer is armed, so a smaller value means that a partial wait was
  // taken for the deadline. There is no upper bound because a busy machine may fire late.
  EXPECT_GE(firedAfterMs, 60);
  EXPECT_FALSE(timer->isActive());
  // Nothing further arrives for a one-shot timer.
  bool sentinel = false;
  auto later = factory->oneShot(30ms, [&] { sentinel = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return sentinel; }, 5000));
  EXPECT_EQ(fired, 1);
}

TEST(QtTimerFactory, CancelledOrDestroyedTimersNeverFire) {
  auto factory = makeQtTimerFactory(2ms);
  int fired = 0;
  auto cancelled = factory->oneShot(10ms, [&] { ++fired; });
  auto destroyed = factory->oneShot(10ms, [&] { ++fired; });
  cancelled->cancel();
  EXPECT_FALSE(cancelled->isActive());
  // Destruction without cancel() must stop the timer too. Both timers were due at 10ms, well
  // before the 40ms sentinel.
  destroyed.reset();
  int sentinel = 0;
  auto later = factory->oneShot(40ms, [&] { ++sentinel; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return sentinel > 0; }, 5000));
  EXPECT_EQ(fired, 0);
}

TEST(QtTimerFactory, APeriodicTimerRepeatsUntilItsCallbackDestroysIt) {
  auto factory = makeQtTimerFactory(3ms);
  int ticks = 0;
  // Declared before it is armed, because the callback captures it by reference to reset it.
  std::unique_ptr<Timer> timer;
  timer = factory->periodic(10ms, [&] {
    // Destroys the timer while its own callback is running; the factory has to tolerate that.
    if (++ticks == 3) timer.reset();
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 5000));
  bool sentinel = false;
  // Spans four intervals, so a timer that survived the reset would push ticks past 3.
  auto later = factory->oneShot(40ms, [&] { sentinel = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return sentinel; }, 5000));
  EXPECT_EQ(ticks, 3);
}

TEST(QtTimerFactory, DelaysBeyondThePlatformTimerDoNotFireAtOnce) {
  auto factory = makeQtTimerFactory();
  int fired = 0;
  auto beyond = factory->oneShot(std::chrono::minutes(35'792), [&] { ++fired; });
  auto century = factory->oneShot(std::chrono::hours(24 * 365 * 100), [&] { ++fired; });
  // A century still fits a 64-bit nanosecond count (about 292 years), but this value does not, so
  // a plain conversion to nanoseconds would overflow.
  auto largest = factory->oneShot(milliseconds::max(), [&] { ++fired; });
  bool sentinel = false;
  auto later = factory->oneShot(30ms, [&] { sentinel = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return sentinel; }, 5000));
  // A delay that wrapped to a negative value would count as due and fire before the sentinel.
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(beyond->isActive());
  EXPECT_TRUE(largest->isActive());
}

TEST(QtTimerFactory, AZeroDelayFiresOnTheNextTurnOfTheLoop) {
  auto factory = makeQtTimerFactory();
  bool fired = false;
  auto timer = factory->oneShot(0ms, [&] { fired = true; });
  // The callback must not run inside oneShot(), before the caller holds the handle.
  EXPECT_FALSE(fired);
  ASSERT_TRUE(QTest::qWaitFor([&] { return fired; }, 5000));
}

TEST(QtTimerFactory, NowIsTheWallClock) {
  auto factory = makeQtTimerFactory();
  const auto before = QDateTime::currentMSecsSinceEpoch();
  // Taken between two readings of the system clock, so no tolerance is needed.
  const auto now = factory->nowMs();
  EXPECT_GE(now, before);
  EXPECT_LE(now, QDateTime::currentMSecsSinceEpoch());
}

TEST(FakeTimerFactory, FiresDueTimersInDeadlineOrderAtTheirTimes) {
  testing::FakeTimerFactory factory(1'000);
  std::vector<std::string> log;
  // Armed out of deadline order, and b shares its deadline with c, which shows that ties fire in
  // the order of arming. Each callback logs the time it sees: its own due time, not the 1,250 at
  // which the advance ends.
  auto b = factory.oneShot(200ms, [&] { log.push_back("b@" + std::to_string(factory.nowMs())); });
  auto a = factory.oneShot(100ms, [&] { log.push_back("a@" + std::to_string(factory.nowMs())); });
  auto c = factory.oneShot(200ms, [&] { log.push_back("c@" + std::to_string(factory.nowMs())); });
  auto late = factory.oneShot(1s, [&] { log.push_back("late"); });
  EXPECT_EQ(factory.nextDueIn(), 100ms);
  factory.advance(250ms);
  EXPECT_EQ(log, (std::vector<std::string>{"a@1100", "b@1200", "c@1200"}));
  EXPECT_EQ(factory.nowMs(), 1'250);
  EXPECT_EQ(factory.activeCount(), 1u);
  EXPECT_FALSE(a->isActive());
  EXPECT_TRUE(late->isActive());
}

TEST(FakeTimerFactory, TimersArmedByCallbacksFireWithinTheSameAdvance) {
  testing::FakeTimerFactory factory(0);
  std::vector<std::int64_t> firedAt;
  std::unique_ptr<Timer> timer;
  // A named std::function, so that the callback can pass itself on by reference capture.
  std::function<void()> rearm = [&] {
    firedAt.push_back(factory.nowMs());
    // Replacing the timer from inside its own callback, as a schedule does.
    timer = factory.oneShot(300ms, rearm);
  };
  timer = factory.oneShot(300ms, rearm);
  factory.advance(1s);
  EXPECT_EQ(firedAt, (std::vector<std::int64_t>{300, 600, 900}));
  // The fourth timer was armed at 900 and is due at 1,200, 200ms after the advance ended.
  EXPECT_EQ(factory.nextDueIn(), 200ms);
}

TEST(FakeTimerFactory, PeriodicCancelAndZeroDelay) {
  testing::FakeTimerFactory factory(0);
  int ticks = 0;
  int cancelledFired = 0;
  bool immediate = false;
  auto periodic = factory.periodic(100ms, [&] { ++ticks; });
  auto cancelled = factory.oneShot(50ms, [&] { ++cancelledFired; });
  auto now = factory.oneShot(0ms, [&] { immediate = true; });
  cancelled->cancel();
  EXPECT_FALSE(immediate);
  // Time does not move, yet a timer that is already due fires.
  factory.advance(0ms);
  EXPECT_TRUE(immediate);
  factory.advance(350ms);
  // Ticks at 100, 200 and 300; the next would come at 400.
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(cancelledFired, 0);
  periodic.reset();
  // A periodic timer still alive would tick ten more times here, from 400 to 1,300.
  factory.advance(1s);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(factory.activeCount(), 0u);
}

TEST(FakeTimerFactory, AnIntervalBeyondThirtyTwoBitsFiresAtItsTime) {
  testing::FakeTimerFactory factory(0);
  bool fired = false;
  const milliseconds delay = std::chrono::minutes(35'792);
  auto timer = factory.oneShot(delay, [&] { fired = true; });
  // Stops one millisecond short: a delay cut to 32 bits would be negative and would have fired by
  // now.
  factory.advance(delay - 1ms);
  EXPECT_FALSE(fired);
  factory.advance(1ms);
  EXPECT_TRUE(fired);
}

// The production factory's wall clock is the one it is given (the
// container's), so a test that sets the time sets the schedules' time too.
TEST(QtTimerFactory, ReadsTheClockItIsGiven) {
  int64_t now = 1'000;
  // The clock captures `now` by reference, so the second reading passes only if the factory asks
  // the clock on each call.
  auto factory = makeQtTimerFactory(kMaxPlatformTimerStep, Clock([&] { return now; }));
  EXPECT_EQ(factory->nowMs(), 1'000);
  now = 61'000;
  EXPECT_EQ(factory->nowMs(), 61'000);
}

}  // namespace
}  // namespace tw::app
