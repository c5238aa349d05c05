/*
 * Stores accounts, pairings, filter rules and settings in one SQLite file and brings older files
 * up to schema version 9. open() runs migrate() before it hands the object out; migrate() looks
 * for damage first and then applies, in order, the steps above the stored user_version. The list
 * and load methods read columns by fixed position, so they depend on the column order the
 * migration leaves behind. They and the writing methods take lock(), and changes that belong
 * together run inside transaction(); the insert helpers leave the locking to their caller.
 */
#include "app/data/app_database.h"

#include <sqlite3.h>

#include <set>
#include <unordered_set>

#include "app/data/engine_bridge.h"
#include "app/data/filter_presets.h"
#include "core/json.h"

namespace tw::data {

namespace {

// Column positions of "SELECT *". Every path through the migration yields
// these orders, so positions are stable for every file this build opens.
namespace accounts_col {
// Positions 2 to 7 are type, endpoint, port, use_ssl, region and bucket, which listAccounts() does
// not read. kind and settings_json were appended by the step to version 6 and therefore sit at 8
// and 9. A new column has to be appended as well, or these numbers no longer fit.
constexpr int id = 0, label = 1, kind = 8, settingsJson = 9;
}
namespace pairings_col {
constexpr int id = 0, name = 1, localPath = 2, accountId = 3, remotePrefix = 4, direction = 5, scheduleKind = 6,
              intervalMinutes = 7, paused = 8, concurrency = 9;
}
namespace rules_col {
constexpr int id = 0, pairingId = 1, position = 2, action = 3, target = 4, pattern = 5, enabled = 6,
              minSize = 7, maxSize = 8, after = 9, before = 10;
}
namespace settings_col {
constexpr int deviceName = 1, launchAtLogin = 2, notificationsEnabled = 3, closeToTray = 4, themeMode = 5,
              onboardingCompleted = 6, backgroundSyncEnabled = 7, backgroundSyncUnmeteredOnly = 8, locale = 9;
}

// Any stored value but the number 0 reads as set: a text such as 'yes' left
// by another tool is set, not a type error.
bool flag(const sql::Row& row, int column) {
  // NULL counts as set too. Otherwise the integer reading is tried before the real one: 0 and 0.0
  // give false, 0.5 fails as an integer and gives true as a real, and a text fails both and falls
  // through to true.
  if (row.isNull(column)) return true;
  try {
    return row.int64(column) != 0;
  } catch (const TypeError&) {
  }
  try {
    return row.real(column) != 0.0;
  } catch (const TypeError&) {
  }
  return true;
}

// ---- migration steps

void step1(sql::Database& db) {
  db.exec(
      "CREATE TABLE IF NOT EXISTS accounts ( id TEXT PRIMARY KEY, label TEXT NOT NULL, type TEXT NOT NULL DEFAULT "
      "'s3', endpoint TEXT NOT NULL, port INTEGER, use_ssl INTEGER NOT NULL, region TEXT NOT NULL, bucket TEXT NOT "
      "NULL );"
      "CREATE TABLE IF NOT EXISTS pairings ( id TEXT PRIMARY KEY, name TEXT NOT NULL, local_path TEXT NOT NULL, "
      "account_id TEXT NOT NULL, remote_prefix TEXT NOT NULL, direction TEXT NOT NULL );"
      "CREATE TABLE IF NOT EXISTS activity ( id INTEGER PRIMARY KEY AUTOINCREMENT, pairing_id TEXT NOT NULL, "
      "started_at_ms INTEGER NOT NULL, report_json TEXT NOT NULL );");
  // The number is written after the tables exist, so a file that stops before this line still
  // counts as version 0 and repeats the step, where IF NOT EXISTS skips what is already there.
  db.exec("PRAGMA user_version = 1");
}

void step2(sql::Database& db) {
  db.exec(
      "CREATE TABLE IF NOT EXISTS conflicts ( id INTEGER PRIMARY KEY AUTOINCREMENT, pairing_id TEXT NOT NULL, "
      "rel_path TEXT NOT NULL, conflict_rel_path TEXT NOT NULL, device TEXT NOT NULL, created_at_ms INTEGER NOT "
      "NULL, resolved_at_ms INTEGER, resolution TEXT );");
  db.exec("PRAGMA user_version = 2");
}

void step3(sql::Database& db) {
  // Added columns go to the end of pairings, which gives schedule_kind position 6 and
  // interval_minutes position 7. Existing pairings become 'manual' with no interval. The CHECK on
  // id limits settings to a single row, which loadSettings() and saveSettings() rely on.
  db.exec(
      "ALTER TABLE pairings ADD COLUMN schedule_kind TEXT NOT NULL DEFAULT 'manual';"
      "ALTER TABLE pairings ADD COLUMN interval_minutes INTEGER;"
      "CREATE TABLE IF NOT EXISTS settings ( id INTEGER PRIMARY KEY CHECK (id = 1), device_name TEXT NOT NULL, "
      "launch_at_login INTEGER NOT NULL, notifications_enabled INTEGER NOT NULL, close_to_tray INTEGER NOT NULL );");
  db.exec("PRAGMA user_version = 3");
}

void step4(sql::Database& db) {
  db.exec("ALTER TABLE settings ADD COLUMN theme_mode TEXT NOT NULL DEFAULT 'system'");
  db.exec("PRAGMA user_version = 4");
}

bool tableExists(sql::Database& db, std::string_view table) {
  auto st = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? LIMIT 1");
  st.bindAll(table);
  return st.step();
}

bool columnExists(sql::Database& db, std::string_view table, std::string_view column) {
  auto st = db.prepare("SELECT 1 FROM pragma_table_info(?) WHERE name = ? LIMIT 1");
  st.bindAll(table, column);
  return st.step();
}

// Supplies whichever tables a file below version 5 lacks and leaves existing ones untouched. A
// pairings table made here already has paused and concurrency, whereas settings is made without
// onboarding_completed, because migrate() adds that column afterwards to old and new tables alike.
void ensureV5BaseTables(sql::Database& db) {
  db.exec(
      "CREATE TABLE IF NOT EXISTS accounts ( id TEXT PRIMARY KEY, label TEXT NOT NULL, type TEXT NOT NULL DEFAULT "
      "'s3', endpoint TEXT NOT NULL DEFAULT '', port INTEGER, use_ssl INTEGER NOT NULL DEFAULT 1, region TEXT NOT "
      "NULL DEFAULT '', bucket TEXT NOT NULL DEFAULT '' );"
      "CREATE TABLE IF NOT EXISTS activity ( id INTEGER PRIMARY KEY AUTOINCREMENT, pairing_id TEXT NOT NULL, "
      "started_at_ms INTEGER NOT NULL, report_json TEXT NOT NULL );"
      "CREATE TABLE IF NOT EXISTS conflicts ( id INTEGER PRIMARY KEY AUTOINCREMENT, pairing_id TEXT NOT NULL, "
      "rel_path TEXT NOT NULL, conflict_rel_path TEXT NOT NULL, device TEXT NOT NULL, created_at_ms INTEGER NOT "
      "NULL, resolved_at_ms INTEGER, resolution TEXT );"
      "CREATE TABLE IF NOT EXISTS settings ( id INTEGER PRIMARY KEY CHECK (id = 1), device_name TEXT NOT NULL, "
      "launch_at_login INTEGER NOT NULL, notifications_enabled INTEGER NOT NULL, close_to_tray INTEGER NOT NULL, "
      "theme_mode TEXT NOT NULL DEFAULT 'system' );");
  if (!tableExists(db, "pairings")) {
    db.exec(
        "CREATE TABLE pairings ( id TEXT PRIMARY KEY, name TEXT NOT NULL, local_path TEXT NOT NULL, account_id TEXT "
        "NOT NULL, remote_prefix TEXT NOT NULL, direction TEXT NOT NULL, schedule_kind TEXT NOT NULL DEFAULT "
        "'manual', interval_minutes INTEGER, paused INTEGER NOT NULL DEFAULT 0, concurrency INTEGER NOT NULL "
        "DEFAULT 4 CHECK (concurrency IN (1, 2, 4, 8)) );");
  }
}

void createFilterRulesTable(sql::Database& db) {
  // There is no IF NOT EXISTS here: the version test in migrate() lets this run once per file, and
  // the surrounding transaction ties the table to the new version number.
  db.exec(
      "CREATE TABLE filter_rules ( id TEXT PRIMARY KEY, pairing_id TEXT NOT NULL, position INTEGER NOT NULL, "
      "action TEXT NOT NULL, target TEXT NOT NULL, pattern TEXT NOT NULL, enabled INTEGER NOT NULL, min_size_bytes "
      "INTEGER, max_size_bytes INTEGER, modified_after_ms INTEGER, modified_before_ms INTEGER );");
}

// The port column of a version-1 account as decimal text, or none for NULL.
std::optional<std::string> legacyPort(const sql::Row& row, int column) {
  if (row.isNull(column)) return std::nullopt;
  // Tries integer, then text, then real, since SQLite can hold a value of another type in an
  // INTEGER column. A stored 9000 becomes "9000", and a text is passed on unchanged without a
  // check that it is a number.
  try {
    return std::to_string(row.int64(column));
  } catch (const TypeError&) {
  }
  try {
    return row.text(column);
  } catch (const TypeError&) {
  }
  return json::dump(ordered_json(row.real(column)));
}

std::string settingsJsonText(const StringMap& settings) {
  ordered_json object = ordered_json::object();
  // Values are written as JSON strings, even numbers and switches, so a port is stored as "9000"
  // and not as 9000.
  for (const auto& [k, v] : settings) object[k] = v;
  return json::dump(object);
}

// Reads more than settingsJsonText() writes: numbers and booleans are accepted and turned back
// into text, so 443 becomes "443" and true becomes "true". Text that is not JSON raises
// FormatError; a top level other than an object, or a null, array or object as a value, raises
// TypeError.
StringMap settingsFromJson(const std::string& text) {
  auto parsed = json::tryParse(text);
  if (!parsed) throw FormatError("settings_json is not JSON");
  if (!parsed->is_object()) throw TypeError("settings_json must be a JSON object");
  StringMap out;
  for (const auto& [key, value] : parsed->items()) {
    if (value.is_string()) {
      out[key] = value.get<std::string>();
    } else if (value.is_number() || value.is_boolean()) {
      out[key] = json::dump(value);
    } else {
      throw TypeError("settings_json value of '" + key + "' must be a text, number or boolean");
    }
  }
  return out;
}

// Runs before a pairing is inserted or updated. A missing interval is allowed, but 0 and negative
// numbers are refused here because the table has no constraint for them. The concurrency values
// repeat the table's CHECK, so a new value such as 16 would need a schema change as well as a
// change here.
void validatePairing(const Pairing& p) {
  if (p.intervalMinutes && *p.intervalMinutes <= 0)
    throw ArgumentError(*p.intervalMinutes, "intervalMinutes", "must be greater than zero");
  if (p.concurrency != 1 && p.concurrency != 2 && p.concurrency != 4 && p.concurrency != 8)
    throw ArgumentError(p.concurrency, "concurrency", "must be 1, 2, 4, or 8");
}

void validateRules(const std::string& pairingId, const std::vector<FilterRuleRecord>& records) {
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    // Each position must equal the index in the list, so positions 0, 1, 3 fail at the third
    // record. The insert into `seen` returns false for an ID that came earlier, which catches
    // duplicates within the list. An empty list passes.
    if (r.id.empty() || r.pairingId != pairingId || r.position != static_cast<int64_t>(i) ||
        !seen.insert(r.id).second)
      throw ArgumentError("Filter rule IDs and pairing references must be valid");
  }
}

}  // namespace

