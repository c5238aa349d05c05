// Settings, accounts and pairings on a real application database: every
// operation writes first and publishes afterwards, refusals change nothing.

#include <gtest/gtest.h>
#include <QObject>

#include "app/state/accounts_notifier.h"
#include "app/state/pairings_notifier.h"
#include "app/state/settings_notifier.h"
#include "app/state/sync_values.h"
#include "app/state/tests/support/state_fixture.h"
#include "core/sqlite.h"
#include "engine/src/index/sqlite_index_store.h"

namespace tw::app {
namespace {

using sql::SqliteError;
using testing::pairingNamed;
using testing::runTask;
using testing::webdavAccount;

// Only the path is filled in and the other fields keep their defaults, which is enough for tests
// that count a pairing's rows.
engine::IndexEntry indexEntry(const std::string& relPath) {
  engine::IndexEntry e;
  e.relPath = relPath;
  return e;
}

class Notifiers : public testing::StateFixture {
 protected:
  // Makes every write to `table` fail inside SQLite.
  void refuseWrites(const std::string& table) {
    // RAISE(ABORT) undoes the statement and reaches the caller as an SqliteError, while reads of
    // the table go on working. SQLite triggers fire per row, so an UPDATE or DELETE that matches
    // no row still succeeds. Nothing drops the triggers again, so rows a test needs must be stored
    // before this call.
    for (const char* op : {"INSERT", "UPDATE", "DELETE"})
      db->connection().exec("CREATE TRIGGER refuse_" + std::string(op) + "_" + table + " BEFORE " + op + " ON " +
                            table + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  // Handed to listen with each callback. As a member of the derived fixture it is destroyed before
  // the container in the base.
  QObject context;
};

TEST_F(Notifiers, SettingsArePublishedOnlyAfterTheyWereSaved) {
  auto& settings = container->notifier(settingsProvider);
  EXPECT_EQ(container->read(settingsProvider).deviceName, "test-host");
  std::vector<data::AppSettings> storedWhenHeard;
  // The callback reads the database rather than the published state. Had the notifier published
  // before writing, the old row would be recorded here. The number of entries also counts the
  // publications.
  container->listen(settingsProvider, &context, [&] { storedWhenHeard.push_back(db->loadSettings()); });
  settings.save(settings.state().copyWith({.closeToTray = false}));
  settings.completeOnboarding();
  // One entry for each of the two writes, so registering the listener did not call it.
  ASSERT_EQ(storedWhenHeard.size(), 2u);
  EXPECT_FALSE(storedWhenHeard[0].closeToTray);
  EXPECT_TRUE(storedWhenHeard[1].onboardingCompleted);
  EXPECT_EQ(storedWhenHeard[1], settings.state());

  refuseWrites("settings");
  // A copy, not a reference, so the comparison after the refused save is against the old values
  // and not the state against itself.
  auto before = settings.state();
  EXPECT_THROW(settings.save(before.copyWith({.deviceName = "other"})), SqliteError);
  EXPECT_EQ(settings.state(), before);
  EXPECT_EQ(storedWhenHeard.size(), 2u);
}

TEST_F(Notifiers, SettingsReloadReadsTheRowAgain) {
  auto& settings = container->notifier(settingsProvider);
  // Written past the notifier, so the dark theme can reach the published state only through
  // reload, which both returns it and publishes it.
  db->saveSettings(settings.state().copyWith({.themeMode = data::AppThemeMode::dark}));
  EXPECT_EQ(settings.reload().themeMode, data::AppThemeMode::dark);
  EXPECT_EQ(container->read(settingsProvider).themeMode, data::AppThemeMode::dark);
}

TEST_F(Notifiers, AccountsAddStoresCredentialsAndRowBeforePublishing) {
  auto& accounts = container->notifier(accountsProvider);
  std::vector<size_t> storedWhenHeard;
  container->listen(accountsProvider, &context, [&] { storedWhenHeard.push_back(db->listAccounts().size()); });
  // The blank value is dropped on the way to the store: of the two credentials given, the stored
  // entry holds the password alone.
  runTask(accounts.add(webdavAccount("acc-1"), {{"password", "pw"}, {"empty", ""}}));
  // A single publication, at which the row could already be read. Publishing ahead of the insert
  // would give 0 here.
  EXPECT_EQ(storedWhenHeard, std::vector<size_t>{1});
  EXPECT_EQ(container->read(accountsProvider), db->listAccounts());
  EXPECT_EQ(secrets->entry("account.acc-1"), R"({"password":"pw"})");
}

TEST_F(Notifiers, AccountsUpdateMergesOnlyTheGivenCredentials) {
  auto& accounts = container->notifier(accountsProvider);
  runTask(accounts.add(webdavAccount("acc-1"), {{"accessKey", "a1"}, {"secretKey", "s1"}}));
  struct Case {
    data::StringMap given;
    std::string stored;
    // Expected writes to the secret store, and equally the expected reads, since merging needs the
    // old entry only when something will be written.
    int writes;
  } cases[] = {
      {{{"accessKey", ""}, {"secretKey", ""}}, R"({"accessKey":"a1","secretKey":"s1"})", 0},
      {{{"accessKey", ""}, {"secretKey", "s2"}}, R"({"accessKey":"a1","secretKey":"s2"})", 1},
  };
  // The label differs on each pass ("Label 1", then "Label 2"), so the row's update shows even
  // when the credentials need no write. The second case starts from the entry the first one left,
  // which is still a1 and s1.
  int label = 0;
  for (const auto& c : cases) {
    // The counters already include what add did, so each case is judged by the difference.
    int writesBefore = secrets->writes, readsBefore = secrets->reads;
    auto changed = webdavAccount("acc-1", "Label " + std::to_string(++label));
    runTask(accounts.update(changed, c.given));
    EXPECT_EQ(secrets->entry("account.acc-1"), c.stored);
    EXPECT_EQ(secrets->writes - writesBefore, c.writes);
    EXPECT_EQ(secrets->reads - readsBefore, c.writes);  // read only when something is written
    EXPECT_EQ(container->read(accountsProvider).at(0).label, changed.label);
  }
}

TEST_F(Notifiers, AccountInUseRefusesRemovalAndChangesNothing) {
  auto& accounts = container->notifier(accountsProvider);
  runTask(accounts.add(webdavAccount("acc-1"), {{"password", "pw"}}));
  // Inserted straight into the database, past the pairings notifier. The removal must therefore
  // find its two users among the stored rows.
  db->insertPairing(pairingNamed("p1"));
  db->insertPairing(pairingNamed("p2"));
  try {
    runTask(accounts.remove("acc-1"));
    FAIL() << "removed";
  } catch (const AccountInUse& e) {
    EXPECT_EQ(e.count(), 2);
    EXPECT_STREQ(e.what(), "Bad state: Account is used by 2 pairings");
  }
  EXPECT_EQ(db->listAccounts().size(), 1u);
  EXPECT_EQ(container->read(accountsProvider).size(), 1u);
  EXPECT_TRUE(secrets->entry("account.acc-1"));

  // The same call succeeds once both rows are gone: usage is counted anew on every removal.
  db->deletePairing("p1");
  db->deletePairing("p2");
  runTask(accounts.remove("acc-1"));
  EXPECT_TRUE(container->read(accountsProvider).empty());
  EXPECT_FALSE(secrets->entry("account.acc-1"));
}

TEST_F(Notifiers, FailedAccountWriteKeepsTheListAsItWas) {
  auto& accounts = container->notifier(accountsProvider);
  runTask(accounts.add(webdavAccount("acc-1"), {}));
  // Has to follow the add, which itself writes to this table. The listener also comes after it, so
  // only the two failing calls could raise the count.
  refuseWrites("accounts");
  int heard = 0;
  container->listen(accountsProvider, &context, [&] { ++heard; });
  EXPECT_THROW(runTask(accounts.update(webdavAccount("acc-1", "New"), {})), SqliteError);
  EXPECT_THROW(runTask(accounts.remove("acc-1")), SqliteError);
  EXPECT_EQ(heard, 0);
  EXPECT_EQ(container->read(accountsProvider).at(0).label, "Home");
  // The row could not go, so its credentials were not touched either.
  EXPECT_TRUE(secrets->entry("account.acc-1"));
  // Nor may a removal stay recorded: the account is still there, and the sweep works from these
  // records.
  EXPECT_TRUE(db->credentialRemovals().empty());
}

// A store that refuses the credential's removal does not hold the account
// back: the account goes, and its credential stays recorded for the
// credential sweep. Removed at once, nothing stays recorded.
TEST_F(Notifiers, AccountRemovalRecordsACredentialTheStoreKeeps) {
  auto& accounts = container->notifier(accountsProvider);
  runTask(accounts.add(webdavAccount("acc-1"), {{"password", "pw"}}));
  runTask(accounts.add(webdavAccount("acc-2", "Work"), {{"password", "pw2"}}));
  // Locked for the first removal only, so acc-1 and acc-2 show the refused and the ordinary course
  // with the same data.
  secrets->locked = true;
  runTask(accounts.remove("acc-1"));
  secrets->locked = false;
  EXPECT_EQ(container->read(accountsProvider), db->listAccounts());
  EXPECT_EQ(db->listAccounts().size(), 1u);
  EXPECT_TRUE(secrets->entry("account.acc-1"));
  EXPECT_EQ(db->credentialRemovals(), std::vector<std::string>{"acc-1"});

  runTask(accounts.remove("acc-2"));
  EXPECT_TRUE(container->read(accountsProvider).empty());
  EXPECT_FALSE(secrets->entry("account.acc-2"));
  // Removing acc-2 neither adds a record of its own nor clears the one left for acc-1.
  EXPECT_EQ(db->credentialRemovals(), std::vector<std::string>{"acc-1"});
}

TEST_F(Notifiers, PairingsPublishTheStoredListAfterEachWrite) {
  auto& pairings = container->notifier(pairingsProvider);
  std::vector<std::vector<data::Pairing>> storedWhenHeard;
  container->listen(pairingsProvider, &context, [&] { storedWhenHeard.push_back(db->listPairings()); });
  // Added as b, then a, so that finding "a" first below shows sorting and not insertion order.
  pairings.add(pairingNamed("b"));
  pairings.add(pairingNamed("a"));
  pairings.pause("a");
  pairings.setConcurrency("b", 8);
  pairings.resume("a");
  ASSERT_EQ(storedWhenHeard.size(), 5u);
  EXPECT_EQ(storedWhenHeard.back(), container->read(pairingsProvider));
  const auto& list = container->read(pairingsProvider);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "a");  // by name
  EXPECT_FALSE(list[0].paused);
  EXPECT_EQ(list[1].concurrency, 8);
  // The snapshots follow the calls: 0 and 1 are the adds, 2 the pause, 3 the concurrency, 4 the
  // resume. In snapshot 2 "a" sorts first and is paused, though the final list has it running
  // again.
  EXPECT_TRUE(storedWhenHeard[2][0].paused);
  // A new pairing arrives with its recommended rules.
  EXPECT_FALSE(db->listFilterRules("a").empty());
}

TEST_F(Notifiers, PairingRefusalsChangeNothing) {
  auto& pairings = container->notifier(pairingsProvider);
  pairings.add(pairingNamed("p1"));
  auto before = container->read(pairingsProvider);
  int heard = 0;
  container->listen(pairingsProvider, &context, [&] { ++heard; });

  // Records a failure and carries on, so one accepted value does not hide the checks after it. An
  // exception of another type is not caught and ends the test.
  auto expectArgument = [&](auto&& op, const std::string& message) {
    try {
      op();
      ADD_FAILURE() << "accepted";
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.message(), message);
    }
  };
  expectArgument([&] { pairings.setConcurrency("p1", 3); }, "must be 1, 2, 4, or 8");
  auto zeroInterval = pairingNamed("p1");
  zeroInterval.intervalMinutes = 0;
  expectArgument([&] { runTask(pairings.update(zeroInterval)); }, "must be greater than zero");
  // A valid move together with a bad concurrency: the whole edit must be refused, not the folder
  // change applied and the number rejected.
  auto movedAndBad = pairingNamed("p1");
  movedAndBad.remotePrefix = "elsewhere";
  movedAndBad.concurrency = 5;
  expectArgument([&] { runTask(pairings.update(movedAndBad)); }, "must be 1, 2, 4, or 8");
  auto second = pairingNamed("p2");
  second.concurrency = 0;
  expectArgument([&] { pairings.add(second); }, "must be 1, 2, 4, or 8");
  EXPECT_THROW(pairings.pause("missing"), StateError);
  // 2 is an allowed value, so the refusal can only come from the unknown id.
  EXPECT_THROW(pairings.setConcurrency("missing", 2), StateError);

