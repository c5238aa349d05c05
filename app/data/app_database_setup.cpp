// AppDatabase: exporting and replacing the whole setup.

#include "app/data/app_database.h"
#include "app/data/setup_document.h"

#include <set>

namespace tw::data {

SetupDocument AppDatabase::exportSetup(int64_t nowMs) {
  const Lock held = lock();
  SetupDocument doc;
  // Milliseconds to microseconds: 1500 becomes 1500000.
  doc.exportedAtUs = nowMs * 1000;
  doc.settings = loadSettings();
  doc.accounts = listAccounts();
  doc.pairings = listPairings();
  // A pairing without rules still gets an entry, an empty list. replaceSetup depends on that, as
  // it throws for a pairing that has no entry.
  for (const auto& p : doc.pairings) doc.rulesByPairing[p.id] = listFilterRules(p.id);
  return doc;
}

void AppDatabase::replaceSetup(const SetupDocument& document, const std::set<std::string>& keepConflictsOf) {
  const Lock held = lock();
  document.validate();
  auto stored = listAccounts();
  // Read before the transaction deletes the rows it asks about. Only a database without accounts
  // and pairings takes notifications and theme from the document; otherwise the current settings
  // stay, apart from onboarding.
  bool wasEmpty = stored.empty() && listPairings().empty();
  auto current = loadSettings();
  AppSettings::Changes changes{.onboardingCompleted = true};
  if (wasEmpty && document.settings) {
    changes.notificationsEnabled = document.settings->notificationsEnabled;
    changes.themeMode = document.settings->themeMode;
  }
  auto settings = current.copyWith(changes);

  std::set<std::string> kept;
  for (const auto& account : document.accounts) kept.insert(account.id);

  transaction([&] {
    // The credentials of the accounts that go are this file's to remove.
    for (const auto& account : stored)
      if (!kept.contains(account.id)) recordCredentialRemoval(account.id);
    for (const char* table : {"activity", "filter_rules", "pairings", "accounts"})
      db_.exec(std::string("DELETE FROM ") + table);
    // The ids are collected to the end first, so that no row is deleted while this SELECT is still
    // reading the table.
    auto conflicts = db_.prepare("SELECT DISTINCT pairing_id FROM conflicts");
    std::vector<std::string> conflicted;
    while (conflicts.step()) conflicted.push_back(conflicts.row().text(0));
    for (const auto& pairingId : conflicted)
      if (!keepConflictsOf.contains(pairingId))
        db_.prepare("DELETE FROM conflicts WHERE pairing_id=?").bindAll(pairingId).run();
    for (const auto& account : document.accounts) insertAccountRow(account);
    for (const auto& pairing : document.pairings) {
      insertPairingRow(pairing.copyWith({.paused = true}));
      auto rules = document.rulesByPairing.find(pairing.id);
      // Thrown inside the transaction, so the deletes above are undone too and the old setup
      // stays.
      if (rules == document.rulesByPairing.end()) throw StateError("No filter rules for pairing " + pairing.id);
      for (const auto& record : rules->second) insertFilterRule(record);
    }
    // Part of the same transaction: onboarding is marked done only if the whole replacement
    // commits.
    saveSettings(settings);
  });
}

}  // namespace tw::data
