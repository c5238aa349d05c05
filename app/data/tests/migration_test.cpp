// Migration of files written at every earlier schema version. Each file is
// made from the schema of its version, as that version left it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "app/data/app_database.h"
#include "app/data/tests/test_support.h"
#include "core/json.h"

namespace tw::data {
namespace {

using testing::columns;
using testing::count;
using testing::fakeHost;
using testing::TempDir;

const char* kV1 =
    "CREATE TABLE accounts ( id TEXT PRIMARY KEY, label TEXT NOT NULL, type TEXT NOT NULL DEFAULT 's3', endpoint "
    "TEXT NOT NULL, port INTEGER, use_ssl INTEGER NOT NULL, region TEXT NOT NULL, bucket TEXT NOT NULL );"
    "CREATE TABLE pairings ( id TEXT PRIMARY KEY, name TEXT NOT NULL, local_path TEXT NOT NULL, account_id TEXT NOT "
    "NULL, remote_prefix TEXT NOT NULL, direction TEXT NOT NULL );"
    "CREATE TABLE activity ( id INTEGER PRIMARY KEY AUTOINCREMENT, pairing_id TEXT NOT NULL, started_at_ms INTEGER "
    "NOT NULL, report_json TEXT NOT NULL );";
const char* kConflicts =
    "CREATE TABLE conflicts ( id INTEGER PRIMARY KEY AUTOINCREMENT, pairing_id TEXT NOT NULL, rel_path TEXT NOT "
    "NULL, conflict_rel_path TEXT NOT NULL, device TEXT NOT NULL, created_at_ms INTEGER NOT NULL, resolved_at_ms "
    "INTEGER, resolution TEXT );";
// Version 4: version 1 plus conflicts, schedules and a themed settings table.
const char* kV4 =
    "CREATE TABLE accounts ( id TEXT PRIMARY KEY, label TEXT NOT NULL, type TEXT NOT NULL DEFAULT 's3', endpoint "
    "TEXT NOT NULL, port INTEGER, use_ssl INTEGER NOT NULL, region TEXT NOT NULL, bucket TEXT NOT NULL );"
    "CREATE TABLE pairings ( id TEXT PRIMARY KEY, name TEXT NOT NULL, local_path TEXT NOT NULL, account_id TEXT NOT "
    "NULL, remote_prefix TEXT NOT NULL, direction TEXT NOT NULL, schedule_kind TEXT NOT NULL DEFAULT 'manual', "
    "interval_minutes INTEGER );"
    "CREATE TABLE activity ( id INTEGER PRIMARY KEY AUTOINCREMENT, pairing_id TEXT NOT NULL, started_at_ms INTEGER "
    "NOT NULL, report_json TEXT NOT NULL );"
    "CREATE TABLE conflicts ( id INTEGER PRIMARY KEY AUTOINCREMENT, pairing_id TEXT NOT NULL, rel_path TEXT NOT "
    "NULL, conflict_rel_path TEXT NOT NULL, device TEXT NOT NULL, created_at_ms INTEGER NOT NULL, resolved_at_ms "
    "INTEGER, resolution TEXT );"
    "CREATE TABLE settings ( id INTEGER PRIMARY KEY CHECK (id = 1), device_name TEXT NOT NULL, launch_at_login "
    "INTEGER NOT NULL, notifications_enabled INTEGER NOT NULL, close_to_tray INTEGER NOT NULL, theme_mode TEXT NOT "
    "NULL DEFAULT 'system' );";
const char* kV5Extra =
    "ALTER TABLE pairings ADD COLUMN paused INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE pairings ADD COLUMN concurrency INTEGER NOT NULL DEFAULT 4 CHECK (concurrency IN (1, 2, 4, 8));"
    "ALTER TABLE settings ADD COLUMN onboarding_completed INTEGER NOT NULL DEFAULT 0;"
    "CREATE TABLE filter_rules ( id TEXT PRIMARY KEY, pairing_id TEXT NOT NULL, position INTEGER NOT NULL, action "
    "TEXT NOT NULL, target TEXT NOT NULL, pattern TEXT NOT NULL, enabled INTEGER NOT NULL, min_size_bytes INTEGER, "
    "max_size_bytes INTEGER, modified_after_ms INTEGER, modified_before_ms INTEGER );";
const char* kV6Extra =
    "ALTER TABLE accounts ADD COLUMN kind TEXT NOT NULL DEFAULT 's3';"
    "ALTER TABLE accounts ADD COLUMN settings_json TEXT NOT NULL DEFAULT '{}';";
const char* kV7Extra =
    "ALTER TABLE settings ADD COLUMN background_sync_enabled INTEGER NOT NULL DEFAULT 1;"
    "ALTER TABLE settings ADD COLUMN background_sync_unmetered_only INTEGER NOT NULL DEFAULT 1;";

const char* kV8Extra = "ALTER TABLE settings ADD COLUMN locale TEXT NOT NULL DEFAULT 'system';";
const char* kV9Extra = "ALTER TABLE conflicts ADD COLUMN versions_json TEXT;";

void makeFile(const std::string& path, int version, const std::string& rows = "") {
  auto db = sql::Database::open(path);
  if (version >= 1) db.exec(version >= 4 ? kV4 : kV1);
  if (version >= 2 && version < 4) db.exec(kConflicts);
  if (version >= 5) db.exec(kV5Extra);
  if (version >= 6) db.exec(kV6Extra);
  if (version >= 7) db.exec(kV7Extra);
  if (version >= 8) db.exec(kV8Extra);
  if (version >= 9) db.exec(kV9Extra);
  if (!rows.empty()) db.exec(rows);
  db.setUserVersion(version);
}

const std::vector<std::string> kAccountCols{"id",     "label",  "type", "endpoint", "port",
                                            "use_ssl", "region", "bucket", "kind", "settings_json"};
const std::vector<std::string> kPairingCols{"id",        "name",          "local_path",       "account_id", "remote_prefix",
                                            "direction", "schedule_kind", "interval_minutes", "paused",     "concurrency"};
const std::vector<std::string> kRuleCols{"id",      "pairing_id",     "position",       "action",
                                         "target",  "pattern",        "enabled",        "min_size_bytes",
                                         "max_size_bytes", "modified_after_ms", "modified_before_ms"};
const std::vector<std::string> kActivityCols{"id", "pairing_id", "started_at_ms", "report_json"};
const std::vector<std::string> kConflictCols{"id",     "pairing_id",    "rel_path",       "conflict_rel_path",
                                             "device", "created_at_ms", "resolved_at_ms", "resolution",
                                             "versions_json"};
const std::vector<std::string> kSettingsCols{"id",
                                             "device_name",
                                             "launch_at_login",
                                             "notifications_enabled",
                                             "close_to_tray",
                                             "theme_mode",
                                             "onboarding_completed",
                                             "background_sync_enabled",
                                             "background_sync_unmetered_only",
                                             "locale"};

void expectFinalSchema(AppDatabase& db) {
  auto& c = db.connection();
  EXPECT_EQ(db.userVersion(), kSchemaVersion);
  EXPECT_EQ(columns(c, "accounts"), kAccountCols);
  EXPECT_EQ(columns(c, "pairings"), kPairingCols);
  EXPECT_EQ(columns(c, "filter_rules"), kRuleCols);
  EXPECT_EQ(columns(c, "activity"), kActivityCols);
  EXPECT_EQ(columns(c, "conflicts"), kConflictCols);
  EXPECT_EQ(columns(c, "settings"), kSettingsCols);
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string scalarText(sql::Database& db, const std::string& sqlText) {
  auto st = db.prepare(sqlText);
  EXPECT_TRUE(st.step()) << sqlText;
  return st.row().text(0);
}

TEST(Migration, NewFileGetsFinalSchemaAndNoRows) {
  TempDir dir;
  auto db = AppDatabase::open(dir.file("tarnwicker.db"), fakeHost);
  expectFinalSchema(db);
  EXPECT_EQ(testing::tables(db.connection()),
            (std::vector<std::string>{"accounts", "activity", "conflicts", "filter_rules", "pairings", "settings",
                                      "sqlite_sequence"}));
  for (const char* t : {"accounts", "pairings", "filter_rules", "activity", "conflicts", "settings"})
    EXPECT_EQ(count(db.connection(), t), 0) << t;
  EXPECT_FALSE(db.loadSettings().onboardingCompleted);
  EXPECT_EQ(db.loadSettings().deviceName, "test-host");
}

TEST(Migration, ReopeningAMigratedFileChangesNothing) {
  TempDir dir;
  auto path = dir.file("tarnwicker.db");
  { AppDatabase::open(path, fakeHost).insertPairing({"p", "n", "/l", "a", "", "push", ScheduleKind::manual, {}, false, 4}); }
  auto db = AppDatabase::open(path, fakeHost);
  EXPECT_EQ(count(db.connection(), "filter_rules"), 4);
  expectFinalSchema(db);
}

TEST(Migration, Version4MovesS3ColumnsAndMarksOnboarding) {
  TempDir dir;
  auto path = dir.file("tarnwicker.db");
  makeFile(path, 4,
           "INSERT INTO accounts (id, label, endpoint, port, use_ssl, region, bucket) VALUES "
           "('a1', 'MinIO', 'minio.local', 9000, 0, '', 'photos'),"
           "('a2', 'AWS', 's3.amazonaws.com', NULL, 1, 'eu-west-1', 'docs'),"
           "('a3', 'Odd', 'h', 'x443', 7, 'r', 'b');"
           "INSERT INTO pairings (id, name, local_path, account_id, remote_prefix, direction, schedule_kind, "
           "interval_minutes) VALUES ('p2', 'Zeta', '/z', 'a1', '', 'push', 'interval', 15),"
           "('p1', 'Alpha', '/a', 'a2', 'x', 'twoWay', 'manual', NULL);");
  auto db = AppDatabase::open(path, fakeHost);
  expectFinalSchema(db);
  auto& c = db.connection();

  EXPECT_EQ(scalarText(c, "SELECT settings_json FROM accounts WHERE id = 'a1'"),
            R"({"endpoint":"minio.local","port":"9000","useSsl":"false","region":"","bucket":"photos"})");
  EXPECT_EQ(scalarText(c, "SELECT settings_json FROM accounts WHERE id = 'a2'"),
            R"({"endpoint":"s3.amazonaws.com","useSsl":"true","region":"eu-west-1","bucket":"docs"})");
  EXPECT_EQ(scalarText(c, "SELECT settings_json FROM accounts WHERE id = 'a3'"),
            R"({"endpoint":"h","port":"x443","useSsl":"true","region":"r","bucket":"b"})");
  EXPECT_EQ(scalarText(c, "SELECT group_concat(kind) FROM accounts"), "s3,s3,s3");
  // The old columns keep their values.
  EXPECT_EQ(scalarText(c, "SELECT endpoint FROM accounts WHERE id = 'a1'"), "minio.local");

  auto accounts = db.listAccounts();
  ASSERT_EQ(accounts.size(), 3u);
  EXPECT_EQ(accounts[1].label, "MinIO");
  EXPECT_EQ(accounts[1].settings.at("port"), "9000");

  auto pairings = db.listPairings();
  ASSERT_EQ(pairings.size(), 2u);
  EXPECT_EQ(pairings[0].id, "p1");
  for (const auto& p : pairings) {
    EXPECT_FALSE(p.paused);
    EXPECT_EQ(p.concurrency, 4);
    auto rules = db.listFilterRules(p.id);
    ASSERT_EQ(rules.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(rules[i].id, p.id + ":recommended:" + std::to_string(i));
      EXPECT_EQ(rules[i].position, static_cast<int64_t>(i));
    }
    EXPECT_EQ(rules[0].rule.pattern, ".git");
    EXPECT_EQ(rules[0].rule.target, engine::FilterTarget::folders);
    EXPECT_EQ(rules[3].rule.pattern, "desktop.ini");
  }
  EXPECT_EQ(pairings[1].intervalMinutes, 15);

  auto st = c.prepare("SELECT * FROM settings");
  ASSERT_TRUE(st.step());
  auto r = st.row();
  EXPECT_EQ(r.int64(0), 1);
  EXPECT_EQ(r.text(1), "test-host");
  EXPECT_EQ(r.int64(2), 0);
  EXPECT_EQ(r.int64(3), 1);
  EXPECT_EQ(r.int64(4), 1);
  EXPECT_EQ(r.text(5), "system");
  EXPECT_EQ(r.int64(6), 1);
  EXPECT_EQ(r.int64(7), 1);
  EXPECT_EQ(r.int64(8), 1);
  EXPECT_EQ(r.text(9), "system");
  EXPECT_FALSE(st.step());
}

TEST(Migration, Version4OnboardingFollowsExistingData) {
  struct Case {
    const char* name;
    const char* rows;
    int64_t onboarding;
  };
  const Case cases[] = {
      {"settings without data", "INSERT INTO settings VALUES (1, 'pc', 1, 0, 0, 'dark');", 0},
      {"settings with an account",
       "INSERT INTO settings VALUES (1, 'pc', 1, 0, 0, 'dark');"
       "INSERT INTO accounts (id, label, endpoint, use_ssl, region, bucket) VALUES ('a', 'A', 'e', 1, 'r', 'b');",
       1},
  };
  for (const auto& tc : cases) {
    TempDir dir;
    auto path = dir.file("tarnwicker.db");
    makeFile(path, 4, tc.rows);
    auto db = AppDatabase::open(path, fakeHost);
    auto s = db.loadSettings();
    EXPECT_EQ(s.onboardingCompleted, tc.onboarding != 0) << tc.name;
    // The row's own values stay.
    EXPECT_EQ(s.deviceName, "pc") << tc.name;
    EXPECT_TRUE(s.launchAtLogin) << tc.name;
    EXPECT_FALSE(s.notificationsEnabled) << tc.name;
    EXPECT_EQ(s.themeMode, AppThemeMode::dark) << tc.name;
    EXPECT_EQ(count(db.connection(), "settings"), 1) << tc.name;
  }
}

TEST(Migration, Version1GainsEveryLaterStep) {
  TempDir dir;
  auto path = dir.file("tarnwicker.db");
  makeFile(path, 1,
           "INSERT INTO pairings VALUES ('p', 'Docs', '/d', 'a', '', 'pull');"
           "INSERT INTO activity (pairing_id, started_at_ms, report_json) VALUES ('p', 5, '{}');");
  auto db = AppDatabase::open(path, fakeHost);
  expectFinalSchema(db);
  auto pairings = db.listPairings();
  ASSERT_EQ(pairings.size(), 1u);
  EXPECT_EQ(pairings[0].scheduleKind, ScheduleKind::manual);
  EXPECT_EQ(pairings[0].intervalMinutes, std::nullopt);
  EXPECT_EQ(db.listFilterRules("p").size(), 4u);
  EXPECT_TRUE(db.loadSettings().onboardingCompleted);
  EXPECT_EQ(count(db.connection(), "activity"), 1);
}

TEST(Migration, FileWithoutPairingsTableGetsItWhole) {
  TempDir dir;
  auto path = dir.file("tarnwicker.db");
  makeFile(path, 4, "DROP TABLE pairings;");
  auto db = AppDatabase::open(path, fakeHost);
  expectFinalSchema(db);
  EXPECT_FALSE(db.loadSettings().onboardingCompleted);
}

TEST(Migration, Version5KeepsItsRulesAndMovesAccounts) {
  TempDir dir;
  auto path = dir.file("tarnwicker.db");
  makeFile(path, 5,
           "INSERT INTO accounts (id, label, endpoint, port, use_ssl, region, bucket) VALUES ('a', 'A', 'e', 443, 1, "
           "'r', 'b');"
           "INSERT INTO pairings (id, name, local_path, account_id, remote_prefix, direction) VALUES ('p', 'P', '/p', "
           "'a', '', 'push');"
           "INSERT INTO filter_rules (id, pairing_id, position, action, target, pattern, enabled) VALUES ('r1', 'p', "
           "0, 'include', 'both', '*.md', 1);");
  auto db = AppDatabase::open(path, fakeHost);
  expectFinalSchema(db);
  auto rules = db.listFilterRules("p");
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].id, "r1");
  auto accounts = db.listAccounts();
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].settings,
            (StringMap{{"endpoint", "e"}, {"port", "443"}, {"useSsl", "true"}, {"region", "r"}, {"bucket", "b"}}));
}

