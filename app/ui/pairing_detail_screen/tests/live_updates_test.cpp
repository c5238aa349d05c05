// The pairing page while a run goes on: the content stays (the same widgets,
// drawn anew in place) through every status change and the end of the run,
// and no moment between two events shows the page without it.
#include <gtest/gtest.h>

#include <QPointer>
#include <QTimer>
#include <atomic>
#include <set>

#include "app/state/clock.h"
#include "app/state/pairings_notifier.h"
#include "app/state/tests/support/folder_runner.h"
#include "app/services/sync_controller/sync_controller.h"
#include "app/ui/design_kit/primitives.h"
#include "app/ui/pairing_detail_screen/tests/detail_fixture.h"
#include "app/ui/tests/support/content_watch.h"
#include "engine/tests/support/folder_provider.h"

namespace tw::ui {
namespace {

using app::testing::runTask;
using engine::testing::FolderProvider;
using engine::testing::writeFile;

struct LiveCase {
  const char* name;
  QSize size;
  QString runRowKey;
};

class PairingPageLive : public testing::DetailFixture, public ::testing::WithParamInterface<LiveCase> {
 protected:
  QString value(const QString& key) {
    auto* cell = find(key);
    if (!cell) return "<none>";
    const QString name = cell->accessibleName();
    return name.mid(name.indexOf(": ") + 2);
  }
  bool syncEnabled() {
    auto* sync = find<Tappable>("detail-sync");
    return sync && sync->tappable() && sync->isEnabled();
  }
};

TEST_P(PairingPageLive, ARunIsDrawnInPlaceAndTheContentNeverLeaves) {
  auto p = addPairing("p1", "push");
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) writeFile(p.localPath, name, name);
  open(p, GetParam().size);
  testing::ContentWatch watch(page, {"detail-header", "detail-status", "detail-sync"});
  const QPointer<QWidget> header = find("detail-header");
  const QPointer<QWidget> status = find("detail-status");
  const QPointer<QWidget> sync = find("detail-sync");
  const QPointer<QWidget> pause = find("detail-pause");
  ASSERT_TRUE(header && status && sync && pause);

  // Each upload waits until the test lets it go, so every status is seen.
  auto gate = std::make_shared<testing::Gate>();
  std::atomic<int> uploads{0};
  runHook = [gate, &uploads](const std::string& op, const std::string&) {
    if (op != "upload") return;
    if (uploads++ == 1) {
      gate->reached = true;
      gate->opened.wait();
    }
  };
  testing::GateRelease release{gate};
  const int readsBefore = page->listReads();
  auto run = container->notifier(app::syncControllerProvider(p.id)).syncNow();
  ASSERT_TRUE(waitFor([&] { return gate->reached.load(); }));
  ASSERT_TRUE(waitFor([&] { return value("detail-status") == "Syncing 1 of 3"; })) << value("detail-status").toStdString();
  // The conflicts and runs are read again when the run starts and when it
  // ends, not for its progress on the way.
  const int reads = page->listReads();
  EXPECT_EQ(reads, readsBefore + 1);
  EXPECT_EQ(find("detail-status"), status.data());
  EXPECT_EQ(find("detail-header"), header.data());
  EXPECT_EQ(find("detail-sync"), sync.data());
  EXPECT_FALSE(syncEnabled());
  release();
  EXPECT_TRUE(runTask(std::move(run)));
  ASSERT_TRUE(waitFor([&] { return value("detail-status") == "Completed"; })) << value("detail-status").toStdString();
  settle();
  EXPECT_GT(page->listReads(), reads);

  // The run history came in; the rest of the page is what it was.
  EXPECT_EQ(page->findChildren<QWidget*>(GetParam().runRowKey).size(), 1);
  EXPECT_TRUE(status && find("detail-status") == status.data());
  EXPECT_TRUE(header && find("detail-header") == header.data());
  EXPECT_TRUE(sync && find("detail-sync") == sync.data());
  EXPECT_TRUE(pause && find("detail-pause") == pause.data());
  EXPECT_TRUE(syncEnabled());
  EXPECT_GT(watch.checks(), 0);
  EXPECT_TRUE(watch.gaps().isEmpty()) << watch.gaps().join(", ").toStdString();

  // Pausing builds the actions anew, in place of the old ones.
  container->notifier(app::pairingsProvider).pause(p.id);
  settle();
  EXPECT_EQ(value("detail-status"), "Paused");
  EXPECT_FALSE(syncEnabled());
  EXPECT_TRUE(watch.gaps().isEmpty()) << watch.gaps().join(", ").toStdString();
  QString missing;
  EXPECT_TRUE(watch.complete(&missing)) << missing.toStdString();
}

// A run that changes nothing, held in its listing: the page says
// "Syncing" until the plan's total is known, never "0 of 0", and the stored
// run took the time of its scan and listing (the clock moves 4 s in it).
TEST_P(PairingPageLive, ANoChangeRunShowsPlainSyncingAndStoresItsWholeDuration) {
  auto now = std::make_shared<std::atomic<int64_t>>(1'760'000'000'000);
  rebuildContainer({app::syncRunnerProvider.overrideWithValue(app::testing::folderSyncRunner(
                        remoteRoot(),
                        [this](FolderProvider& provider) {
                          if (runHook) provider.hook = runHook;
                        })),
                    app::clockProvider.overrideWithValue(app::Clock([now] { return now->load(); }))});
  auto p = addPairing("p1", "push");
  for (const char* name : {"a.txt", "b.txt"}) writeFile(p.localPath, name, name);
  ASSERT_TRUE(sync(p.id));
  open(p, GetParam().size);
  std::set<QString> shown;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] { shown.insert(value("detail-status")); });
  sampler.start(0);
  auto gate = std::make_shared<testing::Gate>();
  runHook = [gate, now](const std::string& op, const std::string&) {
    if (op != "list") return;
    *now += 4000;
    gate->reached = true;
    gate->opened.wait();
  };
  testing::GateRelease release{gate};
  auto run = container->notifier(app::syncControllerProvider(p.id)).syncNow();
  ASSERT_TRUE(waitFor([&] { return gate->reached.load(); }));
  ASSERT_TRUE(waitFor([&] { return value("detail-status") == "Syncing"; })) << value("detail-status").toStdString();
  release();
  EXPECT_TRUE(runTask(std::move(run)));
  ASSERT_TRUE(waitFor([&] { return value("detail-status") == "Completed"; })) << value("detail-status").toStdString();
  sampler.stop();
  for (const QString& text : shown) EXPECT_FALSE(text.contains(" of ")) << text.toStdString();
  const auto last = db->lastReport(p.id);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->filesTransferred, 0);
  EXPECT_GE(last->durationMs, 4000);
  EXPECT_LT(last->durationMs, 4000 + 60'000);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PairingPageLive,
                         ::testing::Values(LiveCase{"desktop", {1100, 720}, "run-row"},
                                           LiveCase{"compact", {390, 844}, "run-row"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tw::ui
