// Conflict counts, activity revision, filter rules, the admission gate and a
// pairing's provider spec, with their invalidation rules.

#include <gtest/gtest.h>
#include <QObject>
#include <functional>

#include "app/data/engine_bridge.h"
#include "app/state/accounts_notifier.h"
#include "app/state/pairings_notifier.h"
#include "app/state/sync_values.h"
#include "app/state/tests/support/state_fixture.h"

namespace tw::app {
namespace {

using testing::pairingNamed;
using testing::runTask;
using testing::webdavAccount;

// Reads go through the fixture's container and writes through its db and notifiers, so a test can
// change the stored rows behind a provider's back and see whether the provider notices.
class SyncValues : public testing::StateFixture {
 protected:
  // A value the container has kept is answered without being computed again. The tests tell the
  // two cases apart by how far secrets->reads has moved.
  MaybeProviderSpec spec(const std::string& pairingId) {
    return runTask(container->readAsync(remoteSpecForPairingProvider(pairingId)));
  }
  // The pairing id in the record may differ from that of the notifier it is handed to; one of the
  // refusals below depends on this.
  data::FilterRuleRecord rule(const std::string& id, const std::string& pairingId, int64_t position,
                              const std::string& pattern) {
    return {id, pairingId, position, data::makeFilterRule({.pattern = pattern})};
  }
};

TEST_F(SyncValues, ActivityRevisionCountsUpAndAnswersTheOldValue) {
  auto& revision = container->notifier(activityRevisionProvider);
  EXPECT_EQ(container->read(activityRevisionProvider), 0);
  // The answer is the count before the step: the first call answers 0 and leaves 1, the second
  // answers 1 and leaves 2.
  EXPECT_EQ(revision.refresh(), 0);
  EXPECT_EQ(revision.refresh(), 1);
  EXPECT_EQ(container->read(activityRevisionProvider), 2);
}

TEST_F(SyncValues, ConflictCountsHoldOnlyPairingsWithOpenConflicts) {
  db->insertPairing(pairingNamed("p1"));
  db->insertPairing(pairingNamed("p2"));
  db->insertConflict("p1", {"a.txt", "a (c).txt", "dev"}, 1);
  db->insertConflict("p2", {"b.txt", "b (c).txt", "dev"}, 1);
  db->insertConflict("p2", {"c.txt", "c (c).txt", "dev"}, 2);
  EXPECT_EQ(container->read(conflictsProvider), (ConflictCounts{{"p1", 1}, {"p2", 2}}));
  // Resolved straight in the database, so the provider is not told and goes on answering the
  // counts it has kept.
  for (const auto& row : db->listOpenConflicts("p1")) db->resolveConflict(row.id, "keepLocal", 10);
  // Only read until reloaded.
  EXPECT_EQ(container->read(conflictsProvider).count("p1"), 1u);
  // With its last open conflict gone, p1 is missing from the map instead of standing there with a
  // count of 0.
  EXPECT_EQ(container->notifier(conflictsProvider).reload(), (ConflictCounts{{"p2", 2}}));
  EXPECT_EQ(container->read(conflictsProvider), (ConflictCounts{{"p2", 2}}));
}

// Every finished run publishes the counts; only a change tells the
// listeners.
TEST_F(SyncValues, ConflictCountsTellTheirListenersOnlyOfAChange) {
  db->insertPairing(pairingNamed("p1"));
  db->insertConflict("p1", {"a.txt", "a (c).txt", "dev"}, 1);
  auto& counts = container->notifier(conflictsProvider);
  int told = 0;
  QObject context;
  container->listen(conflictsProvider, &context, [&] { ++told; });
  // This equals what the database holds, so neither the set nor the reload after it is a change,
  // and the listener stays at 0.
  counts.set({{"p1", 1}});
  EXPECT_EQ(counts.reload(), (ConflictCounts{{"p1", 1}}));
  EXPECT_EQ(told, 0);
  // set() publishes the map as given, without asking the database. The table still holds one
  // conflict, so the reload below goes from 2 back to 1 and counts as the second change.
  counts.set({{"p1", 2}});
  EXPECT_EQ(told, 1);
  EXPECT_EQ(container->read(conflictsProvider), (ConflictCounts{{"p1", 2}}));
  EXPECT_EQ(counts.reload(), (ConflictCounts{{"p1", 1}}));
  EXPECT_EQ(told, 2);
  counts.set({});
  EXPECT_EQ(told, 3);
  EXPECT_TRUE(container->read(conflictsProvider).empty());
}

TEST_F(SyncValues, FilterRulesAreKeptPerPairingAndRefusalsChangeNothing) {
  db->insertPairing(pairingNamed("p1"));
  db->insertPairing(pairingNamed("p2"));
  auto& rules1 = container->notifier(filterRulesProvider("p1"));
  auto& rules2 = container->notifier(filterRulesProvider("p2"));
  EXPECT_EQ(rules1.pairingId(), "p1");
  // Compared again after p1's rules were replaced and reordered, to show that an edit under one
  // key leaves the other key's rules alone.
  auto p2Before = rules2.state();
  QObject context;
  // Holds, for each notification, how many rows the database had at that moment. This proves that
  // the rules are stored before the listeners hear of them.
  std::vector<size_t> storedWhenHeard;
  container->listen(filterRulesProvider("p1"), &context,
                    [&] { storedWhenHeard.push_back(db->listFilterRules("p1").size()); });

  rules1.replace({rule("r1", "p1", 0, "*.log"), rule("r2", "p1", 1, "*.tmp")});
  // One entry with the value 2: the replacement of both rules is told once, not rule by rule, and
  // both rows are already stored by then.
  EXPECT_EQ(storedWhenHeard, std::vector<size_t>{2});
  rules1.reorder({"r2", "r1"});
  ASSERT_EQ(rules1.state().size(), 2u);
  EXPECT_EQ(rules1.state()[0].id, "r2");
  EXPECT_EQ(rules2.state(), p2Before);

  // The cases in order: a rule of p2 handed to p1, a lone rule at position 1 instead of 0, the id
  // "a" used twice, an order that leaves out r2, and an order of the right length that names r1
  // twice and so still lacks r2.
  struct Refusal {
    std::function<void()> op;
    std::string message;
  } refusals[] = {
      {[&] { rules1.replace({rule("r1", "p2", 0, "*.x")}); }, "Filter rule IDs and pairing references must be valid"},
      {[&] { rules1.replace({rule("r1", "p1", 1, "*.x")}); }, "Filter rule IDs and pairing references must be valid"},
      {[&] {
         rules1.replace({rule("a", "p1", 0, "*.x"), rule("a", "p1", 1, "*.y")});
       },
       "Filter rule IDs and pairing references must be valid"},
      {[&] { rules1.reorder({"r1"}); }, "Rule order must contain every pairing rule exactly once"},
      {[&] {
         rules1.reorder({"r1", "r1"});
       },
       "Rule order must contain every pairing rule exactly once"},
  };
  // Taken after the reorder, so r2 comes first. Notifier and database are both held against it
  // after each refusal, which would show a change made in just one of them.
  auto before = rules1.state();
  for (const auto& r : refusals) {
    try {
      r.op();
      ADD_FAILURE() << "accepted: " << r.message;
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.message(), r.message);
    }
    EXPECT_EQ(rules1.state(), before);
    EXPECT_EQ(db->listFilterRules("p1"), before);
  }
  // The two entries come from the replace and the reorder above; the five refused calls told the
  // listener nothing.
  EXPECT_EQ(storedWhenHeard.size(), 2u);
}

TEST_F(SyncValues, AdmissionGateIsAFlagNotACounter) {
  const auto& gate = container->read(syncAdmissionGateProvider);
  EXPECT_FALSE(gate->suspended());
  gate->suspend();
  // The second suspend needs no resume of its own. A counter would stand at 2 here and the gate
  // would still be suspended after the single resume below.
  gate->suspend();
  EXPECT_TRUE(container->read(syncAdmissionGateProvider)->suspended());
  gate->resume();
  EXPECT_FALSE(container->read(syncAdmissionGateProvider)->suspended());
}

TEST_F(SyncValues, RemoteSpecIsNoneWithoutPairingAccountOrCredentials) {
  auto& accounts = container->notifier(accountsProvider);
  auto& pairings = container->notifier(pairingsProvider);
  EXPECT_EQ(spec("p1"), std::nullopt);  // no pairing
  pairings.add(pairingNamed("p1", "acc-1"));
  // Dropped by hand so that the next read computes the value again with the pairing in place, and
  // does not repeat the earlier none.
  container->invalidateFamily(remoteSpecForPairingProvider);
  EXPECT_EQ(spec("p1"), std::nullopt);  // no account
  // Inserted past the notifier, so no password is stored with it; reload() then makes the account
  // known to the notifier.
  db->insertAccount(webdavAccount("acc-1"));
  accounts.reload();
  container->invalidateFamily(remoteSpecForPairingProvider);
  EXPECT_EQ(spec("p1"), std::nullopt);  // no credentials

  // Entering them through the account form gives a provider spec next time.
  runTask(accounts.update(webdavAccount("acc-1"), {{"password", "pw"}}));
  // There is no invalidateFamily before this read: accounts.update() has to make the value compute
  // again by itself.
  auto s = spec("p1");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->kind, data::ProviderKind::webdav);
  EXPECT_EQ(s->settings, webdavAccount("acc-1").settings);
  EXPECT_EQ(s->secrets, (data::StringMap{{"password", "pw"}}));
  EXPECT_EQ(s->remotePrefix, "remote/p1");
}

