#pragma once
// Calendar arithmetic on the proleptic Gregorian calendar, in UTC.

#include <cstdint>

namespace tw {

// Days since 1970-01-01 of a date (month 1..12, day 1..31).
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) noexcept;

struct CivilDate {
  int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// The date of a day count since 1970-01-01.
CivilDate civilFromDays(int64_t days) noexcept;

}  // namespace tw
