#pragma once
// AppDatabase: the only gateway to the application database "tarnwicker.db".
// It owns one SQLite connection; every operation is synchronous, runs its
// statements directly with positional parameters and caches nothing, so
// callers read lists again after every change.
//
// Threading: every call holds the object's own lock, so one object may serve
// the event loop and a worker thread (the desktop records a finished run on a
// worker, so that the loop does not wait on the commit's disk flushes); a
// call from one waits while a call from the other runs. Statements run on
// connection() need the lock held (lock()). The phone background task opens
// a connection of its own. No busy time-out is set: a file locked by another
// connection fails at once.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/data/models.h"
#include "core/sqlite.h"
#include "engine/src/model/report.h"

namespace tw::data {

struct SetupDocument;

// The schema version this build writes.
inline constexpr int kSchemaVersion = 9;
// The database's file name inside the application-support directory.
inline constexpr std::string_view kAppDatabaseFileName = "tarnwicker.db";

// The start of a run's status when its report (and conflicts) could not be
// stored: the database is full, read-only or locked. The cause follows.
inline constexpr const char* kRunNotStoredMessage = "The results of this run could not be stored";

// The failure of open when another connection (often another process)
// holds the file locked: the file is in use, not damaged.
bool isBusy(const sql::SqliteError& error);
// The failure of open for a file that is not a database or is damaged, on
// its first page or any later one.
bool isDamaged(const sql::SqliteError& error);

// One report of listRecentReports, with the pairing it was recorded for.
struct PairingReport {
  std::string pairingId;
  engine::SyncReport report;
};

class AppDatabase {
 public:
  // Opens the file at `path` (creating it when missing) and migrates it to
  // kSchemaVersion before returning; a file at that version or a newer one
  // is opened without any write. A migration failure is thrown; a step that
  // ran in a transaction (5, 6, 9) leaves the file at its previous version.
  // Every file is checked first: a damaged one is refused with SqliteError
  // (SQLITE_CORRUPT) and left byte for byte as it was; one that another
  // connection holds locked fails with its SQLITE_BUSY (see isBusy).
  // `hostName` supplies the device name for a settings row made by the
  // migration or for default settings.
  static AppDatabase open(const std::string& path, HostNameFn hostName = systemHostName);

  AppDatabase(AppDatabase&&) noexcept = default;
  AppDatabase& operator=(AppDatabase&&) noexcept = default;

  // "PRAGMA user_version".
  int userVersion();
  // Closes the connection; no other call is allowed afterwards.
  void close();
  // The open connection, for statements of the caller's own (the tests'
  // looks and faults; no SQL outside this layer otherwise), with lock() held.
  sql::Database& connection() { return db_; }
  // Holds off every other thread's calls until released; nestable.
  using Lock = std::unique_lock<std::recursive_mutex>;
  Lock lock() { return Lock(*mutex_); }

  // ---- Accounts
  // Ordered by label, byte-wise. Strict: one bad row fails the whole list.
  std::vector<Account> listAccounts();
  void insertAccount(const Account& account);
  // No row with that id: nothing changes, nothing is raised.
  void updateAccount(const Account& account);
  // Does not look at pairings or credentials; the caller does both.
  void deleteAccount(const std::string& accountId);

  // ---- Credentials to remove
  // The accounts whose row went before their credential: the only
  // credentials the credential sweep may remove (an entry of an account this
  // file never held, say of another data folder, is never one of them).
  // Kept in the table "credential_removals", made by the first record, so a
  // file without it simply has none.
  // Deletes the account's row and records its id, in one transaction: a
  // credential that the store cannot remove now, or that a crash leaves
  // behind, stays known.
  void deleteAccountRecordingCredential(const std::string& accountId);
  // The recorded ids, ordered byte-wise.
  std::vector<std::string> credentialRemovals();
  // The account's credential is gone: its record goes (none: no change).
  void credentialRemoved(const std::string& accountId);

  // ---- Pairings
  // Ordered by name, byte-wise.
  std::vector<Pairing> listPairings();
  // Validates, then inserts the pairing with the recommended rules in one
  // transaction.
  void insertPairing(const Pairing& pairing);
  // Validates, then updates every column but the id; rules are untouched.
  void updatePairing(const Pairing& pairing);
  // Removes the pairing with its activity, conflicts and rules in one
  // transaction. Its sync-index rows are the caller's.
  void deletePairing(const std::string& pairingId);

