/*
 * Checks withRetry without real waiting: RecordingSleeper notes each wait it is asked for and
 * returns at once, and Attempt carries its number and whether it counts as transient. The
 * operation gets at most three attempts, with waits of 500 ms and then 1000 ms between them. The
 * last error comes out when the caller's test says no, the attempts are used up or a stop is
 * requested.
 */
#include "engine/src/util/retry.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "core/errors.h"

namespace tw::engine {
namespace {

using std::chrono::milliseconds;

class RecordingSleeper : public Sleeper {
 public:
  bool sleepFor(milliseconds d, std::stop_token stop) override {
    waits.push_back(d);
    // Runs before the stop is checked, so a hook that requests a stop makes this same call return
    // false.
    if (onSleep) onSleep();
    return !stop.stop_requested();
  }
  std::vector<milliseconds> waits;
  std::function<void()> onSleep;
};

struct Attempt : std::runtime_error {
  Attempt(int n, bool transient) : std::runtime_error("attempt " + std::to_string(n)), n(n), transient(transient) {}
  int n;
  bool transient;
};

// An exception_ptr can only be inspected by rethrowing it; whatever is not an Attempt counts as
// permanent.
bool attemptIsTransient(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const Attempt& a) {
    return a.transient;
  } catch (...) {
    return false;
  }
}

TEST(WithRetry, Schedule) {
  struct Case {
    const char* label;
    // An attempt past the end of the list succeeds. With {true, false}, attempt 1 fails as
    // transient, 500 ms are waited, and attempt 2 fails for good, so thrownAttempt is 2.
    std::vector<bool> failures;  // per attempt: true = transient error, false = permanent
    int expectedAttempts;
    std::vector<milliseconds> expectedWaits;
    int thrownAttempt;  // 0: succeeded
  } cases[] = {
      {"success at once", {}, 1, {}, 0},
      {"transient twice then success", {true, true}, 3, {milliseconds(500), milliseconds(1000)}, 0},
      {"transient once then success", {true}, 2, {milliseconds(500)}, 0},
      {"transient three times", {true, true, true}, 3, {milliseconds(500), milliseconds(1000)}, 3},
      {"permanent first", {false}, 1, {}, 1},
      {"transient then permanent", {true, false}, 2, {milliseconds(500)}, 2},
  };
  for (const auto& c : cases) {
    RecordingSleeper sleeper;
    int attempts = 0;
    int thrown = 0;
    int result = 0;
    try {
      result = withRetry(
          [&] {
            ++attempts;
            if (attempts <= static_cast<int>(c.failures.size())) throw Attempt(attempts, c.failures[attempts - 1]);
            // Depends on the attempt, so the result shows which one returned: 43 after two
            // failures.
            return 40 + attempts;
          },
          attemptIsTransient, sleeper);
    } catch (const Attempt& a) {
      thrown = a.n;
    }
    EXPECT_EQ(attempts, c.expectedAttempts) << c.label;
    EXPECT_EQ(sleeper.waits, c.expectedWaits) << c.label;
    EXPECT_EQ(thrown, c.thrownAttempt) << c.label;
    if (c.thrownAttempt == 0) {
      EXPECT_EQ(result, 40 + c.expectedAttempts) << c.label;
    }
  }
}

TEST(WithRetry, RethrowsTheOriginalObject) {
  RecordingSleeper sleeper;
  auto original = std::make_exception_ptr(SocketError("Connection reset"));
  // Only the address is kept. It stays valid for the comparison below because original still owns
  // the exception.
  const void* seen = nullptr;
  try {
    withRetry([&]() -> void { std::rethrow_exception(original); }, [](const std::exception_ptr&) { return true; },
              sleeper);
  } catch (const SocketError& e) {
    seen = &e;
    EXPECT_STREQ(e.what(), "SocketException: Connection reset");
  }
  try {
    std::rethrow_exception(original);
  } catch (const SocketError& e) {
    EXPECT_EQ(seen, &e);  // the same object, not a copy or a wrapper
  }
}

TEST(WithRetry, OffersEveryErrorKindToTheTest) {
  RecordingSleeper sleeper;
  int offered = 0;
  int attempts = 0;
  EXPECT_THROW(withRetry(
                   [&]() -> int {
                     ++attempts;
                     throw 7;  // not even a std::exception
                   },
                   [&](const std::exception_ptr& e) {
                     ++offered;
                     return e != nullptr;
                   },
                   sleeper),
               int);
  // The third error is offered too, although no attempt can follow it.
  EXPECT_EQ(offered, 3);
  EXPECT_EQ(attempts, 3);
}

TEST(WithRetry, ATestThatThrowsCountsAsPermanent) {
  RecordingSleeper sleeper;
  int attempts = 0;
  // The logic_error from the test does not get out; the caller sees the operation's own error.
  EXPECT_THROW(withRetry([&]() -> int { ++attempts, throw Attempt(1, true); },
                         [](const std::exception_ptr&) -> bool { throw std::logic_error("broken test"); }, sleeper),
               Attempt);
  EXPECT_EQ(attempts, 1);
}

TEST(WithRetry, AStopDuringTheWaitEndsWithTheLastError) {
  RecordingSleeper sleeper;
  std::stop_source source;
  // The stop arrives inside the first wait, so attempt 2 never starts and error 1 is the one
  // thrown.
  sleeper.onSleep = [&] { source.request_stop(); };
  int attempts = 0;
  try {
    withRetry([&]() -> int { ++attempts, throw Attempt(attempts, true); }, attemptIsTransient, sleeper,
              source.get_token());
    FAIL();
  } catch (const Attempt& a) {
    EXPECT_EQ(a.n, 1);
  }
  EXPECT_EQ(attempts, 1);
  // Already stopped: no wait at all.
  RecordingSleeper idle;
  EXPECT_THROW(withRetry([&]() -> int { throw Attempt(1, true); }, attemptIsTransient, idle, source.get_token()),
               Attempt);
  EXPECT_TRUE(idle.waits.empty());
}

}  // namespace
}  // namespace tw::engine