TEST(Migration, LaterVersionsRunOnlyTheirRemainingSteps) {
  for (int version : {6, 7}) {
    TempDir dir;
    auto path = dir.file("tarnwicker.db");
    // An account whose settings were written by the version itself must stay as it is.
    makeFile(path, version,
             "INSERT INTO accounts (id, label, endpoint, use_ssl, region, bucket, kind, settings_json) VALUES ('a', "
             "'A', '', 1, '', '', 'webdav', '{\"baseUrl\":\"https://d\"}');"
             "INSERT INTO settings (id, device_name, launch_at_login, notifications_enabled, close_to_tray) VALUES "
             "(1, 'pc', 0, 1, 1);");
    auto db = AppDatabase::open(path, fakeHost);
    expectFinalSchema(db);
    auto accounts = db.listAccounts();
    ASSERT_EQ(accounts.size(), 1u) << version;
    EXPECT_EQ(accounts[0].kind, ProviderKind::webdav) << version;
    EXPECT_EQ(accounts[0].settings, (StringMap{{"baseUrl", "https://d"}})) << version;
    EXPECT_FALSE(db.loadSettings().onboardingCompleted) << version;
  }
}

// A file of a version before conflicts recorded their versions gets the
// column with step 9: it opens with no step by the user, its open conflicts
// read with none, and the rows stored from then on keep theirs. A version-8
// file that an earlier build already gave the column keeps what it holds.
// Once migrated, opening it again writes nothing.
TEST(Migration, ConflictsGainTheirVersionsColumnWithStep9) {
  struct Case {
    int version;
    bool hadColumn;
  };
  for (const Case tc : {Case{4, false}, Case{7, false}, Case{8, false}, Case{8, true}}) {
    SCOPED_TRACE(std::to_string(tc.version) + (tc.hadColumn ? " with the column" : ""));
    TempDir dir;
    auto path = dir.file("tarnwicker.db");
    makeFile(path, tc.version,
             std::string(tc.hadColumn ? kV9Extra : "") +
                 "INSERT INTO conflicts (pairing_id, rel_path, conflict_rel_path, device, created_at_ms) VALUES ('p', "
                 "'x.txt', 'x (conflict).txt', 'pc', 5);" +
                 (tc.hadColumn ? "UPDATE conflicts SET versions_json = "
                                 "'{\"file\":{\"localSize\":3,\"localMtimeMicros\":7,\"remoteRef\":\"e\","
                                 "\"remoteSize\":3}}';"
                               : ""));
    {
      auto db = AppDatabase::open(path, fakeHost);
      expectFinalSchema(db);
      auto open = db.listOpenConflicts("p");
      ASSERT_EQ(open.size(), 1u);
      EXPECT_EQ(open[0].relPath, "x.txt");
      EXPECT_EQ(open[0].file.has_value(), tc.hadColumn);
      if (tc.hadColumn) {
        EXPECT_EQ(open[0].file->remoteRef, "e");
      }
      EXPECT_FALSE(open[0].copy);
      engine::ConflictRecord record{"y.txt", "y (conflict).txt", "pc"};
      record.file = engine::ConflictVersion{9, 1'700'000'000'000'001, "etag-1", 9, 1'700'000'000'000};
      record.copy = engine::ConflictVersion{4, 1'600'000'000'000'002, "", 4, std::nullopt};
      db.insertConflict("p", record, 6);
      open = AppDatabase::open(path, fakeHost).listOpenConflicts("p");
      ASSERT_EQ(open.size(), 2u);
      EXPECT_EQ(open[1].file, record.file);
      EXPECT_EQ(open[1].copy, record.copy);
    }
    const auto migrated = fileBytes(path);
    AppDatabase::open(path, fakeHost).listOpenConflicts("p");
    EXPECT_TRUE(fileBytes(path) == migrated) << "a migrated file changed when opened again";
  }
}

// Versions that do not read (another tool's text, a cut-short value) read
// as none: the resolution then asks for a run first, and the row still lists.
TEST(Migration, UnreadableConflictVersionsReadAsNone) {
  TempDir dir;
  auto db = AppDatabase::open(dir.file("tarnwicker.db"), fakeHost);
  engine::ConflictRecord record{"y.txt", "y (conflict).txt", "pc"};
  record.file = engine::ConflictVersion{9, 10, "e", 9, std::nullopt};
  for (const char* text : {"'not json'", "'{\"file\": {\"localSize\": \"9\"}}'", "'[1]'", "x'00'", "7"}) {
    SCOPED_TRACE(text);
    db.connection().exec("DELETE FROM conflicts");
    db.insertConflict("p", record, 1);
    db.connection().exec(std::string("UPDATE conflicts SET versions_json = ") + text);
    auto open = db.listOpenConflicts("p");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_FALSE(open[0].file);
  }
}

// A file of the current version runs nothing, and one of a version this
// build does not know is opened without any write, whatever it holds: byte
// for byte as it was, no journal left, its version kept. The newer files
// lack the conflicts' versions column or hold only a table of their own, so
// a step that ran anyway would show.
TEST(Migration, CurrentAndNewerFilesAreLeftAlone) {
  const std::string rows =
      "INSERT INTO settings (id, device_name, launch_at_login, notifications_enabled, close_to_tray) VALUES (1, 'pc', "
      "0, 1, 1);"
      "INSERT INTO pairings (id, name, local_path, account_id, remote_prefix, direction) VALUES ('p', 'P', '/p', 'a', "
      "'', 'push');"
      "INSERT INTO conflicts (pairing_id, rel_path, conflict_rel_path, device, created_at_ms) VALUES ('p', 'x.txt', "
      "'x (conflict).txt', 'pc', 5);";
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    int version;
  };
  const Case cases[] = {
      {"version 9 as the step leaves it", [&](const std::string& path) { makeFile(path, 9, rows); }, 9},
      {"version 9 written by this build",
       [&](const std::string& path) {
         auto db = AppDatabase::open(path, fakeHost);
         db.connection().exec("DELETE FROM settings;" + rows);
       },
       9},
      {"version 10 of a newer build without the versions column",
       [&](const std::string& path) {
         makeFile(path, 8, rows + "CREATE TABLE later_feature (x INTEGER);");
         sql::Database::open(path).setUserVersion(10);
       },
       10},
      {"version 12 with a table of its own only",
       [](const std::string& path) {
         auto raw = sql::Database::open(path);
         raw.exec("CREATE TABLE marker (x INTEGER);");
         raw.setUserVersion(12);
       },
       12},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    auto path = dir.file("tarnwicker.db");
    tc.make(path);
    const auto before = fileBytes(path);
    std::vector<std::string> tablesBefore;
    {
      auto raw = sql::Database::open(path);
      tablesBefore = testing::tables(raw);
    }
    {
      auto db = AppDatabase::open(path, fakeHost);
      EXPECT_EQ(db.userVersion(), tc.version);
      EXPECT_EQ(testing::tables(db.connection()), tablesBefore);
    }
    EXPECT_TRUE(fileBytes(path) == before) << "the file changed";
    EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
  }
}

TEST(Migration, FailureInStep5RollsTheStepBack) {
  TempDir dir;
  auto path = dir.file("tarnwicker.db");
  makeFile(path, 4,
           "INSERT INTO pairings (id, name, local_path, account_id, remote_prefix, direction) VALUES ('p', 'P', '/p', "
           "'a', '', 'push');"
           "CREATE TABLE filter_rules (id TEXT PRIMARY KEY);");
  EXPECT_THROW(AppDatabase::open(path, fakeHost), sql::SqliteError);
  {
    auto raw = sql::Database::open(path);
    EXPECT_EQ(raw.userVersion(), 4);
    // The columns added before the failing statement went away with it.
    EXPECT_EQ(columns(raw, "pairings").size(), 8u);
    EXPECT_EQ(columns(raw, "settings").size(), 6u);
    EXPECT_EQ(count(raw, "settings"), 0);
    raw.exec("DROP TABLE filter_rules");
  }
  // The next opening runs the step again.
  auto db = AppDatabase::open(path, fakeHost);
  expectFinalSchema(db);
  EXPECT_EQ(db.listFilterRules("p").size(), 4u);
}

TEST(Migration, FailureInStep6RollsTheStepBack) {
  TempDir dir;
  auto path = dir.file("tarnwicker.db");
  // A port that is neither a number nor a text cannot be moved into the
  // settings map.
  makeFile(path, 5,
           "INSERT INTO accounts (id, label, endpoint, port, use_ssl, region, bucket) VALUES ('a', 'A', 'e', NULL, 1, "
           "'r', 'b'), ('b', 'B', 'e', x'01bb', 1, 'r', 'b');");
  EXPECT_THROW(AppDatabase::open(path, fakeHost), TypeError);
  auto raw = sql::Database::open(path);
  EXPECT_EQ(raw.userVersion(), 5);
  EXPECT_EQ(columns(raw, "accounts").size(), 8u);
}

TEST(Migration, Version5UseSslReadsAsAFlag) {
  TempDir dir;
  auto path = dir.file("tarnwicker.db");
  makeFile(path, 5,
           "INSERT INTO accounts (id, label, endpoint, port, use_ssl, region, bucket) VALUES ('a', 'A', 'e', NULL, "
           "'yes', 'r', 'b'), ('b', 'B', 'e', NULL, 0, 'r', 'b');");
  auto accounts = AppDatabase::open(path, fakeHost).listAccounts();
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].settings.at("useSsl"), "true");
  EXPECT_EQ(accounts[1].settings.at("useSsl"), "false");
}