TEST_F(SyncValues, RemoteSpecIsKeptUntilOneOfItsCallersInvalidatesIt) {
  auto& accounts = container->notifier(accountsProvider);
  auto& pairings = container->notifier(pairingsProvider);
  runTask(accounts.add(webdavAccount("acc-1"), {{"password", "pw"}}));
  runTask(accounts.add(webdavAccount("acc-2", "Spare"), {{"password", "pw2"}}));
  pairings.add(pairingNamed("p1", "acc-1"));
  pairings.add(pairingNamed("p2", "acc-1"));
  ASSERT_TRUE(spec("p1"));
  ASSERT_TRUE(spec("p2"));
  // The baseline once both specs are computed. Any later credential read shows up as a difference
  // from it.
  int reads = secrets->reads;

  // Writes that only change what the value reads do not drop it.
  pairings.pause("p1");
  pairings.setConcurrency("p1", 2);
  db->updateAccount(webdavAccount("acc-1", "Renamed outside"));
  EXPECT_EQ(spec("p1")->remotePrefix, "remote/p1");
  EXPECT_EQ(secrets->reads, reads);

  // These calls drop the specs of both pairings, even where they concern neither or just one:
  // acc-2 is used by no pairing, and the pairing update touches p2 alone. Invalidation therefore
  // covers the whole family, not a single key.
  struct Caller {
    const char* name;
    std::function<void()> run;
  } callers[] = {
      {"AccountsNotifier.update", [&] { runTask(accounts.update(webdavAccount("acc-1"), {})); }},
      {"AccountsNotifier.remove", [&] { runTask(accounts.remove("acc-2")); }},
      {"PairingsNotifier.update",
       [&] {
         auto p = pairingNamed("p2", "acc-1");
         p.name = "renamed";
         runTask(pairings.update(p));
       }},
  };
  for (const auto& caller : callers) {
    SCOPED_TRACE(caller.name);
    caller.run();
    // Counted after the call, so that credential reads made by the caller itself stay out of the
    // difference.
    int afterCaller = secrets->reads;
    ASSERT_TRUE(spec("p1"));
    ASSERT_TRUE(spec("p2"));
    // Both ids were computed again: one credential read each.
    EXPECT_EQ(secrets->reads - afterCaller, 2);
  }
}