  EXPECT_EQ(heard, 0);
  // Published and stored lists are compared separately, as either could change without the other.
  EXPECT_EQ(container->read(pairingsProvider), before);
  EXPECT_EQ(db->listPairings(), before);
}

TEST_F(Notifiers, PairingRemovalTakesIndexRowsFirstThenTheRowsAndConflicts) {
  auto& pairings = container->notifier(pairingsProvider);
  pairings.add(pairingNamed("p1"));
  pairings.add(pairingNamed("p2"));
  {
    // The scope closes this store before the removal has to work on the same file.
    engine::SqliteIndexStore index(indexPath);
    index.upsert("p1", indexEntry("a.txt"));
    // Both pairings share one index file. The row of p2 shows that the removal takes rows by
    // pairing id and does not empty the file.
    index.upsert("p2", indexEntry("b.txt"));
  }
  db->insertConflict("p1", engine::ConflictRecord{"a.txt", "a (conflict).txt", "dev"}, 1);
  // Establishes that the conflict was published, so the zero after the removal is a real change.
  EXPECT_EQ(container->read(conflictsProvider).count("p1"), 1u);

  runTask(pairings.remove("p1"));
  engine::SqliteIndexStore index(indexPath);
  EXPECT_TRUE(index.loadAll("p1").empty());
  EXPECT_EQ(index.loadAll("p2").size(), 1u);
  EXPECT_EQ(container->read(conflictsProvider).count("p1"), 0u);
  ASSERT_EQ(container->read(pairingsProvider).size(), 1u);
  EXPECT_TRUE(db->listOpenConflicts("p1").empty());
}

TEST_F(Notifiers, PairingStaysWhenItsIndexRowsCannotBeRemoved) {
  // A folder where the index file should be: the index cannot be opened.
  std::filesystem::create_directories(indexPath);
  auto& pairings = container->notifier(pairingsProvider);
  // Adding works although the index cannot be opened. Only the removal needs the file, and it
  // fails before the pairing's row is deleted.
  pairings.add(pairingNamed("p1"));
  EXPECT_THROW(runTask(pairings.remove("p1")), SqliteError);
  EXPECT_EQ(db->listPairings().size(), 1u);
  EXPECT_EQ(container->read(pairingsProvider).size(), 1u);
}

}  // namespace
}  // namespace tw::app
