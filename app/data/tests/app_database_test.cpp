// Operations of the application database against real files.

#include "app/data/app_database.h"

#include <gtest/gtest.h>

#include "app/data/engine_bridge.h"
#include "app/data/setup_document.h"
#include "app/data/tests/test_support.h"

namespace tw::data {
namespace {

using engine::FilterAction;
using engine::FilterTarget;
using testing::count;
using testing::TempDir;

Pairing pairing(std::string id, std::string name = "P", std::string accountId = "a") {
  return Pairing{std::move(id), std::move(name), "/home/me/" + accountId, accountId, "", "push",
                 ScheduleKind::manual, std::nullopt, false, 4};
}

FilterRuleRecord rule(std::string id, std::string pairingId, int64_t position, std::string pattern = "*.log") {
  return {std::move(id), std::move(pairingId), position,
          makeFilterRule({.action = FilterAction::exclude, .target = FilterTarget::files, .pattern = std::move(pattern)})};
}

std::vector<std::string> ruleIds(const std::vector<FilterRuleRecord>& rules) {
  std::vector<std::string> out;
  for (const auto& r : rules) out.push_back(r.id);
  return out;
}

class AppDatabaseTest : public ::testing::Test {
 protected:
  TempDir dir;
  AppDatabase db = AppDatabase::open(dir.file("tarnwicker.db"), testing::fakeHost);
  sql::Database& raw() { return db.connection(); }
};

template <class F>
void expectArgumentError(F&& f, const std::string& what) {
  try {
    f();
    ADD_FAILURE() << "no error, expected " << what;
  } catch (const ArgumentError& e) {
    EXPECT_EQ(std::string(e.what()), what);
  }
}

TEST_F(AppDatabaseTest, AccountsRoundTripInLabelOrder) {
  db.insertAccount(Account("1", "beta", ProviderKind::sftp, {{"host", "h"}, {"port", "22"}}));
  db.insertAccount(Account("2", "Alpha", ProviderKind::webdav, {{"baseUrl", "https://x"}}));
  db.insertAccount(Account("3", "alpha", ProviderKind::s3, {}));
  db.insertAccount(Account("4", "Zeta", ProviderKind::github, {{"owner", "o"}}));
  std::vector<std::string> labels;
  for (const auto& a : db.listAccounts()) labels.push_back(a.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Alpha", "Zeta", "alpha", "beta"}));
  auto list = db.listAccounts();
  EXPECT_EQ(list[3], Account("1", "beta", ProviderKind::sftp, {{"host", "h"}, {"port", "22"}}));
  // The fixed values of the old S3 columns.
  auto st = raw().prepare("SELECT endpoint, port, use_ssl, region, bucket, type FROM accounts WHERE id = '1'");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.row().text(0), "");
  EXPECT_TRUE(st.row().isNull(1));
  EXPECT_EQ(st.row().int64(2), 1);
  EXPECT_EQ(st.row().text(5), "s3");

  db.updateAccount(Account("1", "gamma", ProviderKind::sftp, {{"host", "h2"}}));
  db.updateAccount(Account("missing", "x", ProviderKind::sftp, {}));
  EXPECT_EQ(db.listAccounts()[3].settings, (StringMap{{"host", "h2"}}));
  db.deleteAccount("2");
  db.deleteAccount("missing");
  EXPECT_EQ(db.listAccounts().size(), 3u);
}

TEST_F(AppDatabaseTest, NoCredentialReachesTheAccountsTable) {
  Account a("1", "NAS", ProviderKind::sftp, {{"host", "h"}});
  // A record altered after it was built still cannot store a secret field.
  a.settings["password"] = "hunter2";
  a.settings["privateKey"] = "KEY";
  db.insertAccount(a);
  db.updateAccount(a);
  auto st = raw().prepare("SELECT settings_json FROM accounts");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.row().text(0), R"({"host":"h"})");
}

// The accounts whose credential is still to be removed: recorded with the
// row's removal, in the same transaction, in a table that only the first
// record makes, so a file of the schema as it was keeps working untouched.
TEST_F(AppDatabaseTest, ACredentialToRemoveIsRecordedWithItsAccountsRemoval) {
  const auto schema = testing::tables(raw());
  EXPECT_TRUE(db.credentialRemovals().empty());
  db.credentialRemoved("never");
  EXPECT_EQ(testing::tables(raw()), schema);

  for (const char* id : {"b", "a", "c"}) db.insertAccount(Account(id, id, ProviderKind::sftp, {{"host", "h"}}));
  db.deleteAccountRecordingCredential("b");
  db.deleteAccountRecordingCredential("a");
  db.deleteAccountRecordingCredential("a");
  EXPECT_EQ(db.credentialRemovals(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(db.listAccounts().size(), 1u);
  db.credentialRemoved("a");
  EXPECT_EQ(db.credentialRemovals(), std::vector<std::string>{"b"});

  // A row that cannot go leaves no record either.
  raw().exec("CREATE TRIGGER refuse BEFORE DELETE ON accounts BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_THROW(db.deleteAccountRecordingCredential("c"), sql::SqliteError);
  EXPECT_FALSE(raw().inTransaction());
  EXPECT_EQ(db.credentialRemovals(), std::vector<std::string>{"b"});
  EXPECT_EQ(db.listAccounts().size(), 1u);
  raw().exec("DROP TRIGGER refuse");

  // The file opens again as it is, its records kept.
  db.close();
  auto reopened = AppDatabase::open(dir.file("tarnwicker.db"), testing::fakeHost);
  EXPECT_EQ(reopened.userVersion(), kSchemaVersion);
  EXPECT_EQ(reopened.credentialRemovals(), std::vector<std::string>{"b"});
}

TEST_F(AppDatabaseTest, AccountSettingsReadAsTexts) {
  raw().exec(
      "INSERT INTO accounts (id, label, kind, settings_json, endpoint, port, use_ssl, region, bucket) VALUES ('a', "
      "'A', 'sftp', '{\"port\": 22, \"useSsl\": true, \"host\": \"h\"}', '', NULL, 1, '', '')");
  auto accounts = db.listAccounts();
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].settings, (StringMap{{"port", "22"}, {"useSsl", "true"}, {"host", "h"}}));
  EXPECT_EQ(accounts[0].settings.begin()->first, "port");
}

TEST_F(AppDatabaseTest, StrictReadsFailTheWholeListing) {
  struct Case {
    const char* name;
    const char* setup;
    std::function<void(AppDatabase&)> read;
  };
  auto goodAccount =
      "INSERT INTO accounts (id, label, kind, settings_json, endpoint, use_ssl, region, bucket) VALUES ('g', 'G', "
      "'s3', '{}', '', 1, '', '');";
  auto goodPairing =
      "INSERT INTO pairings (id, name, local_path, account_id, remote_prefix, direction) VALUES ('p', 'P', '/', 'g', "
      "'', 'push');";
  auto listAccounts = [](AppDatabase& d) { d.listAccounts(); };
  auto listPairings = [](AppDatabase& d) { d.listPairings(); };
  auto listRules = [](AppDatabase& d) { d.listFilterRules("p"); };
  auto loadSettings = [](AppDatabase& d) { d.loadSettings(); };
  const Case cases[] = {
      {"unknown kind",
       "INSERT INTO accounts (id, label, kind, settings_json, endpoint, use_ssl, region, bucket) VALUES ('b', 'B', "
       "'ftp', '{}', '', 1, '', '')",
       listAccounts},
      {"settings not an object",
       "INSERT INTO accounts (id, label, kind, settings_json, endpoint, use_ssl, region, bucket) VALUES ('b', 'B', "
       "'s3', '[1]', '', 1, '', '')",
       listAccounts},
      {"settings not JSON",
       "INSERT INTO accounts (id, label, kind, settings_json, endpoint, use_ssl, region, bucket) VALUES ('b', 'B', "
       "'s3', '{', '', 1, '', '')",
       listAccounts},
      {"settings value null",
       "INSERT INTO accounts (id, label, kind, settings_json, endpoint, use_ssl, region, bucket) VALUES ('b', 'B', "
       "'s3', '{\"port\":null}', '', 1, '', '')",
       listAccounts},
      {"label not a text",
       "INSERT INTO accounts (id, label, kind, settings_json, endpoint, use_ssl, region, bucket) VALUES ('b', x'00', "
       "'s3', '{}', '', 1, '', '')",
       listAccounts},
      {"unknown schedule",
       "INSERT INTO pairings (id, name, local_path, account_id, remote_prefix, direction, schedule_kind) VALUES "
       "('q', 'Q', '/', 'g', '', 'push', 'hourly')",
       listPairings},
      {"unknown rule action",
       "INSERT INTO filter_rules (id, pairing_id, position, action, target, pattern, enabled) VALUES ('r', 'p', 0, "
       "'drop', 'files', '*', 1)",
       listRules},
      {"unknown rule target",
       "INSERT INTO filter_rules (id, pairing_id, position, action, target, pattern, enabled) VALUES ('r', 'p', 0, "
       "'exclude', 'dirs', '*', 1)",
       listRules},
      {"unknown theme",
       "INSERT INTO settings (id, device_name, launch_at_login, notifications_enabled, close_to_tray, theme_mode) "
       "VALUES (1, 'd', 0, 1, 1, 'sepia')",
       loadSettings},
  };
  for (const auto& tc : cases) {
    TempDir d;
    auto fresh = AppDatabase::open(d.file("tarnwicker.db"), testing::fakeHost);
    fresh.connection().exec(goodAccount);
    fresh.connection().exec(goodPairing);
    fresh.connection().exec(tc.setup);
    EXPECT_ANY_THROW(tc.read(fresh)) << tc.name;
  }
}

TEST_F(AppDatabaseTest, InsertPairingAddsRecommendedRules) {
  db.insertPairing(pairing("p1"));
  auto rules = db.listFilterRules("p1");
  EXPECT_EQ(ruleIds(rules), (std::vector<std::string>{"p1:recommended:0", "p1:recommended:1", "p1:recommended:2",
                                                       "p1:recommended:3"}));
  EXPECT_EQ(rules[0].rule.pattern, ".git");
  EXPECT_EQ(rules[1].rule.pattern, ".DS_Store");
}

TEST_F(AppDatabaseTest, DuplicatePairingLeavesNothingBehind) {
  db.insertPairing(pairing("p1", "first"));
  // Another pairing's rules with the same id remain; nothing of the second insert does.
  raw().exec("DELETE FROM filter_rules");
  EXPECT_THROW(db.insertPairing(pairing("p1", "second")), sql::SqliteError);
  EXPECT_EQ(count(raw(), "filter_rules"), 0);
  ASSERT_EQ(db.listPairings().size(), 1u);
  EXPECT_EQ(db.listPairings()[0].name, "first");
  EXPECT_FALSE(raw().inTransaction());
}

TEST_F(AppDatabaseTest, FailingRuleInsertRollsThePairingBack) {
  // A stray row takes the id of the new pairing's third recommended rule, so
  // the pairing row and two rules are written before the transaction fails.
  raw().exec(
      "INSERT INTO filter_rules (id, pairing_id, position, action, target, pattern, enabled) VALUES "
      "('p2:recommended:2', 'other', 0, 'exclude', 'files', 'x', 1)");
  EXPECT_THROW(db.insertPairing(pairing("p2")), sql::SqliteError);
  EXPECT_TRUE(db.listPairings().empty());
  EXPECT_TRUE(db.listFilterRules("p2").empty());
  EXPECT_EQ(count(raw(), "filter_rules"), 1);
  EXPECT_FALSE(raw().inTransaction());
  // The connection is usable afterwards.
  db.insertPairing(pairing("p3"));
  EXPECT_EQ(db.listFilterRules("p3").size(), 4u);
}

TEST_F(AppDatabaseTest, PairingValidation) {
  struct Case {
    std::optional<int64_t> interval;
    int64_t concurrency;
    std::string error;
  };
  const Case cases[] = {
      {0, 4, "Invalid argument (intervalMinutes): must be greater than zero: 0"},
      {-5, 4, "Invalid argument (intervalMinutes): must be greater than zero: -5"},
      {std::nullopt, 3, "Invalid argument (concurrency): must be 1, 2, 4, or 8: 3"},
      {0, 3, "Invalid argument (intervalMinutes): must be greater than zero: 0"},
  };
  for (const auto& c : cases) {
    auto p = pairing("p");
    p.intervalMinutes = c.interval;
    p.concurrency = c.concurrency;
    expectArgumentError([&] { db.insertPairing(p); }, c.error);
    expectArgumentError([&] { db.updatePairing(p); }, c.error);
  }
  EXPECT_EQ(count(raw(), "pairings"), 0);
  EXPECT_EQ(count(raw(), "filter_rules"), 0);

  // An interval on a manual pairing is accepted as given.
  auto p = pairing("ok");
  p.intervalMinutes = 15;
  for (int64_t c : {1, 2, 4, 8}) {
    p.concurrency = c;
    p.id = "ok" + std::to_string(c);
    db.insertPairing(p);
  }
  EXPECT_EQ(db.listPairings()[0].intervalMinutes, 15);
  EXPECT_EQ(db.listPairings()[0].scheduleKind, ScheduleKind::manual);
}

TEST_F(AppDatabaseTest, UpdatePairingKeepsRules) {
  db.insertPairing(pairing("p"));
  Pairing changed{"p", "Renamed", "/x", "b", "sub", "twoWay", ScheduleKind::onChange, 30, true, 8};
  db.updatePairing(changed);
  db.updatePairing(pairing("missing"));
  ASSERT_EQ(db.listPairings().size(), 1u);
  EXPECT_EQ(db.listPairings()[0], changed);
  EXPECT_EQ(db.listFilterRules("p").size(), 4u);
  db.updatePairing(changed.copyWith({.paused = false, .concurrency = 2}));
  EXPECT_EQ(db.listPairings()[0].concurrency, 2);
  EXPECT_FALSE(db.listPairings()[0].paused);
}

TEST_F(AppDatabaseTest, PairingsListInByteOrderOfName) {
  for (auto [id, name] : {std::pair{"1", "beta"}, {"2", "Alpha"}, {"3", "alpha"}}) db.insertPairing(pairing(id, name));
  std::vector<std::string> names;
  for (const auto& p : db.listPairings()) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta"}));
}

TEST_F(AppDatabaseTest, DeletePairingRemovesItsRowsOnly) {
  db.insertPairing(pairing("p1"));
  db.insertPairing(pairing("p2"));
  for (const char* p : {"p1", "p2"}) {
    raw().prepare("INSERT INTO activity (pairing_id, started_at_ms, report_json) VALUES (?, 1, '{}')").bindAll(p).run();
    raw()
        .prepare(
            "INSERT INTO conflicts (pairing_id, rel_path, conflict_rel_path, device, created_at_ms) VALUES (?, 'a', "
            "'b', 'd', 1)")
        .bindAll(p)
        .run();
  }
  db.deletePairing("p1");
  db.deletePairing("missing");
  EXPECT_EQ(count(raw(), "pairings"), 1);
  EXPECT_EQ(count(raw(), "activity"), 1);
  EXPECT_EQ(count(raw(), "conflicts"), 1);
  EXPECT_EQ(count(raw(), "filter_rules"), 4);
  EXPECT_EQ(db.listFilterRules("p2").size(), 4u);
}

TEST_F(AppDatabaseTest, ReplaceFilterRules) {
  db.insertPairing(pairing("p"));
  db.replaceFilterRules("p", {rule("x", "p", 0), rule("y", "p", 1, "b/**")});
  EXPECT_EQ(ruleIds(db.listFilterRules("p")), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(db.listFilterRules("p")[1].rule.pattern, "b/**");

  const std::vector<std::vector<FilterRuleRecord>> invalid = {
      {rule("x", "p", 0), rule("z", "p", 2)},  // gap
      {rule("", "p", 0)},                      // empty id
      {rule("x", "q", 0)},                     // another pairing
      {rule("x", "p", 0), rule("x", "p", 1)},  // duplicate
      {rule("x", "p", 1)},                     // does not start at 0
  };
  for (const auto& records : invalid) {
    expectArgumentError([&] { db.replaceFilterRules("p", records); },
                        "Invalid argument(s): Filter rule IDs and pairing references must be valid");
    EXPECT_EQ(ruleIds(db.listFilterRules("p")), (std::vector<std::string>{"x", "y"}));
  }
  db.replaceFilterRules("p", {});
  EXPECT_TRUE(db.listFilterRules("p").empty());
}

TEST_F(AppDatabaseTest, ReplaceFilterRulesRollsBackOnDuplicateAcrossPairings) {
  db.insertPairing(pairing("p"));
  db.insertPairing(pairing("q"));
  // "q:recommended:0" belongs to q already, so the second insert fails.
  EXPECT_THROW(db.replaceFilterRules("p", {rule("new", "p", 0), rule("q:recommended:0", "p", 1)}), sql::SqliteError);
  EXPECT_EQ(db.listFilterRules("p").size(), 4u);
  EXPECT_EQ(db.listFilterRules("p")[0].id, "p:recommended:0");
  EXPECT_FALSE(raw().inTransaction());
}

TEST_F(AppDatabaseTest, ReorderFilterRules) {
  db.insertPairing(pairing("p"));
  db.insertPairing(pairing("q"));
  std::vector<std::string> order{"p:recommended:3", "p:recommended:0", "p:recommended:2", "p:recommended:1"};
  db.reorderFilterRules("p", order);
  EXPECT_EQ(ruleIds(db.listFilterRules("p")), order);

  const std::vector<std::vector<std::string>> invalid = {
      {"p:recommended:3", "p:recommended:0", "p:recommended:2"},
      {"p:recommended:3", "p:recommended:0", "p:recommended:2", "p:recommended:2"},
      {"p:recommended:3", "p:recommended:0", "p:recommended:2", "q:recommended:1"},
      {},
  };
  for (const auto& ids : invalid) {
    expectArgumentError([&] { db.reorderFilterRules("p", ids); },
                        "Invalid argument(s): Rule order must contain every pairing rule exactly once");
    EXPECT_EQ(ruleIds(db.listFilterRules("p")), order);
  }
  db.reorderFilterRules("none", {});
  EXPECT_THROW(db.reorderFilterRules("none", {"p:recommended:0"}), ArgumentError);
}

TEST_F(AppDatabaseTest, RuleFieldsRoundTrip) {
  db.insertPairing(pairing("p"));
  FilterRuleRecord full{"r", "p", 0,
                        makeFilterRule({.action = FilterAction::include,
                                        .target = FilterTarget::both,
                                        .pattern = "**/*.raw",
                                        .enabled = false,
                                        .minSizeBytes = 0,
                                        .maxSizeBytes = 1000,
                                        .modifiedAfterMs = 5,
                                        .modifiedBeforeMs = 1700000000000})};
  db.replaceFilterRules("p", {full});
  ASSERT_EQ(db.listFilterRules("p").size(), 1u);
  EXPECT_EQ(db.listFilterRules("p")[0], full);
  // Any non-zero flag reads as set.
  raw().exec("UPDATE filter_rules SET enabled = 7");
  EXPECT_TRUE(db.listFilterRules("p")[0].rule.enabled);
}

TEST_F(AppDatabaseTest, SettingsDefaultsAndRoundTrip) {
  auto defaults = db.loadSettings();
  EXPECT_EQ(defaults, AppSettings::make({}, testing::fakeHost));
  EXPECT_EQ(count(raw(), "settings"), 0);
  db.saveSettings(defaults);
  EXPECT_EQ(db.loadSettings(), defaults);

  auto changed = AppSettings::make({.deviceName = "laptop",
                                    .launchAtLogin = true,
                                    .notificationsEnabled = false,
                                    .closeToTray = false,
                                    .themeMode = AppThemeMode::dark,
                                    .locale = AppLocale::ko,
                                    .onboardingCompleted = true,
                                    .backgroundSyncEnabled = false,
                                    .backgroundSyncUnmeteredOnly = false},
                                   testing::fakeHost);
  db.saveSettings(changed);
  EXPECT_EQ(db.loadSettings(), changed);
  EXPECT_EQ(count(raw(), "settings"), 1);

  raw().exec("UPDATE settings SET locale = 'tlh'");
  EXPECT_EQ(db.loadSettings().locale, AppLocale::system);
  raw().exec("UPDATE settings SET theme_mode = 'sepia'");
  EXPECT_THROW(db.loadSettings(), ArgumentError);
}

// Flags written by other tools or older builds: any stored value but the
// number 0 reads as set, texts included.
TEST_F(AppDatabaseTest, FlagsReadAsSetForAnyValueButZero) {
  db.insertPairing(pairing("p"));
  db.saveSettings(db.loadSettings());
  struct Case {
    const char* value;
    bool set;
  };
  const Case cases[] = {{"0", false},   {"0.0", false}, {"'0'", false},  // the column stores 0.0 and '0' as 0
                        {"1", true},    {"-1", true},   {"0.5", true},  {"'yes'", true},
                        {"'no'", true}, {"''", true},   {"x'00'", true}};
  for (const auto& c : cases) {
    std::string v = c.value;
    raw().exec("UPDATE settings SET launch_at_login = " + v + ", notifications_enabled = " + v +
               ", close_to_tray = " + v + ", onboarding_completed = " + v + ", background_sync_enabled = " + v +
               ", background_sync_unmetered_only = " + v);
    raw().exec("UPDATE pairings SET paused = " + v);
    raw().exec("UPDATE filter_rules SET enabled = " + v);
    auto s = db.loadSettings();
    for (bool flag : {s.launchAtLogin, s.notificationsEnabled, s.closeToTray, s.onboardingCompleted,
                      s.backgroundSyncEnabled, s.backgroundSyncUnmeteredOnly})
      EXPECT_EQ(flag, c.set) << v;
    EXPECT_EQ(db.listPairings().at(0).paused, c.set) << v;
    for (const auto& r : db.listFilterRules("p")) EXPECT_EQ(r.rule.enabled, c.set) << v;
  }
}

TEST_F(AppDatabaseTest, ServerAddressIsStoredWithoutUserInformation) {
  Account a("1", "Dav", ProviderKind::webdav, {{"baseUrl", "https://dav.example/x"}, {"username", "me"}});
  // Changed after it was built, as a form might.
  a.settings["baseUrl"] = "https://me:hunter2@dav.example/x";
  db.insertAccount(a);
  auto stored = [&] {
    auto st = raw().prepare("SELECT settings_json FROM accounts");
    EXPECT_TRUE(st.step());
    return st.row().text(0);
  };
  EXPECT_EQ(stored(), R"({"baseUrl":"https://dav.example/x","username":"me"})");
  a.settings["baseUrl"] = "https://me:other@dav.example/y";
  db.updateAccount(a);
  EXPECT_EQ(stored(), R"({"baseUrl":"https://dav.example/y","username":"me"})");

  // A row written by an older build is read, listed and exported without it.
  raw().exec(R"(UPDATE accounts SET settings_json = '{"baseUrl":"https://me:old@dav.example/z"}')");
  EXPECT_EQ(db.listAccounts().at(0).settings.at("baseUrl"), "https://dav.example/z");
  EXPECT_EQ(db.exportSetup(0).encode().find("old@"), std::string::npos);
}

}  // namespace
}  // namespace tw::data
