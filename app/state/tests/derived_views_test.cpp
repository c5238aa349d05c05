/*
 * Holds the short texts of the status display to exact strings: the age of the last sync, the
 * reduced form of a raw error message, and the build label. The helpers are called directly with a
 * message catalogue and plain values, so no container or database is set up. English tables fix
 * the boundaries and the matching, while the German and French checks compare with the catalogue
 * itself, to show that no text is fixed in the helpers.
 */
#include "app/state/derived_views.h"

#include <gtest/gtest.h>

#include "app/data/app_database.h"
#include "app/l10n/localized_sync_error.h"

namespace tw::app {
namespace {

// A fixed present in milliseconds, passed in place of the clock so that ages exactly on a boundary
// can be tested.
constexpr int64_t kNow = 1'765'000'000'000;

// The unit is chosen from the exact age and the number is rounded afterwards, so a unit can reach
// its full count: 3'599'999 ms is still under an hour and rounds to 60m, one millisecond more
// gives 1h. Minutes start at 90'000 ms, where rounding already gives 2, so 1m does not occur in
// the table.
TEST(RelativeSyncAge, BoundariesOfEachUnit) {
  l10n::AppLocalizationsEn en;
  struct Case {
    int64_t ageMs;
    const char* text;
  };
  const Case cases[] = {
      {-5'000, "just now"},  // a time in the future
      {0, "just now"},
      {89'999, "just now"},
      {90'000, "2m"},  // 1.5 minutes: the half goes up
      {149'999, "2m"},
      {150'000, "3m"},
      {3'599'999, "60m"},
      {3'600'000, "1h"},
      {5'399'999, "1h"},
      {5'400'000, "2h"},
      {86'399'999, "24h"},
      {86'400'000, "1d"},
      {129'600'000, "2d"},  // a day and a half
      {30LL * 86'400'000, "30d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ageMs);
    EXPECT_EQ(relativeSyncAge(kNow - c.ageMs, en, kNow), c.text);
  }
}

TEST(RelativeSyncAge, TextsComeFromTheCatalogue) {
  l10n::AppLocalizationsDe de;
  EXPECT_EQ(relativeSyncAge(kNow, de, kNow), std::string(de.justNow()));
  EXPECT_EQ(relativeSyncAge(kNow - 120'000, de, kNow), de.minutesShort(2));
  EXPECT_EQ(relativeSyncAge(kNow - 7'200'000, de, kNow), de.hoursShort(2));
  EXPECT_EQ(relativeSyncAge(kNow - 3 * 86'400'000LL, de, kNow), de.daysShort(3));
}

// kNow minus INT64_MIN does not fit in 64 bits. The expected age is INT64_MAX milliseconds, which
// is 106751991167 whole days; the true difference would be about 20428 days more. At the other end
// the difference is negative and counts as the future.
TEST(RelativeSyncAge, ExtremeTimesDoNotWrap) {
  l10n::AppLocalizationsEn en;
  EXPECT_EQ(relativeSyncAge(INT64_MIN, en, kNow), "106751991167d");
  EXPECT_EQ(relativeSyncAge(INT64_MAX, en, kNow), "just now");
  // The form that reads the clock: a time in the future is "just now".
  EXPECT_EQ(relativeSyncAge(INT64_MAX, en), "just now");
}

// Matching looks for phrases anywhere in the message, so prefixes such as "Bad state: " do not
// matter. Order does: the SqliteException(14) case also contains "No such file", yet must give the
// text for unsaved results, so that check has to come before the one for an unreachable folder.
TEST(HumanizeSyncError, ThreeShortTextsOnTheUnchangedText) {
  l10n::AppLocalizationsEn en;
  struct Case {
    const char* error;
    const char* text;
  };
  const Case cases[] = {
      {"Bad state: Folder unreachable", "Folder unreachable"},
      {"PathNotFoundException: Cannot open directory, path = '/home/u/Docs' (OS Error: No such file or directory, "
       "errno = 2)",
       "Folder unreachable"},
      {"No such file", "Folder unreachable"},
      {"SocketException: Failed to connect to dav.example.com port 443", "Remote unreachable"},
      {"Bad state: Connection reset by peer", "Remote unreachable"},
      {"Account not found or credentials missing", "Error"},
      // A locked keyring is the user's to end, so it is named.
      {"Bad state: The keyring is locked or refused access", "The keyring is locked. Unlock it to sync."},
      {"Bad state: The keyring stopped answering", "The keyring stopped answering. Sync again once it is running."},
      {"Bad state: WebDAV rejected these credentials", "Error"},
      {"connection refused", "Error"},  // case-sensitive
      {"", "Error"},
      // Results the database refused: named, whatever the cause mentions.
      {"The results of this run could not be stored: SqliteException(13): database or disk is full",
       "This run's results could not be saved: the database is full, read-only or in use. Free space or close the "
       "other program; the next sync saves them."},
      {"The results of this run could not be stored: SqliteException(14): unable to open database file: No such "
       "file",
       "This run's results could not be saved: the database is full, read-only or in use. Free space or close the "
       "other program; the next sync saves them."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(humanizeSyncError(c.error, en), c.text);
  }
  // Where the full message is shown the missing account keeps its own text.
  EXPECT_EQ(l10n::localizedSyncError(en, "Account not found or credentials missing"),
            std::string(en.accountCredentialsMissing()));
  l10n::AppLocalizationsFr fr;
  EXPECT_EQ(humanizeSyncError("SocketException: x", fr), std::string(fr.remoteUnreachableError()));
  EXPECT_EQ(humanizeSyncError("x", fr), std::string(fr.genericError()));
  // The status and a notification say the same.
  const std::string notStored = std::string(data::kRunNotStoredMessage) + ": SqliteException(8): attempt to write a "
                                "readonly database";
  // The French text is expected from both functions, and the last check adds a "Bad state: "
  // prefix to show that the stored-results message is recognised behind it too.
  EXPECT_EQ(humanizeSyncError(notStored, fr), std::string(fr.runNotStoredError()));
  EXPECT_EQ(l10n::localizedSyncError(fr, notStored), std::string(fr.runNotStoredError()));
  EXPECT_EQ(l10n::localizedSyncError(fr, "Bad state: " + notStored), std::string(fr.runNotStoredError()));
}

// An empty build number keeps its parentheses, so the label has the same shape either way.
TEST(BuildLabel, ProductVersionBuildAndChannel) {
  EXPECT_EQ(buildLabel("1.4.0", "27"), "Tarnwicker 1.4.0 (27) \u00B7 release");
  EXPECT_EQ(buildLabel("0.1.0", ""), "Tarnwicker 0.1.0 () \u00B7 release");
}

}  // namespace
}  // namespace tw::app