// Overwrites the root page of `table` with junk: the file's header and first
// page stay intact.
void damageTablePage(const std::string& path, const std::string& table) {
  int64_t pageSize = 0, rootPage = 0;
  {
    auto raw = sql::Database::open(path);
    auto st = raw.prepare("PRAGMA page_size");
    st.step();
    pageSize = st.row().int64(0);
    auto root = raw.prepare("SELECT rootpage FROM sqlite_master WHERE name = ?");
    root.bindAll(table);
    root.step();
    rootPage = root.row().int64(0);
  }
  ASSERT_GT(rootPage, 1);
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp((rootPage - 1) * pageSize);
  std::string junk(static_cast<size_t>(pageSize), '\x5a');
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

// A file with a page overwritten is checked before the first step writes
// and left exactly as it was.
TEST(Migration, DamagedFileIsLeftUntouched) {
  for (int version : {4, 7}) {
    TempDir dir;
    auto path = dir.file("tarnwicker.db");
    std::string rows =
        "BEGIN;"
        "INSERT INTO settings (id, device_name, launch_at_login, notifications_enabled, close_to_tray) VALUES (1, "
        "'pc', 0, 1, 1);";
    // Enough activity to fill pages of their own.
    for (int i = 0; i < 200; ++i)
      rows += "INSERT INTO activity (pairing_id, started_at_ms, report_json) VALUES ('p', " + std::to_string(i) +
              ", '" + std::string(100, 'r') + "');";
    makeFile(path, version, rows + "COMMIT;");
    damageTablePage(path, "activity");
    auto before = fileBytes(path);
    try {
      AppDatabase::open(path, fakeHost);
      ADD_FAILURE() << "a damaged file of version " << version << " was opened";
    } catch (const sql::SqliteError& e) {
      EXPECT_EQ(e.code() & 0xFF, 11) << e.what();  // SQLITE_CORRUPT
      EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fileBytes(path) == before) << "the file changed, version " << version;
    EXPECT_FALSE(std::filesystem::exists(path + "-journal")) << version;
  }
}

// A file of the current version is checked too: a damaged page past the
// first is refused as damage at open, before any screen or run meets it.
TEST(Migration, ACurrentFileDamagedPastItsFirstPageIsRefusedAsDamaged) {
  TempDir dir;
  auto path = dir.file("tarnwicker.db");
  {
    auto db = AppDatabase::open(path, fakeHost);
    std::string rows = "BEGIN;";
    for (int i = 0; i < 200; ++i)
      rows += "INSERT INTO activity (pairing_id, started_at_ms, report_json) VALUES ('p', " + std::to_string(i) +
              ", '" + std::string(100, 'r') + "');";
    db.connection().exec(rows + "COMMIT;");
  }
  damageTablePage(path, "activity");
  const auto before = fileBytes(path);
  try {
    AppDatabase::open(path, fakeHost);
    ADD_FAILURE() << "a damaged file of the current version was opened";
  } catch (const sql::SqliteError& e) {
    EXPECT_TRUE(isDamaged(e)) << e.what();
    EXPECT_FALSE(isBusy(e)) << e.what();
  }
  EXPECT_TRUE(fileBytes(path) == before);
}

// Another connection holding the file locked makes it busy, which is not
// damage; the file is left as it was. Both a file that needs migrating and
// one at the current version.
TEST(Migration, AFileLockedByAnotherConnectionIsBusyNotDamaged) {
  for (int version : {4, kSchemaVersion}) {
    SCOPED_TRACE(version);
    TempDir dir;
    auto path = dir.file("tarnwicker.db");
    if (version == kSchemaVersion) {
      AppDatabase::open(path, fakeHost);
    } else {
      makeFile(path, version);
    }
    const auto before = fileBytes(path);
    auto holder = sql::Database::open(path);
    holder.exec("BEGIN EXCLUSIVE");
    try {
      AppDatabase::open(path, fakeHost);
      ADD_FAILURE() << "a locked file was opened";
    } catch (const sql::SqliteError& e) {
      EXPECT_TRUE(isBusy(e)) << e.what();
      EXPECT_FALSE(isDamaged(e)) << e.what();
    }
    holder.exec("ROLLBACK");
    EXPECT_TRUE(fileBytes(path) == before);
  }
}

}  // namespace
}  // namespace tw::data
