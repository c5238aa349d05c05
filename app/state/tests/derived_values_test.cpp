/*
 * Checks when derived values are computed again: a provider keeps its first result, and a report
 * written straight to the database stays unseen until something the provider watches changes. The
 * fixture supplies the container and the database; one helper goes through the notifiers, the
 * other past them. The last test reads the build label and the update service through the same
 * container.
 */
#include "app/state/derived_values.h"

#include <gtest/gtest.h>

#include "app/services/sync_controller/run_history.h"
#include "app/services/update_service/update_service_provider.h"
#include "app/state/accounts_notifier.h"
#include "app/state/pairings_notifier.h"
#include "app/services/sync_controller/sync_controller.h"
#include "app/state/sync_values.h"
#include "app/state/tests/support/state_fixture.h"

namespace tw::app {
namespace {

using testing::runTask;

struct DerivedValues : testing::StateFixture {
  // The account is added first and run to completion, since the pairing refers to it by id: p1
  // belongs to acc-p1.
  void addPairing(const std::string& id) {
    runTask(container->notifier(accountsProvider).add(testing::webdavAccount("acc-" + id), {{"password", "pw"}}));
    container->notifier(pairingsProvider).add(testing::pairingNamed(id, "acc-" + id));
  }
  void storeReport(const std::string& id, int64_t startedAtMs) {
    engine::SyncReport report;
    report.pairingId = id;
    report.startedAtMs = startedAtMs;
    db->insertReport(id, report);
  }
};

TEST_F(DerivedValues, DetailAndActivityAreReadAgainOnlyWhenWhatTheyWatchChanges) {
  addPairing("p1");
  addPairing("p2");
  // These first reads make the providers keep an empty result. Without them the reads after the
  // insert would compute for the first time and find the report.
  EXPECT_TRUE(container->read(pairingDetailProvider("p1")).reports.empty());
  EXPECT_TRUE(container->read(recentActivityProvider).empty());
  storeReport("p1", 10);
  // Nothing watched has changed: the kept values stand.
  EXPECT_TRUE(container->read(pairingDetailProvider("p1")).reports.empty());
  EXPECT_TRUE(container->read(recentActivityProvider).empty());

  // A status change of another pairing re-reads the activity, not p1's detail.
  container->notifier(syncControllerProvider("p2")).recordError("x");
  // The one entry is p1's report from time 10; recordError adds none of its own.
  EXPECT_EQ(container->read(recentActivityProvider).size(), 1u);
  EXPECT_TRUE(container->read(pairingDetailProvider("p1")).reports.empty());

  // p1's own status change re-reads its detail.
  container->notifier(syncControllerProvider("p1")).recordError("y");
  EXPECT_EQ(container->read(pairingDetailProvider("p1")).reports.size(), 1u);

  storeReport("p2", 20);
  // The insert tells no watcher, so the revision is moved on by hand. The report from 20 then
  // sorts before the one from 10.
  container->notifier(activityRevisionProvider).refresh();
  auto recent = container->read(recentActivityProvider);
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].pairingId, "p2");  // newest first
}

TEST_F(DerivedValues, BuildLabelAndUpdateService) {
  auto label = runTask(container->readAsync(buildLabelProvider));
  EXPECT_EQ(label, "Tarnwicker " + builtVersion() + " (" + builtBuildNumber() + ") \u00b7 release");
  EXPECT_NE(container->read(updateServiceProvider), nullptr);
}

}  // namespace
}  // namespace tw::app
