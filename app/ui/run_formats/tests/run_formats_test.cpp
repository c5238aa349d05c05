// The shared run formats: byte sizes, durations, times in a time zone and
// the outcome labels in two languages.
#include "app/ui/run_formats/run_formats.h"

#include <gtest/gtest.h>

namespace tw::ui {
namespace {

TEST(RunFormats, BytesInUnitsOf1024) {
  const struct {
    int64_t bytes;
    const char* text;
  } cases[] = {{0, "0 B"},
               {512, "512 B"},
               {1023, "1023 B"},
               {1024, "1.0 KB"},
               {1280, "1.3 KB"},
               {1048575, "1024.0 KB"},
               {1048576, "1.0 MB"},
               {1073741823, "1024.0 MB"},
               {1073741824, "1.00 GB"},
               {1000000, "976.6 KB"},
               {5905580032, "5.50 GB"},
               {INT64_MAX, "8589934592.00 GB"}};
  for (const auto& c : cases) EXPECT_EQ(fmtBytes(c.bytes), c.text) << c.bytes;
}

TEST(RunFormats, DurationWithOneDecimal) {
  const struct {
    int64_t ms;
    const char* text;
  } cases[] = {{0, ""}, {12300, "12.3 s"}, {40, "0.0 s"}, {1250, "1.3 s"}, {50, "0.1 s"}, {999, "1.0 s"}};
  for (const auto& c : cases) EXPECT_EQ(durationText(c.ms), c.text) << c.ms;
}

TEST(RunFormats, TimesAreLocalToTheZone) {
  // 2026-03-07 09:05:00 UTC.
  const int64_t morning = 1772874300000;
  EXPECT_EQ(hhmm(morning, "UTC"), "09:05");
  EXPECT_EQ(stamp(morning, "UTC"), "03-07 09:05");
  // 23:30 UTC on 31 January: already 1 February east of UTC.
  const int64_t lateJanuary = 1769902200000;
  EXPECT_EQ(stamp(lateJanuary, "UTC"), "01-31 23:30");
  EXPECT_EQ(stamp(lateJanuary, "Europe/Berlin"), "02-01 00:30");
  EXPECT_EQ(stamp(lateJanuary, "America/New_York"), "01-31 18:30");
  // Without a zone the device's own is used; it is still five characters.
  EXPECT_EQ(hhmm(morning).size(), 5);
}

TEST(RunFormats, StatusLabelsInEnglishAndGerman) {
  const l10n::AppLocalizationsEn en;
  const l10n::AppLocalizationsDe de;
  using S = engine::SyncStatus;
  const struct {
    S status;
    const char *en, *de;
  } cases[] = {{S::ok, "Completed", "Abgeschlossen"},
               {S::partial, "Partial", nullptr},
               {S::attention, "Needs attention", nullptr},
               {S::failed, "Failed", nullptr}};
  for (const auto& c : cases) {
    EXPECT_EQ(statusLabel(c.status, en), c.en);
    EXPECT_FALSE(statusLabel(c.status, de).isEmpty());
    if (c.de) {
      EXPECT_EQ(statusLabel(c.status, de), c.de);
    }
    EXPECT_NE(statusLabel(c.status, de), statusLabel(c.status, en));
  }
}

}  // namespace
}  // namespace tw::ui
