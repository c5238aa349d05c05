// The app layers' one clock: its shapes of the same instant, and the
// container override that sets the time for every reader.
#include <gtest/gtest.h>

#include <QDateTime>

#include "app/state/clock.h"
#include "app/state/container.h"

namespace tw::app {
namespace {

constexpr int64_t kAt = 1'709'640'000'000;  // 2024-03-05 12:00 UTC

TEST(Clock, GivesOneInstantInEveryShape) {
  const Clock clock = Clock::fixedAt(kAt);
  EXPECT_EQ(clock.nowMs(), kAt);
  EXPECT_EQ(clock.now().toMSecsSinceEpoch(), kAt);
  // Both date shapes carry the same milliseconds, so only the time spec tells local time from UTC.
  EXPECT_EQ(clock.now().timeSpec(), Qt::LocalTime);
  EXPECT_EQ(clock.nowUtc().toMSecsSinceEpoch(), kAt);
  EXPECT_EQ(clock.nowUtc().timeSpec(), Qt::UTC);
  // The expected date is derived in local time as well, because a fixed one would depend on the
  // zone: at UTC+13 this instant already falls on 6 March.
  EXPECT_EQ(clock.today(), QDateTime::fromMSecsSinceEpoch(kAt).date());
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(clock.nowPoint().time_since_epoch()).count(), kAt);
}

TEST(Clock, AsksItsSourceEveryTime) {
  int64_t now = 10;
  // The source captures `now` by reference, so changing the variable moves the clock.
  const Clock clock([&] { return now; });
  EXPECT_EQ(clock.nowMs(), 10);
  now = 25;
  EXPECT_EQ(clock.nowMs(), 25);
}

TEST(Clock, TheSystemClockIsTheDefault) {
  // Real time cannot be matched exactly, so the reading is bracketed by one taken before and one
  // after.
  const int64_t before = QDateTime::currentMSecsSinceEpoch();
  Container container;
  const int64_t read = container.read(clockProvider).nowMs();
  EXPECT_GE(read, before);
  EXPECT_LE(read, QDateTime::currentMSecsSinceEpoch());
}

TEST(Clock, TheContainerOverrideSetsTheTime) {
  int64_t now = kAt;
  Container container({clockProvider.overrideWithValue(Clock([&] { return now; }))});
  EXPECT_EQ(container.read(clockProvider).nowMs(), kAt);
  // The container keeps the same Clock; the later time shows up without any invalidation because
  // its source is asked again.
  now += 1000;
  EXPECT_EQ(container.read(clockProvider).nowMs(), kAt + 1000);
}

}  // namespace
}  // namespace tw::app
