/*
 * Turns the date texts of WebDAV properties into milliseconds since the epoch. parseHttpDate tries
 * the three HTTP forms first and hands whatever they refuse to the ISO-8601 reader. Both parsers
 * walk the text with a Cursor, check the fields with validDate and compute the time with utcMs.
 * Only an ISO text that names no zone goes through mktime, so only there does the result depend on
 * the machine's time zone.
 */
#include "providers/webdav/src/http_dates.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <span>

#include "core/time.h"

namespace tw::providers::webdav {
namespace {

// The year is taken but not checked. Hour 24 and second 60 are refused, so a text holding them
// gives no date.
bool validDate(int64_t, int month, int day, int hour, int minute, int second) {
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour >= 0 && hour <= 23 && minute >= 0 &&
         minute <= 59 && second >= 0 && second <= 59;
}

// Whole days become hours, then minutes, then milliseconds. For 1970-01-02 00:00:01 that is 1 day,
// 1440 minutes, 86400000 ms, plus 1000, so 86401000. The 64-bit year and day count keep the
// product from being computed in int.
int64_t utcMs(int64_t year, int month, int day, int hour, int minute, int second, int64_t ms = 0) {
  return ((daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 24 + hour) * 60 + minute) *
             60000 +
         second * 1000 + ms;
}

// Answers 1 to 12, and 0 for an unknown name, which callers test as false. The match is
// case-sensitive: "nov" is unknown.
int monthIndex(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (std::size_t i = 0; i < kMonths.size(); ++i)
    if (kMonths[i] == name) return static_cast<int>(i) + 1;
  return 0;
}

// The two arrays differ in type, so both become spans to share one loop.
bool isWeekday(std::string_view name, bool longForm) {
  static constexpr std::array<std::string_view, 7> kShort = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::array<std::string_view, 7> kLong = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                            "Friday", "Saturday", "Sunday"};
  for (auto day : longForm ? std::span<const std::string_view>(kLong) : std::span<const std::string_view>(kShort))
    if (day == name) return true;
  return false;
}

// Reads a text left to right; every reader answers false without moving
// when the text does not continue as asked.
struct Cursor {
  std::string_view text;
  // Never passes text.size(): substr would throw beyond it, and the subtraction in digits() would
  // wrap around.
  std::size_t pos = 0;

