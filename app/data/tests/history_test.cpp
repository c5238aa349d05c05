// Run reports, conflicts and whole-setup replacement against real files.

#include <gtest/gtest.h>

#include <functional>

#include "app/data/app_database.h"
#include "app/data/engine_bridge.h"
#include "app/data/setup_document.h"
#include "app/data/tests/test_support.h"

namespace tw::data {
namespace {

using engine::SyncReport;
using engine::SyncStatus;
using testing::count;
using testing::TempDir;

// Builds a report whose other fields are fixed, so two calls with the same arguments compare equal
// and a test can rebuild the expected value instead of keeping it. The note tells apart reports
// that share a start time; an empty one leaves notes empty.
SyncReport report(std::string pairingId, int64_t startedAtMs, std::string note = "") {
  SyncReport r;
  r.pairingId = std::move(pairingId);
  r.startedAtMs = startedAtMs;
  r.durationMs = 12;
  r.filesTransferred = 3;
  r.bytesTransferred = 4096;
  r.status = SyncStatus::partial;
  r.failures = {{"a/b.txt", "Permission denied"}};
  r.conflicts = {{"x.md", "x (conflict).md", "laptop"}};
  if (!note.empty()) r.notes = {note};
  return r;
}

class HistoryTest : public ::testing::Test {
 protected:
  // Declared before db, so the directory exists when the database opens and is destroyed only
  // after the database has closed.
  TempDir dir;
  AppDatabase db = AppDatabase::open(dir.file("tarnwicker.db"), testing::fakeHost);
  // The connection db itself works on, for SQL that checks stored rows or spoils them behind the
  // class's back.
  sql::Database& raw() { return db.connection(); }
};

TEST_F(HistoryTest, ReportsRoundTripNewestFirst) {
  db.insertReport("p", report("p", 100, "first"));
  db.insertReport("p", report("p", 300, "newest"));
  db.insertReport("p", report("p", 200, "a"));
  db.insertReport("p", report("p", 200, "b"));  // same time, inserted later: listed first
  db.insertReport("q", report("q", 999));
  auto reports = db.listReports("p");
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0].notes, std::vector<std::string>{"newest"});
  EXPECT_EQ(reports[1].notes, std::vector<std::string>{"b"});
  EXPECT_EQ(reports[2].notes, std::vector<std::string>{"a"});
  // The oldest report is compared whole, so its failures, conflicts and counters must survive
  // storage too, not just its note.
  EXPECT_EQ(reports[3], report("p", 100, "first"));
  EXPECT_EQ(db.lastReport("p")->notes, std::vector<std::string>{"newest"});
  EXPECT_EQ(db.lastReport("none"), std::nullopt);
  EXPECT_EQ(db.listReports("p", 2).size(), 2u);
}

TEST_F(HistoryTest, InsertReportStoresTheGivenPairing) {
  // The pairing is given twice, as the argument and inside the report, and here the two differ.
  // The listings select by the argument, while the report comes back with the pairingId it was
  // built with.
  db.insertReport("p", report("other", 5));
  EXPECT_EQ(db.listReports("p").size(), 1u);
  EXPECT_EQ(db.listReports("p")[0].pairingId, "other");
  EXPECT_TRUE(db.listReports("other").empty());
  auto recent = db.listRecentReports();
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].pairingId, "p");
}

TEST_F(HistoryTest, ListingLimits) {
  // Odd times go to p and even ones to q, 35 each; the next loop gives p another 30 at 100 to 129.
  // With 65 reports for p and 100 in all, both default limits, 50 for one pairing and 60 across
  // pairings, cut something off.
  for (int i = 0; i < 70; ++i) db.insertReport(i % 2 ? "p" : "q", report("p", i));
  for (int i = 0; i < 30; ++i) db.insertReport("p", report("p", 100 + i));
  EXPECT_EQ(db.listReports("p").size(), 50u);
  EXPECT_EQ(db.listReports("p")[0].startedAtMs, 129);
  auto recent = db.listRecentReports();
  ASSERT_EQ(recent.size(), 60u);
  EXPECT_EQ(recent[0].report.startedAtMs, 129);
  // Indexes 0 to 29 hold times 129 down to 100, so index 30 falls to 69, an odd time and thus p's.
  // Index 31 is 68, q's, and index 59 is 69 - 29 = 40.
  EXPECT_EQ(recent[30].report.startedAtMs, 69);
  EXPECT_EQ(recent[30].pairingId, "p");
  EXPECT_EQ(recent[31].pairingId, "q");
  EXPECT_EQ(recent[59].report.startedAtMs, 40);
}