  // ---- Filter rules
  // Ordered by position, then id. Every rule is validated again when read.
  std::vector<FilterRuleRecord> listFilterRules(const std::string& pairingId);
  // Replaces the pairing's rules (positions must equal list indexes) in one
  // transaction; an empty list removes them all.
  void replaceFilterRules(const std::string& pairingId, const std::vector<FilterRuleRecord>& records);
  // `ruleIds` must hold each of the pairing's rule ids exactly once.
  void reorderFilterRules(const std::string& pairingId, const std::vector<std::string>& ruleIds);

  // ---- Settings
  // The settings row, or defaults (device name = host name) without one.
  AppSettings loadSettings();
  // One upsert of row 1, every column.
  void saveSettings(const AppSettings& settings);

  // ---- Run reports and conflicts
  // Records `report` under `pairingId` (not the report's own pairing id).
  void insertReport(const std::string& pairingId, const engine::SyncReport& report);
  // Newest first (start time, then insertion order).
  std::vector<engine::SyncReport> listReports(const std::string& pairingId, int64_t limit = 50);
  // listReports with every report's conflicts left out (empty): what a list
  // of the runs shows. A run that found thousands of conflicts reads in a
  // fraction of the time. A stored text that does not read fails the
  // listing, as there.
  std::vector<engine::SyncReport> listReportSummaries(const std::string& pairingId, int64_t limit = 50);
  std::optional<engine::SyncReport> lastReport(const std::string& pairingId);
  // The 60 newest reports over all pairings.
  std::vector<PairingReport> listRecentReports();
  // One conflict copy of a finished run, created at the report's start time.
  // The run recorder calls it after insertReport, without a transaction.
  void insertConflict(const std::string& pairingId, const engine::ConflictRecord& record, int64_t createdAtMs);
  // A finished run: the report and a conflict copy of each of its conflicts,
  // in one transaction (one commit, so one round of disk flushes).
  void recordRun(const std::string& pairingId, const engine::SyncReport& report);
  // Pairing id -> number of open conflicts; pairings without any are absent.
  std::map<std::string, int64_t> openConflictCounts();
  // Open conflicts of a pairing, oldest first.
  std::vector<ConflictRow> listOpenConflicts(const std::string& pairingId);
  // The same rows without their recorded versions (none): what a list of
  // them shows, thousands read without parsing each one's versions. A
  // resolution needs listOpenConflicts.
  std::vector<ConflictRow> listOpenConflictPaths(const std::string& pairingId);
  // Marks one conflict resolved with the resolution's name and the time.
  void resolveConflict(int64_t conflictId, const std::string& resolution, int64_t resolvedAtMs);
  // Marks each conflict id resolved with its resolution's name, all at one
  // time: one statement after another, no transaction, as resolveConflict
  // marks one.
  void resolveConflicts(const std::vector<std::pair<int64_t, std::string>>& resolutions, int64_t resolvedAtMs);

  // ---- Whole setup
  // Validates `document`, then replaces every account, pairing, rule, report
  // and conflict with its content in one transaction; imported pairings are
  // stored paused, and onboarding is marked done. The stored accounts the
  // document lacks are recorded among the credentials to remove, in the same
  // transaction. The conflicts of the pairings in `keepConflictsOf` stay
  // (the pairings that come back over the same folders and connection, with
  // their index).
  void replaceSetup(const SetupDocument& document, const std::set<std::string>& keepConflictsOf = {});
  // The whole setup, exported at `nowMs` (epoch milliseconds, UTC).
  SetupDocument exportSetup(int64_t nowMs);

 private:
  AppDatabase(sql::Database db, HostNameFn hostName) : db_(std::move(db)), hostName_(std::move(hostName)) {}

  void migrate();
  void step9();
  // Runs "PRAGMA quick_check"; a damaged file throws SqliteError with the
  // code SQLITE_CORRUPT before anything is written.
  void checkIntact();
  void insertPairingRow(const Pairing& pairing);
  void insertRecommendedRules(const std::string& pairingId);
  void insertFilterRule(const FilterRuleRecord& record, std::optional<int64_t> position = std::nullopt);
  void insertAccountRow(const Account& account);
  std::vector<ConflictRow> openConflictRows(const std::string& pairingId, bool withVersions);
  void recordCredentialRemoval(const std::string& accountId);
  template <class F>
  void transaction(F&& body) {
    db_.transaction(std::forward<F>(body));
  }

  std::unique_ptr<std::recursive_mutex> mutex_ = std::make_unique<std::recursive_mutex>();
  sql::Database db_;
  HostNameFn hostName_;
};

}  // namespace tw::data