  bool atEnd() const { return pos == text.size(); }
  bool peek(char c) const { return pos < text.size() && text[pos] == c; }
  bool literal(std::string_view s) {
    if (text.substr(pos).starts_with(s)) {
      pos += s.size();
      return true;
    }
    return false;
  }
  // Reads exactly `count` digits. `value` is written only on success, so an optional field that is
  // absent keeps the caller's 0.
  bool digits(std::size_t count, int64_t& value) {
    if (text.size() - pos < count) return false;
    int64_t v = 0;
    for (std::size_t i = 0; i < count; ++i) {
      char c = text[pos + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    value = v;
    pos += count;
    return true;
  }
  std::size_t digitRun() const {
    std::size_t n = 0;
    while (pos + n < text.size() && text[pos + n] >= '0' && text[pos + n] <= '9') ++n;
    return n;
  }
  // Takes the longest run of ASCII or locale letters, perhaps none. The cast matters because
  // isalpha is undefined for negative char values.
  std::string_view letters() {
    std::size_t start = pos;
    while (pos < text.size() && std::isalpha(static_cast<unsigned char>(text[pos]))) ++pos;
    return text.substr(start, pos - start);
  }
};

// May stop partway with the cursor moved, so a caller has to give up on its form after a false.
bool readClock(Cursor& c, int64_t& hour, int64_t& minute, int64_t& second) {
  return c.digits(2, hour) && c.literal(":") && c.digits(2, minute) && c.literal(":") && c.digits(2, second);
}

std::optional<int64_t> finishDate(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                                  int64_t second) {
  if (!validDate(year, static_cast<int>(month), static_cast<int>(day), static_cast<int>(hour),
                 static_cast<int>(minute), static_cast<int>(second)))
    return std::nullopt;
  return utcMs(year, static_cast<int>(month), static_cast<int>(day), static_cast<int>(hour), static_cast<int>(minute),
               static_cast<int>(second));
}

// The three HTTP-date forms, strictly.
std::optional<int64_t> parseStrictHttpDate(std::string_view text) {
  int64_t year = 0, day = 0, hour = 0, minute = 0, second = 0;
  {  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
    Cursor c{text};
    std::string_view weekday = c.letters();
    // Once the weekday, comma and day fit, no other HTTP form can, so a later mismatch ends the
    // strict reading. The weekday has to be a known name but is not compared with the date.
    if (weekday.size() == 3 && isWeekday(weekday, false) && c.literal(", ") && c.digits(2, day) && c.literal(" ")) {
      const int month = monthIndex(c.letters());
      if (month && c.literal(" ") && c.digits(4, year) && c.literal(" ") && readClock(c, hour, minute, second) &&
          c.literal(" GMT") && c.atEnd())
        return finishDate(year, month, day, hour, minute, second);
      return std::nullopt;
    }
  }
  {  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
    Cursor c{text};
    std::string_view weekday = c.letters();
    if (isWeekday(weekday, true) && c.literal(", ") && c.digits(2, day) && c.literal("-")) {
      const int month = monthIndex(c.letters());
      if (month && c.literal("-") && c.digits(2, year) && c.literal(" ") && readClock(c, hour, minute, second) &&
          c.literal(" GMT") && c.atEnd())
        return finishDate(year < 70 ? 2000 + year : 1900 + year, month, day, hour, minute, second);
      return std::nullopt;
    }
  }
  {  // asctime: "Sun Nov  6 08:49:37 1994"
    Cursor c{text};
    std::string_view weekday = c.letters();
    if (weekday.size() == 3 && isWeekday(weekday, false) && c.literal(" ")) {
      const int month = monthIndex(c.letters());
      if (!month || !c.literal(" ")) return std::nullopt;
      // asctime pads a one-digit day with a space. A second space after the month therefore means
      // one digit follows ("Nov  6"), otherwise two ("Nov 16").
      if (c.literal(" ")) {
        if (!c.digits(1, day)) return std::nullopt;
      } else if (!c.digits(2, day)) {
        return std::nullopt;
      }
      if (c.literal(" ") && readClock(c, hour, minute, second) && c.literal(" ") && c.digits(4, year) && c.atEnd())
        return finishDate(year, month, day, hour, minute, second);
    }
  }
  return std::nullopt;
}

// ISO-8601: a date ("1994-11-06" or "19941106"), optionally "T" or a space
// and a time ("08:49:37", "084937", minutes and seconds optional, a fraction
// after "." or ","), optionally "Z" or an offset ("+01:00", "+0100", "+01").
std::optional<int64_t> parseIsoDate(std::string_view text) {
  Cursor c{text};
  bool negativeYear = false;
  if (c.peek('+') || c.peek('-')) {
    negativeYear = c.peek('-');
    ++c.pos;
  }
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  // The length of the first digit run tells the forms apart: 4 to 6 digits before a "-" are a year
  // alone, 8 to 10 are year, month and day together. "19941106" has 8, so the year takes 8 - 4 = 4
  // digits.
  const std::size_t run = c.digitRun();
  if (run >= 4 && run <= 6 && c.pos + run < text.size() && text[c.pos + run] == '-') {
    if (!c.digits(run, year) || !c.literal("-") || !c.digits(2, month) || !c.literal("-") || !c.digits(2, day))
      return std::nullopt;
  } else if (run >= 8 && run <= 10) {
    // The basic form: a year of four to six digits, then month and day.
    if (!c.digits(run - 4, year) || !c.digits(2, month) || !c.digits(2, day)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (negativeYear) year = -year;
  std::optional<int64_t> offsetMinutes;
  bool utc = false;
  if (!c.atEnd()) {
    if (!c.literal("T") && !c.literal(" ")) return std::nullopt;
    if (!c.digits(2, hour)) return std::nullopt;
    // The result is ignored on purpose: the separator is optional, which lets "08:49" and "0849"
    // take the same path.
    c.literal(":");
    if (c.digits(2, minute)) {
      c.literal(":");
      if (c.digits(2, second) && (c.peek('.') || c.peek(','))) {
        ++c.pos;
        const std::size_t fraction = c.digitRun();
        if (fraction == 0) return std::nullopt;
        int64_t first3 = 0;
        // Only the first three fraction digits count, the rest are cut off without rounding. ".5"
        // reads 5 and is scaled twice to 500 ms; ".123456" reads 123 and the last line of this
        // block steps over "456".
        c.digits(std::min<std::size_t>(3, fraction), first3);
        for (std::size_t i = fraction; i < 3; ++i) first3 *= 10;
        ms = first3;
        c.pos += fraction > 3 ? fraction - 3 : 0;
      }
    }
    c.literal(" ");
    if (c.literal("Z") || c.literal("z")) {
      utc = true;
    } else if (c.peek('+') || c.peek('-')) {
      const int sign = c.peek('-') ? -1 : 1;
      ++c.pos;
      int64_t oh = 0, om = 0;
      if (!c.digits(2, oh)) return std::nullopt;
      c.literal(":");
      c.digits(2, om);
      // Stays unset when no offset is given, which keeps "no zone" distinct from "+00:00".
      offsetMinutes = sign * (oh * 60 + om);
    }
    if (!c.atEnd()) return std::nullopt;
  }
  if (!validDate(year, static_cast<int>(month), static_cast<int>(day), static_cast<int>(hour),
                 static_cast<int>(minute), static_cast<int>(second)))
    return std::nullopt;
  const int64_t asUtc = utcMs(year, static_cast<int>(month), static_cast<int>(day), static_cast<int>(hour),
                              static_cast<int>(minute), static_cast<int>(second), ms);
  if (utc) return asUtc;
  // Local time runs ahead of UTC by the offset, so it is subtracted: 08:49 at +01:00 is 07:49 UTC.
  if (offsetMinutes) return asUtc - *offsetMinutes * 60000;
  // No zone: local time.
  std::tm local{};
  // std::tm counts years from 1900 and, below, months from 0.
  local.tm_year = static_cast<int>(year - 1900);
  local.tm_mon = static_cast<int>(month - 1);
  local.tm_mday = static_cast<int>(day);
  local.tm_hour = static_cast<int>(hour);
  local.tm_min = static_cast<int>(minute);
  local.tm_sec = static_cast<int>(second);
  // A negative value makes mktime work out whether daylight saving time applies on that date; 0
  // would force standard time.
  local.tm_isdst = -1;
  const std::time_t t = std::mktime(&local);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  // mktime works in whole seconds, so the fraction is added back here.
  return static_cast<int64_t>(t) * 1000 + ms;
}

}  // namespace

std::optional<int64_t> parseHttpDate(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Tests that a value is present, not that it is nonzero: the epoch itself reads as 0 and is a
  // valid date.
  if (auto strict = parseStrictHttpDate(text)) return strict;
  return parseIsoDate(text);
}

}  // namespace tw::providers::webdav