// `listings` on a database of pairing p's good report and a stored text
// that is no report, for each such text.
void withABadReportRow(const std::function<void(AppDatabase&, const char* bad)>& listings) {
  // Four ways to be no report: text that is not JSON, an array, an object with only one of the
  // fields, and a JSON null. Each gets its own database, so one bad row can't hide that another
  // was accepted.
  for (const char* bad : {"not json", "[1,2]", "{\"pairingId\":\"p\"}", "null"}) {
    TempDir d;
    auto fresh = AppDatabase::open(d.file("tarnwicker.db"), testing::fakeHost);
    fresh.insertReport("p", report("p", 1));
    // Time 2 puts the bad row ahead of the good report at time 1. That matters for lastReport,
    // which has to meet the bad row as the newest one.
    fresh.connection()
        .prepare("INSERT INTO activity (pairing_id, started_at_ms, report_json) VALUES ('p', 2, ?)")
        .bindAll(bad)
        .run();
    listings(fresh, bad);
  }
}

TEST_F(HistoryTest, BadReportRowFailsTheListing) {
  withABadReportRow([](AppDatabase& fresh, const char* bad) {
    EXPECT_ANY_THROW(fresh.listReports("p")) << bad;
    EXPECT_ANY_THROW(fresh.lastReport("p")) << bad;
    EXPECT_ANY_THROW(fresh.listRecentReports()) << bad;
  });
}

