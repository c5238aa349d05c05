/*
 * Runs the shared RealSleeper against the real clock: sleepFor answers true once the full time has
 * passed, and false when a stop request ends the wait early.
 */
#include <gtest/gtest.h>

#include <thread>

#include "engine/src/util/retry.h"

namespace tw::engine {
namespace {

using std::chrono::milliseconds;

TEST(RealSleeper, AStopWakesAWaitingThread) {
  std::stop_source source;
  bool completed = true;
  std::thread waiter([&] { completed = RealSleeper::instance().sleepFor(std::chrono::hours(1), source.get_token()); });
  source.request_stop();  // before or during the wait: either way it ends at once
  waiter.join();
  EXPECT_FALSE(completed);
}

TEST(RealSleeper, SeveralWaitersWakeIndependently) {
  std::stop_source a, b;
  bool doneA = true, doneB = true;
  // Both waits use the one instance, each with its own stop source, so b's end after 1 ms must
  // leave a's hour running.
  std::thread ta([&] { doneA = RealSleeper::instance().sleepFor(std::chrono::hours(1), a.get_token()); });
  std::thread tb([&] { doneB = RealSleeper::instance().sleepFor(milliseconds(1), b.get_token()); });
  tb.join();
  EXPECT_TRUE(doneB);
  a.request_stop();
  ta.join();
  EXPECT_FALSE(doneA);
}

TEST(RealSleeper, ShortWaitCompletes) {
  EXPECT_TRUE(RealSleeper::instance().sleepFor(milliseconds(1), {}));
}

}  // namespace
}  // namespace tw::engine
