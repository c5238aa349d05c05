// AppDatabase: the credentials whose account row went before them.

#include "app/data/app_database.h"

namespace tw::data {

namespace {

// Made by the first record rather than by the migration: the schema of
// version 8 stays as it is, and a file of any version can take a record.
constexpr const char* kCreateTable = "CREATE TABLE IF NOT EXISTS credential_removals ( account_id TEXT PRIMARY KEY )";

bool haveTable(sql::Database& db) {
  auto st = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'credential_removals'");
  return st.step();
}

}  // namespace

void AppDatabase::recordCredentialRemoval(const std::string& accountId) {
  db_.exec(kCreateTable);
  db_.prepare("INSERT OR IGNORE INTO credential_removals (account_id) VALUES (?)").bindAll(accountId).run();
}

void AppDatabase::deleteAccountRecordingCredential(const std::string& accountId) {
  const Lock held = lock();
  transaction([&] {
    recordCredentialRemoval(accountId);
    db_.prepare("DELETE FROM accounts WHERE id=?").bindAll(accountId).run();
  });
}

std::vector<std::string> AppDatabase::credentialRemovals() {
  const Lock held = lock();
  std::vector<std::string> ids;
  if (!haveTable(db_)) return ids;
  auto st = db_.prepare("SELECT account_id FROM credential_removals ORDER BY account_id");
  while (st.step()) ids.push_back(st.row().text(0));
  return ids;
}

void AppDatabase::credentialRemoved(const std::string& accountId) {
  const Lock held = lock();
  if (!haveTable(db_)) return;
  db_.prepare("DELETE FROM credential_removals WHERE account_id = ?").bindAll(accountId).run();
}

}  // namespace tw::data