// The summaries are the reports as listed, without their conflicts; a row
// that does not read fails them too.
TEST_F(HistoryTest, ReportSummariesAreTheReportsWithoutTheirConflicts) {
  db.insertReport("p", report("p", 100, "first"));
  // Accented letters, quotes and a line break in the note must come through the stored JSON
  // unchanged in a summary as well.
  auto many = report("p", 200, "caf\xc3\xa9 \"quoted\"\n");
  // Adds 50 conflicts to the one report() already sets, with a version on both sides. The second
  // version has a negative number, an empty text and a missing last value, so skipping over
  // conflicts is tried on more than plain entries.
  for (int i = 0; i < 50; ++i)
    many.conflicts.push_back({"d/f" + std::to_string(i) + ".txt", "d/f" + std::to_string(i) + " (conflict).txt", "pc",
                              engine::ConflictVersion{12, 1'700'000'000'123'456, "etag-" + std::to_string(i), 13, 9},
                              engine::ConflictVersion{14, -5, "", 15, std::nullopt}});
  many.bytesTransferred = 9'007'199'254'740'993;  // past a double's exact integers
  db.insertReport("p", many);
  db.insertReport("q", report("q", 300));
  auto summaries = db.listReportSummaries("p");
  auto reports = db.listReports("p");
  ASSERT_EQ(summaries.size(), 2u);
  ASSERT_EQ(reports.size(), 2u);
  // Conflicts are the only field cleared before the comparison, so a summary that drops or alters
  // anything else fails here.
  for (auto& r : reports) r.conflicts.clear();
  EXPECT_EQ(summaries, reports);
  EXPECT_EQ(summaries[0].bytesTransferred, 9'007'199'254'740'993);
  EXPECT_EQ(summaries[0].notes, many.notes);
  EXPECT_EQ(db.listReportSummaries("p", 1).size(), 1u);
  EXPECT_TRUE(db.listReportSummaries("none").empty());

  withABadReportRow(
      [](AppDatabase& fresh, const char* bad) { EXPECT_ANY_THROW(fresh.listReportSummaries("p")) << bad; });
}

// The paths are the open conflicts as listed, in the same order, without
// their recorded versions.
TEST_F(HistoryTest, OpenConflictPathsAreTheOpenConflictsWithoutTheirVersions) {
  const engine::ConflictVersion file{12, 1'700'000'000'123'456, "etag", 13, 9};
  const engine::ConflictVersion copy{14, -5, "", 15, std::nullopt};
  // b.txt goes in before a.txt at the same time 50. The expected order is early.txt, b.txt, a.txt:
  // oldest first, and ties in order of insertion rather than by name.
  db.insertConflict("p", {"b.txt", "b (conflict).txt", "laptop", file, copy}, 50);
  db.insertConflict("p", {"a.txt", "a (conflict).txt", "laptop"}, 50);
  db.insertConflict("p", {"early.txt", "early (conflict).txt", "pc", file, std::nullopt}, 10);
  db.insertConflict("q", {"c.txt", "c (conflict).txt", "pc", file, copy}, 60);
  auto open = db.listOpenConflicts("p");
  ASSERT_EQ(open.size(), 3u);
  EXPECT_EQ(open[0].file, file);
  // Also pins the tie: a.txt has no copy version, so a listing sorted by name would fail at this
  // index.
  EXPECT_EQ(open[1].copy, copy);
  // Resolves a.txt, so the comparison below also shows that the path listing leaves out resolved
  // conflicts.
  db.resolveConflict(open[2].id, "keepMine", 70);
  open = db.listOpenConflicts("p");
  // Both remaining rows carry at least one version; with those blanked the full rows must equal
  // what the path listing returns.
  for (auto& row : open) row.file = row.copy = std::nullopt;
  EXPECT_EQ(db.listOpenConflictPaths("p"), open);
  EXPECT_EQ(db.listOpenConflictPaths("p").size(), 2u);
  EXPECT_TRUE(db.listOpenConflictPaths("none").empty());
}

TEST_F(HistoryTest, ConflictsOpenCountAndResolve) {
  db.insertConflict("p", {"a.txt", "a (conflict).txt", "laptop"}, 50);
  db.insertConflict("p", {"b.txt", "b (conflict).txt", "laptop"}, 50);
  db.insertConflict("p", {"early.txt", "early (conflict).txt", "pc"}, 10);
  db.insertConflict("q", {"c.txt", "c (conflict).txt", "pc"}, 60);
  auto open = db.listOpenConflicts("p");
  ASSERT_EQ(open.size(), 3u);
  EXPECT_EQ(open[0].relPath, "early.txt");
  EXPECT_EQ(open[1].relPath, "a.txt");
  EXPECT_EQ(open[2].conflictRelPath, "b (conflict).txt");
  EXPECT_EQ(db.openConflictCounts(), (std::map<std::string, int64_t>{{"p", 3}, {"q", 1}}));

  db.resolveConflict(open[1].id, "keepMine", 777);
  // No conflict has this id. The call must neither throw nor touch another row, as the counts
  // below confirm.
  db.resolveConflict(9999, "keepBoth", 1);
  auto q = db.listOpenConflicts("q");
  db.resolveConflict(q[0].id, "keepTheirs", 778);
  EXPECT_EQ(db.listOpenConflicts("p").size(), 2u);
  // With its one conflict resolved, q is gone from the map instead of staying with a count of 0,
  // so a reader of the map must take a missing pairing as none open.
  EXPECT_EQ(db.openConflictCounts(), (std::map<std::string, int64_t>{{"p", 2}}));
  // Resolved rows no longer appear in the listings, so the mark is read straight from the table.
  auto st = raw().prepare("SELECT resolved_at_ms, resolution FROM conflicts WHERE id = ?");
  st.bindAll(open[1].id);
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.row().int64(0), 777);
  EXPECT_EQ(st.row().text(1), "keepMine");
}

TEST_F(HistoryTest, SeveralConflictsResolvedAtOneTime) {
  db.insertConflict("p", {"a.txt", "a (conflict).txt", "laptop"}, 50);
  db.insertConflict("p", {"b.txt", "b (conflict).txt", "laptop"}, 50);
  db.insertConflict("p", {"c.txt", "c (conflict).txt", "laptop"}, 50);
  auto open = db.listOpenConflicts("p");
  ASSERT_EQ(open.size(), 3u);
  // An unknown id changes nothing, and an empty list is no write at all.
  db.resolveConflicts({{open[0].id, "keepBoth"}, {9999, "keepMine"}, {open[2].id, "keepTheirs"}}, 900);
  db.resolveConflicts({}, 901);
  auto left = db.listOpenConflicts("p");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].relPath, "b.txt");
  auto st = raw().prepare("SELECT resolved_at_ms, resolution FROM conflicts WHERE id = ?");
  // The unknown id stood between these two in the list, so finding both marked shows that it did
  // not stop the entries after it. Both carry the one time given to the call, each with its own
  // resolution.
  for (const auto& [id, name] : {std::pair{open[0].id, "keepBoth"}, std::pair{open[2].id, "keepTheirs"}}) {
    st.bindAll(id);
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.row().int64(0), 900);
    EXPECT_EQ(st.row().text(1), name);
  }
}