bool isBusy(const sql::SqliteError& error) {
  // SQLite keeps the primary code in the low byte of an extended one. SQLITE_BUSY_SNAPSHOT, for
  // example, is 517, and 517 & 0xFF gives 5, which is SQLITE_BUSY.
  const int primary = error.code() & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool isDamaged(const sql::SqliteError& error) {
  const int primary = error.code() & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// The object is returned only after the migration succeeded; an exception from migrate() reaches
// the caller and no half-upgraded database object is handed out. No lock is taken on this path, as
// nobody else can hold the object yet.
AppDatabase AppDatabase::open(const std::string& path, HostNameFn hostName) {
  AppDatabase db(sql::Database::open(path), std::move(hostName));
  db.migrate();
  return db;
}

int AppDatabase::userVersion() {
  const Lock held = lock();
  return db_.userVersion();
}

void AppDatabase::close() {
  const Lock held = lock();
  db_.close();
}

// A damaged file must reach the user as it is: the steps below commit as they
// go, so a step that meets the damage would leave the file half migrated.
void AppDatabase::checkIntact() {
  std::string problem;
  try {
    auto st = db_.prepare("PRAGMA quick_check");
    // A sound file yields the single row "ok"; otherwise each row describes a problem. The first
    // one is kept for the message, and the loop still reads the rest.
    while (st.step()) {
      auto line = st.row().optText(0).value_or("");
      if (line == "ok") continue;
      if (problem.empty()) problem = line;
    }
  } catch (const sql::SqliteError& e) {
    // A file that another connection holds locked is not damaged: that is
    // for the caller to tell apart.
    if (isBusy(e)) throw;
    problem = e.message();
  }
  if (!problem.empty())
    throw sql::SqliteError(SQLITE_CORRUPT,
                           "The application database is damaged and was left unchanged (" + problem + ")");
}

void AppDatabase::migrate() {
  // Read once and not updated between the steps. A new file has 0 and passes through all of them,
  // while a file at 6 skips ahead and runs only the steps to 7, 8 and 9. Each step can therefore
  // count on the schema its predecessors left.
  int v = db_.userVersion();
  // Also at the current version: damage past the first page shows nowhere
  // else before a screen or a run meets it.
  checkIntact();
  if (v < 1) step1(db_);
  if (v < 2) step2(db_);
  if (v < 3) step3(db_);
  if (v < 4) step4(db_);
  if (v < 5) {
    transaction([&] {
      // Has to be asked before ensureV5BaseTables(), which creates a missing pairings table
      // complete with paused and concurrency. Adding those columns again would fail as duplicates.
      // In a new file step1() has already created the table, so this is true and the columns are
      // added below.
      bool hadPairings = tableExists(db_, "pairings");
      ensureV5BaseTables(db_);
      if (hadPairings) {
        db_.exec(
            "ALTER TABLE pairings ADD COLUMN paused INTEGER NOT NULL DEFAULT 0;"
            "ALTER TABLE pairings ADD COLUMN concurrency INTEGER NOT NULL DEFAULT 4 CHECK (concurrency IN (1, 2, 4, "
            "8));");
      }
      if (tableExists(db_, "settings"))
        db_.exec("ALTER TABLE settings ADD COLUMN onboarding_completed INTEGER NOT NULL DEFAULT 0");
      createFilterRulesTable(db_);

      auto any = db_.prepare("SELECT EXISTS(SELECT 1 FROM accounts) OR EXISTS(SELECT 1 FROM pairings) AS value");
      any.step();
      bool hasData = any.row().int64(0) != 0;
      // An account or a pairing shows that the application has been in use, so onboarding is
      // marked as completed. If such a file has no settings row, one is inserted with the host
      // name as device name, because an UPDATE alone would change nothing. A file without data
      // keeps the default 0.
      if (hasData) {
        auto row = db_.prepare("SELECT 1 FROM settings WHERE id = 1");
        if (row.step()) {
          db_.exec("UPDATE settings SET onboarding_completed = 1 WHERE id = 1");
        } else {
          db_.prepare(
                 "INSERT INTO settings (id, device_name, launch_at_login, notifications_enabled, close_to_tray, "
                 "theme_mode, onboarding_completed) VALUES (1, ?, 0, 1, 1, 'system', 1)")
              .bindAll(hostName_())
              .run();
        }
      }

      // Pairings in list order; only their ids matter here.
      std::vector<std::string> ids;
      auto list = db_.prepare("SELECT id FROM pairings ORDER BY name");
      while (list.step()) ids.push_back(list.row().text(0));
      // Gives existing pairings the same recommended rules that insertPairing() gives new ones.
      // The IDs were collected first, so the query over pairings has finished before rules are
      // written.
      for (const auto& id : ids) {
        auto has = db_.prepare("SELECT 1 FROM filter_rules WHERE pairing_id = ? LIMIT 1");
        has.bindAll(id);
        if (!has.step()) insertRecommendedRules(id);
      }
      db_.exec("PRAGMA user_version = 5");
    });
  }
  if (v < 6) {
    transaction([&] {
      db_.exec(
          "ALTER TABLE accounts ADD COLUMN kind TEXT NOT NULL DEFAULT 's3';"
          "ALTER TABLE accounts ADD COLUMN settings_json TEXT NOT NULL DEFAULT '{}';");
      struct Moved {
        std::string id;
        std::string json;
      };
      // The new values are gathered before the first UPDATE, so accounts is not changed while the
      // SELECT is still walking through it.
      std::vector<Moved> moved;
      auto rows = db_.prepare("SELECT id, endpoint, port, use_ssl, region, bucket FROM accounts");
      while (rows.step()) {
        auto r = rows.row();
        StringMap s;
        s["endpoint"] = r.optText(1).value_or("");
        // A NULL port leaves the key out altogether. An account with port 9000 and use_ssl 0 gets
        // "port": "9000" and "useSsl": "false". The region fallback applies to NULL only; an empty
        // region stays empty.
        if (auto port = legacyPort(r, 2)) s["port"] = *port;
        s["useSsl"] = flag(r, 3) ? "true" : "false";
        s["region"] = r.optText(4).value_or("us-east-1");
        s["bucket"] = r.optText(5).value_or("");
        moved.push_back({r.text(0), settingsJsonText(s)});
      }
      auto update = db_.prepare("UPDATE accounts SET kind = ?, settings_json = ? WHERE id = ?");
      for (const auto& m : moved) update.bindAll("s3", m.json, m.id).run();
      db_.exec("PRAGMA user_version = 6");
    });
  }
  if (v < 7) {
    // Both switches default to 1, so existing settings rows have background sync on and limited to
    // unmetered connections.
    db_.exec(
        "ALTER TABLE settings ADD COLUMN background_sync_enabled INTEGER NOT NULL DEFAULT 1;"
        "ALTER TABLE settings ADD COLUMN background_sync_unmetered_only INTEGER NOT NULL DEFAULT 1;");
    db_.exec("PRAGMA user_version = 7");
  }
  if (v < 8) {
    db_.exec("ALTER TABLE settings ADD COLUMN locale TEXT NOT NULL DEFAULT 'system'");
    db_.exec("PRAGMA user_version = 8");
  }
  if (v < 9) step9();
}

// The versions a conflict's resolution may act on; the rows stored before
// hold NULL. A version-8 file that an earlier build already gave the column
// keeps it as it is.
void AppDatabase::step9() {
  transaction([&] {
    // SQLite refuses to add a column that exists, and that error would keep the file at version 8.
    // The version number is set in the same transaction, so column and number change together.
    if (tableExists(db_, "conflicts") && !columnExists(db_, "conflicts", "versions_json"))
      db_.exec("ALTER TABLE conflicts ADD COLUMN versions_json TEXT");
    db_.exec("PRAGMA user_version = 9");
  });
}

// ---- Accounts

std::vector<Account> AppDatabase::listAccounts() {
  const Lock held = lock();
  std::vector<Account> out;
  // The label column has no collation of its own, so SQLite compares bytes and "Zeta" sorts before
  // "alpha". An unknown kind or unreadable settings in one row raises an exception instead of
  // returning a partial list.
  auto st = db_.prepare("SELECT * FROM accounts ORDER BY label");
  while (st.step()) {
    auto r = st.row();
    out.emplace_back(r.text(accounts_col::id), r.text(accounts_col::label),
                     kProviderKindNames.parse(r.text(accounts_col::kind)),
                     settingsFromJson(r.text(accounts_col::settingsJson)));
  }
  return out;
}

void AppDatabase::insertAccountRow(const Account& a) {
  // The old connection columns get fixed fillers because step1() declared endpoint, use_ssl,
  // region and bucket NOT NULL without a default. The real values go into settings_json, after
  // storableSettings() has been applied for the account's kind.
  db_.prepare(
         "INSERT INTO accounts (id, label, kind, settings_json, endpoint, port, use_ssl, region, bucket) VALUES (?, "
         "?, ?, ?, '', NULL, 1, '', '')")
      .bindAll(a.id, a.label, kProviderKindNames.name(a.kind), settingsJsonText(storableSettings(a.kind, a.settings)))
      .run();
}

void AppDatabase::insertAccount(const Account& account) {
  const Lock held = lock();
  insertAccountRow(account);
}

void AppDatabase::updateAccount(const Account& a) {
  const Lock held = lock();
  // Writes the current columns only; the old connection columns keep what they held. An ID that
  // matches no row changes nothing and raises no error.
  db_.prepare("UPDATE accounts SET label=?, kind=?, settings_json=? WHERE id=?")
      .bindAll(a.label, kProviderKindNames.name(a.kind), settingsJsonText(storableSettings(a.kind, a.settings)), a.id)
      .run();
}

void AppDatabase::deleteAccount(const std::string& accountId) {
  const Lock held = lock();
  // Removes the account row alone. The schema declares no foreign keys, so pairings that name this
  // account are not touched by the delete.
  db_.prepare("DELETE FROM accounts WHERE id=?").bindAll(accountId).run();
}

// ---- Pairings

std::vector<Pairing> AppDatabase::listPairings() {
  const Lock held = lock();
  using namespace pairings_col;
  std::vector<Pairing> out;
  auto st = db_.prepare("SELECT * FROM pairings ORDER BY name");
  while (st.step()) {
    auto r = st.row();
    // The unqualified names are column positions from pairings_col, and their order here has to
    // follow the members of Pairing. An interval may be NULL and then stays empty.
    out.push_back(Pairing{r.text(id), r.text(name), r.text(localPath), r.text(accountId), r.text(remotePrefix),
                          r.text(direction), kScheduleKindNames.parse(r.text(scheduleKind)),
                          r.optInt64(intervalMinutes), flag(r, paused), r.int64(concurrency)});
  }
  return out;
}

void AppDatabase::insertPairingRow(const Pairing& p) {
  db_.prepare(
         "INSERT INTO pairings (id, name, local_path, account_id, remote_prefix, direction, schedule_kind, "
         "interval_minutes, paused, concurrency) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .bindAll(p.id, p.name, p.localPath, p.accountId, p.remotePrefix, p.direction,
               kScheduleKindNames.name(p.scheduleKind), p.intervalMinutes, p.paused, p.concurrency)
      .run();
}

void AppDatabase::insertRecommendedRules(const std::string& pairingId) {
  for (const auto& record : recommendedRuleRecords(pairingId)) insertFilterRule(record);
}

void AppDatabase::insertPairing(const Pairing& pairing) {
  const Lock held = lock();
  validatePairing(pairing);
  // The pairing and its recommended rules are written in one transaction, so a failing rule does
  // not leave a pairing stored without its filters. Validation comes first and keeps bad input
  // from starting it.
  transaction([&] {
    insertPairingRow(pairing);
    insertRecommendedRules(pairing.id);
  });
}

void AppDatabase::updatePairing(const Pairing& p) {
  const Lock held = lock();
  validatePairing(p);
  db_.prepare(
         "UPDATE pairings SET name=?, local_path=?, account_id=?, remote_prefix=?, direction=?, schedule_kind=?, "
         "interval_minutes=?, paused=?, concurrency=? WHERE id=?")
      .bindAll(p.name, p.localPath, p.accountId, p.remotePrefix, p.direction, kScheduleKindNames.name(p.scheduleKind),
               p.intervalMinutes, p.paused, p.concurrency, p.id)
      .run();
}

void AppDatabase::deletePairing(const std::string& pairingId) {
  const Lock held = lock();
  // Nothing cascades in this schema, so activity, conflicts and filter rules have to be deleted by
  // hand, and the transaction keeps a failure from removing only some of them.
  transaction([&] {
    db_.prepare("DELETE FROM activity WHERE pairing_id=?").bindAll(pairingId).run();
    db_.prepare("DELETE FROM conflicts WHERE pairing_id=?").bindAll(pairingId).run();
    db_.prepare("DELETE FROM filter_rules WHERE pairing_id=?").bindAll(pairingId).run();
    db_.prepare("DELETE FROM pairings WHERE id=?").bindAll(pairingId).run();
  });
}

// ---- Filter rules

std::vector<FilterRuleRecord> AppDatabase::listFilterRules(const std::string& pairingId) {
  const Lock held = lock();
  using namespace rules_col;
  std::vector<FilterRuleRecord> out;
  // The ID breaks ties between equal positions, which the table does not forbid, so the rules come
  // back in the same order each time.
  auto st = db_.prepare("SELECT * FROM filter_rules WHERE pairing_id = ? ORDER BY position, id");
  st.bindAll(pairingId);
  while (st.step()) {
    auto r = st.row();
    auto rule = makeFilterRule({.action = engine::kFilterActionNames.parse(r.text(action)),
                                .target = engine::kFilterTargetNames.parse(r.text(target)),
                                .pattern = r.text(pattern),
                                .enabled = flag(r, enabled),
                                .minSizeBytes = r.optInt64(minSize),
                                .maxSizeBytes = r.optInt64(maxSize),
                                .modifiedAfterMs = r.optInt64(after),
                                .modifiedBeforeMs = r.optInt64(before)});
    // rules_col::pairingId is qualified because the parameter of the same name hides it;
    // unqualified, the name would mean the requested ID and not the column.
    out.push_back({r.text(id), r.text(rules_col::pairingId), r.int64(position), std::move(rule)});
  }
  return out;
}

// An explicit position takes precedence over the one in the record. This takes no lock and opens
// no transaction: insertPairing(), replaceFilterRules() and the migration have arranged that
// before they get here.
void AppDatabase::insertFilterRule(const FilterRuleRecord& rec, std::optional<int64_t> position) {
  const auto& rule = rec.rule;
  db_.prepare(
         "INSERT INTO filter_rules (id, pairing_id, position, action, target, pattern, enabled, min_size_bytes, "
         "max_size_bytes, modified_after_ms, modified_before_ms) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .bindAll(rec.id, rec.pairingId, position.value_or(rec.position), engine::kFilterActionNames.name(rule.action),
               engine::kFilterTargetNames.name(rule.target), rule.pattern, rule.enabled, rule.minSizeBytes,
               rule.maxSizeBytes, rule.modifiedAfterMs, rule.modifiedBeforeMs)
      .run();
}

void AppDatabase::replaceFilterRules(const std::string& pairingId, const std::vector<FilterRuleRecord>& records) {
  const Lock held = lock();
  validateRules(pairingId, records);
  // Deleting and inserting in one transaction means a failed insert, such as an ID already used by
  // another pairing, does not cost the old rules. An empty list simply removes them all.
  transaction([&] {
    db_.prepare("DELETE FROM filter_rules WHERE pairing_id = ?").bindAll(pairingId).run();
    for (size_t i = 0; i < records.size(); ++i) insertFilterRule(records[i], static_cast<int64_t>(i));
  });
}

void AppDatabase::reorderFilterRules(const std::string& pairingId, const std::vector<std::string>& ruleIds) {
  const Lock held = lock();
  std::set<std::string> current;
  // listFilterRules() takes the lock again while it is held here, so lock() has to be re-entrant.
  for (const auto& r : listFilterRules(pairingId)) current.insert(r.id);
  std::set<std::string> given(ruleIds.begin(), ruleIds.end());
  // The three tests together demand a permutation. With rules a, b and c stored, [a, b] fails on
  // the count, [a, b, b] on the size of the set without duplicates, and [a, b, d] on the lookup.
  bool ok = current.size() == ruleIds.size() && given.size() == ruleIds.size();
  for (const auto& id : ruleIds) ok = ok && current.count(id) > 0;
  if (!ok) throw ArgumentError("Rule order must contain every pairing rule exactly once");
  transaction([&] {
    auto st = db_.prepare("UPDATE filter_rules SET position = ? WHERE id = ? AND pairing_id = ?");
    // Positions are renumbered from 0 without gaps. Two rules may share a position for a moment
    // while this runs, which works because position has no UNIQUE constraint.
    for (size_t i = 0; i < ruleIds.size(); ++i) st.bindAll(static_cast<int64_t>(i), ruleIds[i], pairingId).run();
  });
}

// ---- Settings

AppSettings AppDatabase::loadSettings() {
  const Lock held = lock();
  using namespace settings_col;
  auto st = db_.prepare("SELECT * FROM settings WHERE id = 1");
  // Without a row the defaults are returned but not stored; the row appears with the first
  // saveSettings().
  if (!st.step()) return AppSettings::make({}, hostName_);
  auto r = st.row();
  AppSettings s;
  s.deviceName = r.text(deviceName);
  s.launchAtLogin = flag(r, launchAtLogin);
  s.notificationsEnabled = flag(r, notificationsEnabled);
  s.closeToTray = flag(r, closeToTray);
  s.themeMode = kAppThemeModeNames.parse(r.text(themeMode));
  s.onboardingCompleted = flag(r, onboardingCompleted);
  s.backgroundSyncEnabled = flag(r, backgroundSyncEnabled);
  s.backgroundSyncUnmeteredOnly = flag(r, backgroundSyncUnmeteredOnly);
  s.locale = r.isNull(locale) ? AppLocale::system : appLocaleFromName(r.text(locale));
  return s;
}

void AppDatabase::saveSettings(const AppSettings& s) {
  const Lock held = lock();
  // Inserts row 1 or, if it exists, overwrites it in place. A new setting must be added to the
  // column list, the placeholders, the DO UPDATE part and the bound values; left out of DO UPDATE,
  // it would be saved the first time and then keep its old value.
  db_.prepare(
         "INSERT INTO settings (id, device_name, launch_at_login, notifications_enabled, close_to_tray, theme_mode, "
         "onboarding_completed, background_sync_enabled, background_sync_unmetered_only, locale) VALUES (1, ?, ?, ?, "
         "?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET device_name=excluded.device_name, "
         "launch_at_login=excluded.launch_at_login, notifications_enabled=excluded.notifications_enabled, "
         "close_to_tray=excluded.close_to_tray, theme_mode=excluded.theme_mode, "
         "onboarding_completed=excluded.onboarding_completed, background_sync_enabled=excluded.background_sync_enabled, "
         "background_sync_unmetered_only=excluded.background_sync_unmetered_only, locale=excluded.locale")
      .bindAll(s.deviceName, s.launchAtLogin, s.notificationsEnabled, s.closeToTray,
               kAppThemeModeNames.name(s.themeMode), s.onboardingCompleted, s.backgroundSyncEnabled,
               s.backgroundSyncUnmeteredOnly, kAppLocaleNames.name(s.locale))
      .run();
}

}  // namespace tw::data