TEST_F(SyncValues, RemoteSpecFollowsAMovedRemoteFolderAndKeysStayApart) {
  auto& accounts = container->notifier(accountsProvider);
  auto& pairings = container->notifier(pairingsProvider);
  runTask(accounts.add(webdavAccount("acc-1"), {{"password", "pw"}}));
  pairings.add(pairingNamed("p1", "acc-1"));
  pairings.add(pairingNamed("p2", "acc-1"));
  EXPECT_EQ(spec("p1")->remotePrefix, "remote/p1");
  EXPECT_EQ(spec("p2")->remotePrefix, "remote/p2");
  // The same pairing id with another remote folder. The new prefix must show for p1 without a
  // manual invalidation, while p2 goes on answering its own.
  auto moved = pairingNamed("p1", "acc-1");
  moved.remotePrefix = "archive/2026";
  runTask(pairings.update(moved));
  EXPECT_EQ(spec("p1")->remotePrefix, "archive/2026");
  EXPECT_EQ(spec("p2")->remotePrefix, "remote/p2");
}

TEST_F(SyncValues, FailedCredentialReadIsNotKept) {
  auto& accounts = container->notifier(accountsProvider);
  auto& pairings = container->notifier(pairingsProvider);
  runTask(accounts.add(webdavAccount("acc-1"), {{"password", "pw"}}));
  pairings.add(pairingNamed("p1", "acc-1"));

  secrets->failReads = true;  // the keyring is still locked
  // Were the failure kept, the second call would throw without asking the store, and the count
  // below would be 1 instead of 2.
  EXPECT_THROW(spec("p1"), StateError);
  EXPECT_THROW(spec("p1"), StateError);
  int reads = secrets->reads;
  EXPECT_EQ(reads, 2);  // every read asked the store again

  secrets->failReads = false;  // unlocked: the next read succeeds
  ASSERT_TRUE(spec("p1"));
  ASSERT_TRUE(spec("p1"));
  // Two reads of the spec cost one read of the store, which takes the count from 2 to 3.
  EXPECT_EQ(secrets->reads, reads + 1);  // and is kept from then on
}

}  // namespace
}  // namespace tw::app