TEST_F(HistoryTest, BadConflictRowFailsTheListing) {
  for (const char* column : {"device", "pairing_id", "rel_path"}) {
    TempDir d;
    auto fresh = AppDatabase::open(d.file("tarnwicker.db"), testing::fakeHost);
    // In a new database the two inserts get ids 1 and 2, which is what the UPDATE below relies on
    // to spoil only the second row.
    fresh.insertConflict("p", {"a", "b", "c"}, 1);
    fresh.insertConflict("p", {"d", "e", "f"}, 2);
    // A blob where a text belongs; the WHERE still selects the row.
    fresh.connection().exec(std::string("UPDATE conflicts SET ") + column + " = x'00' WHERE id = 2");
    // SQLite never treats a blob as equal to a text, so the query for p passes over this row and
    // never reads its bad value. The other two columns are read and must throw.
    if (std::string(column) == "pairing_id") {
      EXPECT_NO_THROW(fresh.listOpenConflicts("p"));  // no longer the pairing's row
      continue;
    }
    EXPECT_THROW(fresh.listOpenConflicts("p"), TypeError) << column;
  }
  TempDir d;
  auto fresh = AppDatabase::open(d.file("tarnwicker.db"), testing::fakeHost);
  fresh.insertConflict("p", {"a", "b", "c"}, 1);
  // SQLite keeps text it can't convert to a number as text, even in an integer column, so the
  // fault shows only when the listing reads the time.
  fresh.connection().exec("UPDATE conflicts SET created_at_ms = 'soon'");
  EXPECT_THROW(fresh.listOpenConflicts("p"), TypeError);
}

TEST_F(HistoryTest, StoredRuleThatNoLongerValidatesFailsTheListing) {
  // Inserting a pairing also stores the recommended rules under ids made from its own:
  // p:recommended:0 is the .git folders rule and p:recommended:1 the .DS_Store files rule. The
  // updates below change these rows past the checks made on writing.
  db.insertPairing({"p", "P", "/p", "a", "", "push", ScheduleKind::manual, {}, false, 4});
  raw().exec("UPDATE filter_rules SET pattern = '../x' WHERE id = 'p:recommended:1'");
  EXPECT_THROW(db.listFilterRules("p"), ArgumentError);
  // Overwrites the pattern of the step before, so each listing meets one fault at a time. An
  // unclosed bracket is a FormatError, a path that climbs out an ArgumentError.
  raw().exec("UPDATE filter_rules SET pattern = '[abc' WHERE id = 'p:recommended:1'");
  EXPECT_THROW(db.listFilterRules("p"), FormatError);
  // A size limit is fine on a files rule. This also repairs the pattern, so the next failure can
  // come only from rule 0.
  raw().exec("UPDATE filter_rules SET pattern = 'x', min_size_bytes = 5 WHERE id = 'p:recommended:1'");
  EXPECT_NO_THROW(db.listFilterRules("p"));
  raw().exec("UPDATE filter_rules SET min_size_bytes = 5 WHERE id = 'p:recommended:0'");  // a folders rule
  EXPECT_THROW(db.listFilterRules("p"), ArgumentError);
}

// ---- whole setup

SetupDocument importDoc() {
  // Built anew on each call, so a test may alter its copy and still compare against an untouched
  // one.
  SetupDocument doc;
  doc.exportedAtUs = 1'700'000'000'000'000;
  doc.settings = AppSettings::make({.deviceName = "", .notificationsEnabled = false, .themeMode = AppThemeMode::dark});
  doc.accounts = {Account("new-a", "Imported", ProviderKind::webdav, {{"baseUrl", "https://d"}, {"username", "u"}})};
  doc.pairings = {{"new-p", "Imported pairing", "/i", "new-a", "", "twoWay", ScheduleKind::interval, 30, false, 2}};
  // A single rule under an id of its own, unlike the recommended ones, so a test can tell whether
  // the import kept it or put the defaults in its place.
  doc.rulesByPairing["new-p"] = {
      {"keep-id", "new-p", 0, makeFilterRule({.action = engine::FilterAction::exclude, .pattern = "*.bak"})}};
  return doc;
}

