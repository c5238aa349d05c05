#pragma once
// Waiting on the event loop inside GoogleTest tests. QTest's QTRY_* macros
// report a failure to QTest's own log and return, which GoogleTest never
// sees: a test would end its body early and still pass. These fail the test.
#include <gtest/gtest.h>

#include <QTest>

namespace tw::testing {
inline constexpr int kWaitMs = 10000;
}  // namespace tw::testing

// Runs the event loop until `cond` holds; fails the test when it does not
// within `ms`. Takes a message with <<.
#define TW_WAIT_UNTIL(cond, ms) \
  ASSERT_TRUE(QTest::qWaitFor([&]() -> bool { return static_cast<bool>(cond); }, ms)) << "waited for: " #cond

#define TW_WAIT(cond) TW_WAIT_UNTIL(cond, ::tw::testing::kWaitMs)

// Runs the event loop until `actual` equals `expected`, then compares them
// (so a failure prints both values).
#define TW_WAIT_EQ(actual, expected)                                                        \
  do {                                                                                      \
    (void)QTest::qWaitFor([&]() -> bool { return (actual) == (expected); }, ::tw::testing::kWaitMs); \
    ASSERT_EQ(actual, expected);                                                            \
  } while (0)
