/*
 * Checks the calendar conversions both ways, first against fixed pairs of date and day count, then
 * by round trips alone.
 */
#include "core/time.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(CivilDates, KnownDaysAndRoundTrip) {
  struct Case {
    int64_t year;
    unsigned month, day;
    int64_t days;
  } cases[] = {
      {1970, 1, 1, 0},      {1969, 12, 31, -1},   {2000, 2, 29, 11016}, {2024, 3, 7, 19789},
      {1600, 3, 1, -135080}, {9999, 12, 31, 2932896},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(daysFromCivil(c.year, c.month, c.day), c.days) << c.year << "-" << c.month << "-" << c.day;
    auto back = civilFromDays(c.days);
    EXPECT_EQ(back.year, c.year);
    EXPECT_EQ(back.month, c.month);
    EXPECT_EQ(back.day, c.day);
  }
  // 800,000 days is about 2,190 years, so the sweep runs from negative years to about 4160.
  for (int64_t d = -800'000; d <= 800'000; d += 997) {
    auto date = civilFromDays(d);
    EXPECT_EQ(daysFromCivil(date.year, date.month, date.day), d);
  }
}

}  // namespace
}  // namespace tw