void fillExisting(AppDatabase& db) {
  // Leaves one account, one pairing, one report and one conflict, so a replacement has something
  // of each kind to remove. Notifications on and a light theme are the opposite of importDoc's
  // settings, which shows whose values won.
  db.insertAccount(Account("old-a", "Old", ProviderKind::sftp, {{"host", "h"}}));
  db.insertPairing({"old-p", "Old pairing", "/o", "old-a", "", "push", ScheduleKind::manual, {}, false, 4});
  db.insertReport("old-p", report("old-p", 1));
  db.insertConflict("old-p", {"a", "b", "c"}, 1);
  db.saveSettings(AppSettings::make({.deviceName = "desk",
                                     .launchAtLogin = true,
                                     .notificationsEnabled = true,
                                     .closeToTray = false,
                                     .themeMode = AppThemeMode::light,
                                     .locale = AppLocale::de,
                                     .backgroundSyncEnabled = false}));
}

TEST_F(HistoryTest, ReplaceSetupReplacesEverythingAndPausesPairings) {
  fillExisting(db);
  db.insertAccount(importDoc().accounts[0]);  // stored and imported alike
  db.replaceSetup(importDoc());
  auto accounts = db.listAccounts();
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0], importDoc().accounts[0]);
  auto pairings = db.listPairings();
  ASSERT_EQ(pairings.size(), 1u);
  EXPECT_TRUE(pairings[0].paused);
  // The document has this pairing unpaused; paused is the one field the import changes.
  EXPECT_EQ(pairings[0], importDoc().pairings[0].copyWith({.paused = true}));
  // Its own rules only, ids and positions kept, no recommended ones.
  EXPECT_EQ(db.listFilterRules("new-p"), importDoc().rulesByPairing.at("new-p"));
  EXPECT_TRUE(db.listFilterRules("old-p").empty());
  EXPECT_EQ(count(raw(), "activity"), 0);
  EXPECT_EQ(count(raw(), "conflicts"), 0);
  // Only the account the document lacks leaves its credential to remove.
  EXPECT_EQ(db.credentialRemovals(), std::vector<std::string>{"old-a"});

  // The database had accounts: its own switch and theme stay.
  auto s = db.loadSettings();
  // fillExisting never set this, so the replacement itself marks onboarding as completed.
  EXPECT_TRUE(s.onboardingCompleted);
  EXPECT_TRUE(s.notificationsEnabled);
  EXPECT_EQ(s.themeMode, AppThemeMode::light);
  EXPECT_EQ(s.deviceName, "desk");
  EXPECT_EQ(s.locale, AppLocale::de);
  EXPECT_TRUE(s.launchAtLogin);
  EXPECT_FALSE(s.closeToTray);
  EXPECT_FALSE(s.backgroundSyncEnabled);
}

TEST_F(HistoryTest, ReplaceSetupIntoEmptyDatabaseTakesDocumentSettings) {
  // Saved settings alone don't make the database count as in use: without accounts, the document's
  // notification switch and theme are taken. Device name and locale still stay with this machine.
  db.saveSettings(AppSettings::make({.deviceName = "desk", .locale = AppLocale::fr}));
  db.replaceSetup(importDoc());
  auto s = db.loadSettings();
  EXPECT_FALSE(s.notificationsEnabled);
  EXPECT_EQ(s.themeMode, AppThemeMode::dark);
  EXPECT_TRUE(s.onboardingCompleted);
  EXPECT_EQ(s.deviceName, "desk");
  EXPECT_EQ(s.locale, AppLocale::fr);

  // Without settings in the document the current ones stay.
  TempDir d;
  auto fresh = AppDatabase::open(d.file("tarnwicker.db"), testing::fakeHost);
  auto doc = importDoc();
  doc.settings.reset();
  fresh.replaceSetup(doc);
  EXPECT_TRUE(fresh.loadSettings().notificationsEnabled);
  EXPECT_EQ(fresh.loadSettings().deviceName, "test-host");
}

TEST_F(HistoryTest, ReplaceSetupFailureKeepsTheOldSetup) {
  fillExisting(db);
  // A fixed export time of 0 lets this snapshot and the later one compare equal.
  auto before = db.exportSetup(0);
  // Invalid: refused before anything is written.
  auto invalid = importDoc();
  // The only change to a document that imports well in the other tests, so the ArgumentError can
  // come only from this value.
  invalid.pairings[0].concurrency = 3;
  EXPECT_THROW(db.replaceSetup(invalid), ArgumentError);
  // Valid, but a rule id that collides inside the file fails in the transaction.
  auto colliding = importDoc();
  colliding.pairings.push_back({"p2", "Two", "/2", "new-a", "", "push", ScheduleKind::manual, {}, false, 4});
  colliding.rulesByPairing["p2"] = {};
  colliding.accounts.push_back(Account("dup", "Dup", ProviderKind::s3, {}));
  // The refusal comes from the database, and only for p2's row, so the error rises out of a write
  // as SqliteError and not out of validation as ArgumentError. Whatever was deleted or inserted
  // before it has to be rolled back.
  raw().exec("CREATE TRIGGER refuse BEFORE INSERT ON pairings WHEN NEW.id = 'p2' BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_THROW(db.replaceSetup(colliding), sql::SqliteError);
  raw().exec("DROP TRIGGER refuse");
  // A transaction left open would let the checks below read unfinished state and would catch later
  // writes.
  EXPECT_FALSE(raw().inTransaction());
  auto after = db.exportSetup(0);
  EXPECT_EQ(after, before);
  // Reports and conflicts are counted apart because the setup document does not carry them.
  EXPECT_EQ(count(raw(), "activity"), 1);
  EXPECT_EQ(count(raw(), "conflicts"), 1);
  EXPECT_FALSE(db.loadSettings().onboardingCompleted);
  // old-a is still in use after the rollback, so its credential must not stay listed for removal.
  EXPECT_TRUE(db.credentialRemovals().empty());
}

TEST_F(HistoryTest, ExportedSetupRoundTripsThroughTheDocument) {
  fillExisting(db);
  // On storage of its own: the first pairing holds the whole of old-a's.
  db.insertAccount(Account("old-b", "Other", ProviderKind::sftp, {{"host", "h2"}}));
  // Differs from the first pairing in direction, schedule, paused state and concurrency, so a
  // field lost or swapped in the text shows up in the comparison.
  db.insertPairing({"p2", "Second", "/s", "old-b", "x", "pull", ScheduleKind::interval, 5, true, 8});
  // The argument is in milliseconds and the document keeps microseconds: 1'714'557'600'000 becomes
  // 1'714'557'600'000'000, which prints as 10:00 on 1 May 2024.
  auto doc = db.exportSetup(1'714'557'600'000);
  EXPECT_EQ(isoUtc(doc.exportedAtUs), "2024-05-01T10:00:00.000Z");
  auto parsed = SetupDocument::parse(doc.encode());
  EXPECT_EQ(parsed.accounts, doc.accounts);
  EXPECT_EQ(parsed.pairings, doc.pairings);
  EXPECT_EQ(parsed.rulesByPairing, doc.rulesByPairing);
  EXPECT_EQ(parsed.settings->notificationsEnabled, doc.settings->notificationsEnabled);
  EXPECT_EQ(parsed.settings->themeMode, doc.settings->themeMode);

  // And into another database.
  TempDir d;
  auto other = AppDatabase::open(d.file("tarnwicker.db"), testing::fakeHost);
  other.replaceSetup(parsed);
  // Pairings are not compared here, since the import pauses them and old-p was running.
  EXPECT_EQ(other.listAccounts(), db.listAccounts());
  EXPECT_EQ(other.listFilterRules("p2"), db.listFilterRules("p2"));
  // The other database had no accounts, so it takes the theme from the document.
  EXPECT_EQ(other.loadSettings().themeMode, AppThemeMode::light);
}

}  // namespace
}  // namespace tw::data
