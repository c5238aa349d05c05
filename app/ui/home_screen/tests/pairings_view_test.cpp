// The pairings view and the home sync actions against the real application
// state: a database file, the real sync controller, and a worker whose
// storage is a folder. Runs are started from the view's own buttons; the
// sheets are answered through their buttons.
#include "app/ui/home_screen/pairings_view.h"
#include "app/ui/design_kit/launch.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <atomic>
#include <filesystem>

#include "app/data/tests/database_probes.h"
#include "app/services/sync_coordinator/sync_coordinator_provider.h"
#include "app/state/accounts_notifier.h"
#include "app/state/pairings_notifier.h"
#include "app/state/sync_values.h"
#include "app/state/tests/support/folder_runner.h"
#include "app/state/tests/support/qt_wait.h"
#include "app/state/tests/support/state_fixture.h"
#include "app/ui/home_screen/delete_pairing.h"
#include "app/ui/home_screen/home_sync_actions.h"
#include "app/ui/native_sheet/native_sheet.h"
#include "app/ui/plan_dialogs/plan_dialogs.h"
#include "app/ui/tests/support/ui_test_support.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/metrics.h"
#include "core/sqlite.h"

namespace tw::ui {
namespace {

namespace fs = std::filesystem;
using engine::testing::FolderProvider;
using engine::testing::writeFile;

// Puts a PairingsView on a container whose sync runner copies into a local folder, so that a click
// in the view leads to a real run with files, activity rows and statuses to check. addPairing
// makes an account, a folder and a pairing; show builds the view; tapRowAction and tap press the
// buttons of rows and sheets. Clearing `uploadsOpen` holds a run at its uploads until
// releaseUploads, which lets a test look at the view in the middle of a run. Statuses are drawn
// after the event that changed them, so tests wait for texts where a run has just reported.
class PairingsViewTest : public app::testing::StateFixture {
 protected:
  // `dir` belongs to the base class and is ready before this initialiser runs.
  fs::path remoteRoot = dir.path() / "remote";
  // While false, every upload waits (the run is held mid-way).
  std::shared_ptr<std::atomic<bool>> uploadsOpen = std::make_shared<std::atomic<bool>>(true);
  // Counted by the opener given to the view, which opens no form here.
  int newPairingRequests = 0;

  PairingsViewTest() {
    testing::prepareUi();
    setReducedMotionOverride(true);
    // Local copies for the lambdas to capture by value; the hook then keeps its own share of the
    // flag and does not depend on the fixture object.
    auto root = remoteRoot;
    auto open = uploadsOpen;
    // Has to happen before a test reads anything, since the runner is fixed when the container is
    // built again.
    rebuildContainer(
        {app::syncRunnerProvider.overrideWithValue(app::testing::folderSyncRunner(root, [open](FolderProvider& p) {
          p.hook = [open](const std::string& op, const std::string&) {
            if (op == "upload") open->wait(false);
          };
        }))});
  }
  ~PairingsViewTest() override {
    // First of all, because a run held in an upload would otherwise still be blocked while the
    // rest is torn down.
    releaseUploads();
    // The view is both a child of the window and owned by its own pointer. Deleted first, it
    // leaves the window's child list; the other way round, the window would delete it and the
    // pointer would delete it again.
    view.reset();
    window.reset();
    setReducedMotionOverride(std::nullopt);
  }

  void releaseUploads() {
    // The value is stored before the waiters are woken: a waiter that finds it still false goes
    // back to sleep.
    uploadsOpen->store(true);
    uploadsOpen->notify_all();
  }

  // Each pairing gets an account of its own, acc-<id>, so the account label can differ from row to
  // row. The pairing returned is a copy and does not follow later changes such as a pause.
  data::Pairing addPairing(const std::string& id, const std::string& label = "Home",
                           std::function<void(data::Pairing&)> tweak = {}) {
    app::testing::runTask(
        container->notifier(app::accountsProvider)
            .add(app::testing::webdavAccount("acc-" + id, label), data::StringMap{{"password", "pw"}}));
    auto p = app::testing::pairingNamed(id, "acc-" + id);
    p.localPath = (dir.path() / "local" / id).string();
    p.direction = "push";
    // One transfer at a time, so a run held at its first upload has finished none and its progress
    // stays at zero.
    p.concurrency = 1;
    // Runs before the folder is made and the pairing is stored, so that both follow whatever it
    // changes.
    if (tweak) tweak(p);
    fs::create_directories(p.localPath);
    container->notifier(app::pairingsProvider).add(p);
    return p;
  }

  void show(QSize size = {1100, 720}, Brightness b = Brightness::light, const l10n::AppLocalizations* l10n = nullptr) {
    // The old view goes before its window is replaced below, for the same reason of double
    // ownership as in the destructor.
    view.reset();
    window = testing::makeWindow(size, b);
    if (l10n)
      installLocalizations(window.get(), *l10n);
    else
      installLocalizations(window.get(), l10n::AppLocalizationsEn());
    view = std::make_unique<PairingsView>(
        *container, [this](QWidget*) { ++newPairingRequests; }, window.get());
    // No layout manages the view, so it gets the size of the window by hand, once.
    view->setGeometry(window->rect());
    view->show();
    // Draws everything at once instead of on a timer, so rebuild counts and row pointers taken
    // after show start from a finished table.
    view->refresh();
    QApplication::processEvents();
  }

  // The row on screen (a replaced one may linger until the next turn).
  QWidget* row(const std::string& id) {
    // isVisibleTo asks whether the row would show if the view did, so a current row is found even
    // while the view itself is hidden, and a hidden leftover is passed over.
    for (auto* w : view->findChildren<QWidget*>(QString::fromStdString("pairing-" + id)))
      if (w->isVisibleTo(view.get())) return w;
    return nullptr;
  }
  // Pairings p00, p01, ... of their own folders; their ids.
  std::vector<std::string> addPairings(int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) {
      // Padded to two digits with zeros: 7 gives p07 and 12 gives p12.
      ids.push_back(QStringLiteral("p%1").arg(i, 2, 10, QChar('0')).toStdString());
      addPairing(ids.back());
    }
    return ids;
  }
  // The pairing of each row the focus reaches, from the focused one on,
  // `key` pressed between them.
  std::vector<std::string> walkRows(Qt::Key key, Qt::KeyboardModifiers modifiers, std::size_t rows) {
    // The focused row is recorded before any key is pressed, so 60 rows take 59 key presses.
    std::vector<std::string> reached;
    for (std::size_t i = 0; i < rows; ++i) {
      if (i > 0) QTest::keyClick(QApplication::focusWidget(), key, modifiers);
      // Lets a row that is made only as the focus gets near appear before the focus is read.
      QApplication::processEvents();
      QWidget* focused = QApplication::focusWidget();
      // A lost focus ends the walk early; the list is then too short and the caller's comparison
      // fails.
      if (!focused) break;
      // Cuts off the eight characters of "pairing-", so pairing-p07 becomes p07. A focused widget
      // that is not a row gives some other text and fails the comparison.
      reached.push_back(focused->objectName().remove(0, 8).toStdString());
    }
    return reached;
  }
  // Hovers the row and taps one of its buttons.
  void tapRowAction(const std::string& id, const char* key) {
    QWidget* r = row(id);
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_NE(r, nullptr);
    // A hover made by hand, so the test does not depend on where the real pointer is.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(r, &enter);
    auto* button = r->findChild<Tappable*>(key);
    ASSERT_NE(button, nullptr) << key;
    ASSERT_TRUE(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // A missing row or label gives an empty text instead of a failure, so the function can be polled
  // while rows are being replaced.
  QString statusText(const std::string& id) {
    QWidget* r = row(id);
    if (!r) return {};
    auto* label = r->findChild<TextBlock*>("pairingStatus");
    return label ? label->text() : QString();
  }
  // Null when the window has no sheet. A closed one is still found until it is deleted, which is
  // why tests wait for null after closing.
  NativeSheet* sheet() { return window->findChild<NativeSheet*>("nativeSheet"); }
  void tap(const char* key) {
    // Sheets open on a later turn, so the button may not exist yet when a test asks for it.
    TW_WAIT(testing::findKey(window.get(), key) != nullptr);
    testing::clickOn(testing::findKey(window.get(), key), key);
  }
  int64_t rows(const std::string& table, const std::string& pairingId) {
    return data::testing::rowsOfPairing(db->connection(), table, pairingId);
  }
  int64_t indexRows(const std::string& pairingId) {
    // The index is a database file separate from `db`, opened anew for each count.
    auto index = sql::Database::open(indexPath);
    return data::testing::rowsOfPairing(index, "sync_index", pairingId);
  }
  // Looks only under the pairing's own prefix. Files in subfolders count and the folders
  // themselves do not: a.txt and b/c.txt make 2.
  size_t remoteFiles(const data::Pairing& p) {
    auto tree = engine::testing::treeOf(remoteRoot / p.remotePrefix);
    return tree.size();
  }
  const app::PairingStatus& status(const std::string& id) { return container->read(app::syncControllerProvider(id)); }

  // Declared before `view`, so that members destroyed in reverse order also let the view go first.
  std::unique_ptr<QWidget> window;
  std::unique_ptr<PairingsView> view;
};

// The cases pin down which condition wins when several hold: a pause hides a failed report and an
// error, and open conflicts hide a report that is otherwise fine. Errors are told apart by their
// message, so a refused socket and a locked keyring get texts of their own.
TEST(PairingTexts, StatusLineFollowsTheFirstCaseThatApplies) {
  const l10n::AppLocalizationsEn l;
  // A fixed time, so that ages come out exactly: a report begun 7 * 60'000 ms earlier reads "7m
  // ago".
  const int64_t now = 10'000'000'000;
  auto report = [&](engine::SyncStatus s, std::vector<engine::FileFailure> failures = {}) {
    engine::SyncReport r;
    r.startedAtMs = now - 7 * 60'000;
    r.status = s;
    r.failures = std::move(failures);
    return app::StatusIdle{r};
  };
  data::Pairing active, paused;
  paused.paused = true;
  // The detail is empty where there is no report to take an age from; a run under way shows its
  // count there, 3 of 10 as "3/10".
  const struct {
    data::Pairing pairing;
    app::PairingStatus status;
    int64_t conflicts;
    StatusLine line;
  } cases[] = {
      {paused, report(engine::SyncStatus::failed), 0, {&NativeColors::inkSecondary, "Paused", "7m ago"}},
      {paused, app::StatusError{"x"}, 0, {&NativeColors::inkSecondary, "Paused", std::nullopt}},
      {active, report(engine::SyncStatus::ok), 2, {&NativeColors::warn, "2 to review", "7m ago"}},
      {active, app::StatusError{"SocketException: refused"}, 0, {&NativeColors::danger, "Remote unreachable", {}}},
      {active, app::StatusAttention{}, 0, {&NativeColors::warn, "Needs attention", std::nullopt}},
      {active, app::StatusSyncing{3, 10, std::nullopt}, 0, {&NativeColors::accent, "Syncing", "3/10"}},
      {active,
       app::StatusSyncing{0, 0, std::nullopt, true},
       0,
       {&NativeColors::accent, "Waiting for the keyring", std::nullopt}},
      {active,
       app::StatusError{"Bad state: The keyring is locked or refused access"},
       0,
       {&NativeColors::danger, "The keyring is locked. Unlock it to sync.", std::nullopt}},
      {active, app::StatusIdle{}, 0, {&NativeColors::inkTertiary, "Never synced", std::nullopt}},
      {active, report(engine::SyncStatus::ok), 0, {&NativeColors::ok, "In sync", "7m ago"}},
      {active, report(engine::SyncStatus::partial), 0, {&NativeColors::warn, "Partial", "7m ago"}},
      {active, report(engine::SyncStatus::attention), 0, {&NativeColors::warn, "Needs attention", "7m ago"}},
      {active,
       report(engine::SyncStatus::failed, {{"", "Folder unreachable"}}),
       0,
       {&NativeColors::danger, "Folder unreachable", "7m ago"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const StatusLine got = pairingStatusLine(c.pairing, c.status, c.conflicts, l, now);
    EXPECT_EQ(got.label, c.line.label) << i;
    EXPECT_EQ(got.detail, c.line.detail) << i;
    // The colour is a pointer to a member of NativeColors, a slot and not a value, so one
    // expectation holds for light and dark.
    EXPECT_TRUE(got.color == c.line.color) << i;
  }
  // A report of a moment ago stays "just now".
  EXPECT_EQ(reportAge(now - 1000, l, now), "just now");
}

TEST(PairingTexts, ScheduleNextRunSummaryAndRoute) {
  const l10n::AppLocalizationsEn l;
  const int64_t now = 1'000'000'000;
  data::Pairing p;
  p.scheduleKind = data::ScheduleKind::interval;
  // No interval has been set on the pairing yet, and the text then says 60 minutes. Without a
  // runtime entry the part about the next run is left out.
  EXPECT_EQ(desktopScheduleText(p, std::nullopt, l, now), "Every 60m");
  p.intervalMinutes = 15;
  EXPECT_EQ(desktopScheduleText(p, app::ScheduleRuntime{now + 7 * 60'000, false}, l, now), "Every 15m · next in 7m");
  // Anything under a minute, a time already past included, reads "1m". From an hour on, the time
  // is rounded to the nearest hour with halves going up: 89 minutes give 1h, 90 give 2h and 150
  // give 3h.
  const struct {
    int64_t inMs;
    const char* text;
  } minutes[] = {{30'000, "1m"},      {-5'000, "1m"},      {61 * 60'000, "1h"}, {150 * 60'000, "3h"},
                 {89 * 60'000, "1h"}, {90 * 60'000, "2h"}, {59 * 60'000, "59m"}};
  for (const auto& m : minutes) EXPECT_EQ(relativeMinutes(now + m.inMs, l, now), m.text) << m.inMs;
  p.scheduleKind = data::ScheduleKind::onChange;
  EXPECT_EQ(desktopScheduleText(p, std::nullopt, l, now), "When files change");
  p.scheduleKind = data::ScheduleKind::manual;
  EXPECT_EQ(desktopScheduleText(p, std::nullopt, l, now), "Manual");
  // The kind is still manual here, so the pause has to win over it.
  p.paused = true;
  EXPECT_EQ(desktopScheduleText(p, std::nullopt, l, now), "Paused");

  // The nearest of the two times is used, 5 minutes and not 20. The third entry has no time and
  // only adds to the watched folders.
  EXPECT_EQ(
      nextRunLine({{"a", {now + 5 * 60'000, false}}, {"b", {now + 20 * 60'000, false}}, {"c", {std::nullopt, true}}}, l,
                  now),
      "Next scheduled run in 5m · watching 1 folder");
  EXPECT_EQ(nextRunLine({}, l, now), std::nullopt);

  // Three pairings, one for each way of being counted: a has a report, b has never run, c is
  // paused.
  data::Pairing a, b, c;
  a.id = "a";
  b.id = "b";
  c.id = "c";
  c.paused = true;
  // A report left at its defaults counts as in sync.
  engine::SyncReport ok;
  auto statusOf = [&](const std::string& id) -> app::PairingStatus {
    if (id == "a") return app::StatusIdle{ok};
    return app::StatusIdle{};
  };
  // b adds to the total only, which is why the parts do not add up to 3.
  EXPECT_EQ(pairingSummarySentence({a, b, c}, statusOf, l), "3 pairings · 1 in sync · 1 paused");
  // One pairing takes the singular, and a part whose count is zero is dropped.
  EXPECT_EQ(pairingSummarySentence({a}, statusOf, l), "1 pairing · 1 in sync");

  data::Account home("acc", "Home", data::ProviderKind::webdav, {});
  data::Pairing route;
  route.direction = "push";
  // With no prefix the route is the account label alone, without a trailing slash.
  EXPECT_EQ(directionMark(route) + " " + routeText(route, &home), "→ Home");
  route.remotePrefix = "docs";
  EXPECT_EQ(routeText(route, &home), "Home/docs");
  // The prefix is still docs here; without an account the route is a bare question mark all the
  // same.
  EXPECT_EQ(routeText(route, nullptr), "?");
  route.direction = "pull";
  EXPECT_EQ(directionMark(route), "←");
  route.direction = "twoWay";
  EXPECT_EQ(directionMark(route), "⇄");
}

TEST_F(PairingsViewTest, NoPairingsShowsTheEmptyState) {
  // The compact size comes last, so the view left after the loop is the compact one clicked below.
  for (QSize size : {QSize(1100, 720), QSize(390, 800)}) {
    show(size);
    testing::saveShot(window.get(), "pairings_view",
                      QString("empty-light-%1-en").arg(testing::layoutName(size)));
    EXPECT_NE(view->findChild<QWidget*>("noPairings"), nullptr);
    // With nothing configured, the action to sync everything is absent, not just disabled.
    EXPECT_EQ(view->findChild<QWidget*>("syncAllAction"), nullptr);
    EXPECT_EQ(view->subtitle(), "Nothing configured yet");
  }
  // The compact strip still offers a new pairing.
  auto* add = view->findChild<Tappable*>("newPairingTitle");
  ASSERT_NE(add, nullptr);
  QTest::mouseClick(add, Qt::LeftButton);
  EXPECT_EQ(newPairingRequests, 1);
}

TEST_F(PairingsViewTest, RunFromTheViewMovesThroughSyncingToInSync) {
  auto p = addPairing("photos");
  writeFile(p.localPath, "a.txt", "alpha");
  writeFile(p.localPath, "b/c.txt", "gamma");
  show();
  EXPECT_EQ(statusText("photos"), "Never synced");
  // Closed before the tap; with uploads open the run might end before "Syncing" could be seen.
  uploadsOpen->store(false);
  tapRowAction("photos", "syncNamedNow");
  TW_WAIT_EQ(statusText("photos"), QString("Syncing"));
  releaseUploads();
  TW_WAIT_EQ(statusText("photos"), QString("In sync"));
  // Both files arrived, the one in the subfolder included.
  EXPECT_EQ(remoteFiles(p), 2u);
  EXPECT_EQ(rows("activity", "photos"), 1);
  EXPECT_EQ(sheet(), nullptr);  // an ordinary run asks nothing
  EXPECT_EQ(view->subtitle(), "1 pairing · 1 in sync");
}

// The count comes as a second line under the status: the row grows and
// the row below moves with it, and back when the run ends.
TEST_F(PairingsViewTest, CompactRowShowsProgressAsEventsArrive) {
  auto p = addPairing("photos");
  // Never runs; it is there to be pushed down when the row above it grows.
  addPairing("quiet");
  for (int i = 0; i < 3; ++i) writeFile(p.localPath, "f" + std::to_string(i), "x");
  show({390, 800});
  uploadsOpen->store(false);
  auto actions = container->read(homeSyncActionsProvider);
  // Started without waiting for it: the run cannot end while uploads are closed, so waiting here
  // would block the test for good.
  launch(actions->runNow(view.get(), container->read(app::pairingsProvider).front()));
  // All texts of the row in one string, joined by "|". Finding "Syncing|0/3" shows that the count
  // is a text block of its own, right after the status.
  auto detail = [&] {
    QStringList texts;
    for (auto* t : row("photos")->findChildren<TextBlock*>()) texts << t->text();
    return texts.join("|");
  };
  // True when the photos row has the height it asks for at its width, within its minimum and
  // maximum, and the next row starts right beneath it. QRect::bottom() is the last pixel inside: a
  // row at 0 with height 60 has its bottom at 59, so the next one belongs at 60.
  const auto stacked = [&] {
    QWidget* photos = row("photos");
    const int asks = photos->hasHeightForWidth() ? photos->heightForWidth(photos->width()) : photos->sizeHint().height();
    return photos->height() == std::clamp(asks, photos->minimumHeight(), photos->maximumHeight()) &&
           row("quiet")->y() == photos->geometry().bottom() + 1;
  };
  TW_WAIT(detail().contains("Syncing|0/3"));
  TW_WAIT(stacked());
  testing::saveShot(window.get(), "pairings_view", "compact-during-a-run");
  releaseUploads();
  TW_WAIT(detail().contains("In sync"));
  // The count is gone by now, so the row must have shrunk and the next one moved back up.
  TW_WAIT(stacked());
}

TEST_F(PairingsViewTest, PreviewThenConfirmRunsAndCloseChangesNothing) {
  auto p = addPairing("docs");
  writeFile(p.localPath, "a.txt", "alpha");
  show();
  tapRowAction("docs", "previewNamed");
  TW_WAIT(sheet() != nullptr);
  // One new file, so one row in the plan.
  TW_WAIT_EQ(sheet()->findChildren<LedgerRow*>().size(), 1);
  tap("closeAction");
  TW_WAIT(sheet() == nullptr);
  // Lets a run that closing the sheet might have started come to its end, so that the zeros below
  // are meaningful.
  app::testing::runTask(container->notifier(app::syncControllerProvider("docs")).whenIdle());
  EXPECT_EQ(rows("activity", "docs"), 0);
  EXPECT_EQ(remoteFiles(p), 0u);
  EXPECT_EQ(statusText("docs"), "Never synced");

  tapRowAction("docs", "previewNamed");
  TW_WAIT(sheet() != nullptr);
  tap("runSyncAction");
  TW_WAIT_EQ(statusText("docs"), QString("In sync"));
  EXPECT_EQ(remoteFiles(p), 1u);
}

TEST_F(PairingsViewTest, HeldRunAsksAndTheApprovalDeletesExactlyTheApprovedCount) {
  auto p = addPairing("photos");
  for (int i = 0; i < 20; ++i) writeFile(p.localPath, "f" + std::to_string(i), "x");
  show();
  tapRowAction("photos", "syncNamedNow");
  TW_WAIT_EQ(statusText("photos"), QString("In sync"));
  // Twelve of the twenty files go, enough for the run to be held until someone approves the
  // deletions.
  for (int i = 0; i < 12; ++i) fs::remove(fs::path(p.localPath) / ("f" + std::to_string(i)));

  // Keeping the files changes nothing and leaves the pairing held.
  tapRowAction("photos", "syncNamedNow");
  TW_WAIT(sheet() != nullptr);
  EXPECT_NE(window->findChild<QWidget*>("keepRemoteFilesAction"), nullptr);
  tap("keepRemoteFilesAction");
  TW_WAIT(sheet() == nullptr);
  TW_WAIT_EQ(statusText("photos"), QString("Needs attention"));
  EXPECT_EQ(remoteFiles(p), 20u);
  // One row for the first run and one for the held run; declining adds none.
  EXPECT_EQ(rows("activity", "photos"), 2);

  // Approving makes one more run that deletes the twelve.
  tapRowAction("photos", "syncNamedNow");
  TW_WAIT(sheet() != nullptr);
  tap("deleteFilesAction");
  TW_WAIT_EQ(statusText("photos"), QString("In sync"));
  // 20 files less the 12 approved ones.
  EXPECT_EQ(remoteFiles(p), 8u);
  // std::get throws if the pairing is in any other state, which fails the test as well.
  const auto& idle = std::get<app::StatusIdle>(status("photos"));
  ASSERT_TRUE(idle.lastReport);
  EXPECT_EQ(idle.lastReport->filesDeleted, 12);
  // Two more than before: the second held run and the approved run after it.
  EXPECT_EQ(rows("activity", "photos"), 4);
  EXPECT_EQ(sheet(), nullptr);
}

// The table is measured by the statuses it shows; one that grows past its
// column (a held run in German) lays the columns out again, in the rows and
// header it has, and takes its width on one line out of the row's free
// width: the table then looks as one built afresh.
TEST_F(PairingsViewTest, AStatusThatGrowsTakesItsWidthOutOfTheFreeWidth) {
  auto p = addPairing("photos", "Home NAS", [](data::Pairing& p) { p.remotePrefix = "c26-1f4e/photos/2024"; });
  addPairing("docs", "Home NAS", [](data::Pairing& p) { p.remotePrefix = "c26-1f4e/docs"; });
  for (int i = 0; i < 20; ++i) writeFile(p.localPath, "f" + std::to_string(i), "x");
  // Both pairings are synced before the view exists, so its columns are measured for the shorter
  // in-sync text.
  app::testing::runTask(container->notifier(app::syncControllerProvider(p.id)).syncNow());
  app::testing::runTask(container->notifier(app::syncControllerProvider("docs")).syncNow());
  const l10n::AppLocalizationsDe de;
  show({1100, 720}, Brightness::light, &de);
  ASSERT_EQ(statusText("photos"), qs(de.inSyncStatus()));
  ASSERT_EQ(statusText("docs"), qs(de.inSyncStatus()));
  // Pointers and the rebuild count are kept to show later that the same widgets were laid out
  // again and not replaced.
  QWidget* photos = row("photos");
  QWidget* docs = row("docs");
  const int rebuilds = view->rebuildCount();
  for (int i = 0; i < 12; ++i) fs::remove(fs::path(p.localPath) / ("f" + std::to_string(i)));
  // Runs through the controller and not the view's action, so no sheet asks about the deletions
  // and the pairing just stays held.
  app::testing::runTask(container->notifier(app::syncControllerProvider(p.id)).syncNow());
  const QString held = qs(de.needsAttentionStatus());
  const auto label = [&](const char* id) { return row(id)->findChild<TextBlock*>("pairingStatus"); };
  // Text and width are awaited together, because the new text can be set before the columns have
  // been measured again.
  TW_WAIT(statusText("photos") == held &&
          label("photos")->width() >= std::ceil(naturalWidth(held, label("photos")->currentStyle())));
  EXPECT_EQ(label("photos")->height(), label("photos")->heightForWidth(label("photos")->width()));
  // At the width it was given, the text needs the height of a single line, so it does not wrap.
  EXPECT_EQ(measureText(held, label("photos")->currentStyle(), label("photos")->width()).height(),
            std::ceil(label("photos")->currentStyle().lineBox()));
  EXPECT_EQ(view->rebuildCount(), rebuilds);
  EXPECT_EQ(row("photos"), photos);
  EXPECT_EQ(row("docs"), docs);
  // The other row moved with the columns.
  EXPECT_EQ(label("docs")->width(), label("photos")->width());
  QApplication::processEvents();
  const QImage relaid = view->grab().toImage();
  view->refresh();
  QApplication::processEvents();
  EXPECT_EQ(view->rebuildCount(), rebuilds + 1);
  // Compared pixel by pixel: a table laid out again must not differ at all from one built from
  // nothing.
  EXPECT_EQ(view->grab().toImage(), relaid);
}

// A run redraws its own row: the other rows stay the widgets they were, and
// the table is not built again for the open-conflict counts the run
// publishes (unchanged ones, or new ones of one pairing). gamma never ran,
// so its status is the widest the table was measured for.
TEST_F(PairingsViewTest, ARunRedrawsItsOwnRowAndNotTheTable) {
  for (const char* id : {"alpha", "beta", "gamma"}) writeFile(addPairing(id).localPath, "a.txt", id);
  // gamma is left out, so its text stays "Never synced".
  for (const char* id : {"alpha", "beta"})
    ASSERT_TRUE(app::testing::runTask(container->notifier(app::syncControllerProvider(id)).syncNow()));
  // A second file gives beta something to upload; a run with nothing new would never reach the
  // closed uploads.
  writeFile(dir.path() / "local" / "beta", "b.txt", "b");
  show();
  QWidget* alpha = row("alpha");
  QWidget* gamma = row("gamma");
  ASSERT_NE(alpha, nullptr);
  const int rebuilds = view->rebuildCount();
  uploadsOpen->store(false);
  // Not awaited yet, because it is held; the task is kept and handed to runTask once the uploads
  // are open.
  auto run = container->notifier(app::syncControllerProvider("beta")).syncNow();
  TW_WAIT_EQ(statusText("beta"), QString("Syncing"));
  releaseUploads();
  EXPECT_TRUE(app::testing::runTask(std::move(run)));
  TW_WAIT_EQ(statusText("beta"), QString("In sync"));
  // One more turn, so that a rebuild queued at the end of the run would be counted.
  QApplication::processEvents();
  EXPECT_EQ(view->rebuildCount(), rebuilds);
  EXPECT_EQ(row("alpha"), alpha);
  EXPECT_EQ(row("gamma"), gamma);
  EXPECT_EQ(statusText("gamma"), "Never synced");

  // New counts of one pairing redraw its row.
  const l10n::AppLocalizationsEn en;
  container->notifier(app::conflictsProvider).set({{"gamma", 2}});
  TW_WAIT_EQ(statusText("gamma"), qs(en.conflictsToReview(2)));
  // Taken again after the first count has arrived, so the checks below judge only the step from 2
  // to 3.
  alpha = row("alpha");
  const int after = view->rebuildCount();
  container->notifier(app::conflictsProvider).set({{"gamma", 3}});
  TW_WAIT_EQ(statusText("gamma"), qs(en.conflictsToReview(3)));
  QApplication::processEvents();
  EXPECT_EQ(view->rebuildCount(), after);
  EXPECT_EQ(row("alpha"), alpha);
  // Counts set for gamma alone must leave beta's status as it was.
  EXPECT_EQ(statusText("beta"), QString("In sync"));
}

// A long table makes only the rows near the view. A row scrolled to later
// shows what its pairing is at then (a run and new conflict counts that came
// while it was not made) in the columns the rest of the table has, and no
// table is built again for it.
TEST_F(PairingsViewTest, ALongTableMakesItsRowsAsTheyComeIntoView) {
  const std::vector<std::string> ids = addPairings(60);
  for (const auto& id : ids) writeFile(dir.path() / "local" / id, "a.txt", id);
  show();
  const std::string first = ids.front();
  const std::string last = ids.back();
  const std::string nearLast = ids[ids.size() - 2];
  ASSERT_NE(row(first), nullptr);
  EXPECT_EQ(row(last), nullptr) << "a row far out of view is not made";
  const int rebuilds = view->rebuildCount();
  // Runs the last pairing while it has no row, so there is no widget to update and the result must
  // be picked up when the row is made.
  ASSERT_TRUE(app::testing::runTask(container->notifier(app::syncControllerProvider(last)).syncNow()));
  container->notifier(app::conflictsProvider).set({{nearLast, 2}});
  QApplication::processEvents();

  auto* list = view->findChild<QScrollArea*>("pairingsList");
  ASSERT_NE(list, nullptr);
  // Only scrolling makes the row; the wait below gives it the turns it needs.
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
  TW_WAIT(row(last) != nullptr && row(nearLast) != nullptr);
  const l10n::AppLocalizationsEn en;
  EXPECT_EQ(statusText(last), qs(en.inSyncStatus()));
  EXPECT_EQ(statusText(nearLast), qs(en.conflictsToReview(2)));
  // The accessible name is built from the current status too, here "p59. In sync".
  EXPECT_EQ(row(last)->accessibleName(), QString::fromStdString(last) + ". " + qs(en.inSyncStatus()));
  const auto label = [&](const std::string& id) { return row(id)->findChild<TextBlock*>("pairingStatus"); };
  // Back at the top, a row made at the start and one made late are compared; the late one stays in
  // existence after it has left the view.
  list->verticalScrollBar()->setValue(0);
  QApplication::processEvents();
  EXPECT_EQ(label(last)->width(), label(first)->width());
  EXPECT_EQ(label(last)->x(), label(first)->x());
  EXPECT_EQ(view->rebuildCount(), rebuilds);
}

// The keyboard goes down a long table row by row, rows made on the way
// included, and the view follows the focus.
TEST_F(PairingsViewTest, TabGoesDownALongTableInOrder) {
  const std::vector<std::string> ids = addPairings(60);
  show();
  // Key presses are sent to the focused widget, and there is none unless the window is active.
  window->activateWindow();
  QWidget* first = row(ids.front());
  ASSERT_NE(first, nullptr);
  // The focus arrives as if by the keyboard, on the first row, where the walk starts.
  first->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  EXPECT_EQ(walkRows(Qt::Key_Tab, Qt::NoModifier, ids.size()), ids);
  auto* list = view->findChild<QScrollArea*>("pairingsList");
  QWidget* last = row(ids.back());
  ASSERT_NE(last, nullptr);
  // The row's rectangle is mapped into the viewport; it is enough that a part of it can be seen.
  EXPECT_TRUE(list->viewport()->rect().intersects(QRect(last->mapTo(list->viewport(), QPoint(0, 0)), last->size())));
}

// Rows made out of order (the list scrolled to its end first, the middle
// made on the way back) still take the keyboard in the table's order.
TEST_F(PairingsViewTest, BacktabGoesUpALongTableScrolledToItsEnd) {
  const std::vector<std::string> ids = addPairings(60);
  show();
  window->activateWindow();
  auto* list = view->findChild<QScrollArea*>("pairingsList");
  // Jumping to the end makes the last rows before those in the middle, so the order of creation
  // differs from the table's order.
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
  TW_WAIT(row(ids.back()) != nullptr);
  row(ids.back())->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  // Upwards the expected ids are the same list reversed, all 60, including rows made during the
  // walk.
  EXPECT_EQ(walkRows(Qt::Key_Backtab, Qt::ShiftModifier, ids.size()),
            std::vector<std::string>(ids.rbegin(), ids.rend()));
}

TEST_F(PairingsViewTest, ActionsShowNoGuardSheetWhereTheyMustNot) {
  auto p = addPairing("photos");
  for (int i = 0; i < 20; ++i) writeFile(p.localPath, "f" + std::to_string(i), "x");
  show();
  auto actions = container->read(homeSyncActionsProvider);
  // Waits for the whole action, so the twenty files are at the remote before twelve are removed
  // locally.
  app::testing::runTask(actions->runNow(view.get(), p));
  // The row redraws its status on the turn after the run is reported.
  TW_WAIT_EQ(statusText("photos"), QString("In sync"));
  for (int i = 0; i < 12; ++i) fs::remove(fs::path(p.localPath) / ("f" + std::to_string(i)));

  // A confirmed preview whose run trips the guard asks nothing more.
  tapRowAction("photos", "previewNamed");
  TW_WAIT(sheet() != nullptr);
  tap("runSyncAction");
  TW_WAIT_EQ(statusText("photos"), QString("Needs attention"));
  TW_WAIT(sheet() == nullptr);
  // Waits until no run is left, so that a sheet opened late would be there for the check below.
  app::testing::runTask(container->read(app::syncCoordinatorProvider)->whenIdle());
  EXPECT_EQ(sheet(), nullptr);

  // A run whose screen went away before it finished shows no sheet.
  auto done = std::make_shared<bool>(false);
  // The lambda captures nothing and takes its values as parameters. A coroutine copies its
  // parameters into its frame, while captures would live in the temporary lambda, which is gone at
  // the first suspension. `done` is shared for the same reason.
  launch([](std::shared_ptr<HomeSyncActions> a, QWidget* w, data::Pairing pairing,
            std::shared_ptr<bool> d) -> QCoro::Task<> {
    co_await a->runNow(w, pairing);
    *d = true;
  }(actions, view.get(), p, done));
  // Hidden right after the launch, so the action finds its screen gone when the run has ended.
  view->hide();
  TW_WAIT(*done);
  EXPECT_EQ(sheet(), nullptr);
  // Only the sheet is left out; the held result is still recorded and nothing was deleted.
  EXPECT_TRUE(std::holds_alternative<app::StatusAttention>(status("photos")));
  EXPECT_EQ(remoteFiles(p), 20u);

  // A paused pairing is refused: nothing runs, nothing is shown.
  container->notifier(app::pairingsProvider).pause("photos");
  const auto before = rows("activity", "photos");
  // The pairing is read from the container again, since `p` is a copy from before the pause and
  // still counts as active.
  app::testing::runTask(actions->runNow(view.get(), container->read(app::pairingsProvider).front()));
  EXPECT_EQ(rows("activity", "photos"), before);
  EXPECT_EQ(sheet(), nullptr);
}

TEST_F(PairingsViewTest, PausedRowOffersResumeAndPreviewButNoRun) {
  addPairing("a");
  auto b = addPairing("b");
  addPairing("c");
  container->notifier(app::pairingsProvider).pause("b");
  show();
  QWidget* r = row("b");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(statusText("b"), "Paused");
  // The buttons of a wide row are reached through a hover, as in tapRowAction.
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(r, &enter);
  // The run button keeps its place in a paused row but cannot be tapped.
  EXPECT_FALSE(r->findChild<Tappable*>("syncNamedNow")->tappable());
  // Pause and resume take turns: a paused row has only the second.
  EXPECT_EQ(r->findChild<Tappable*>("pauseNamed"), nullptr);
  EXPECT_TRUE(r->findChild<Tappable*>("previewNamed")->tappable());
  EXPECT_EQ(r->findChild<Tappable*>("resumeNamed")->toolTip(), "Resume b");
  QTest::mouseClick(r->findChild<Tappable*>("resumeNamed"), Qt::LeftButton);
  // b was added second and a pause does not move it, so it sits at index 1. The state has changed
  // as soon as the click returns, while the row's text follows on a later turn.
  EXPECT_FALSE(container->read(app::pairingsProvider)[1].paused);
  TW_WAIT_EQ(statusText("b"), QString("Never synced"));
  (void)b;
}

TEST_F(PairingsViewTest, DeletingAPairingRemovesItsRecordsAndCancelKeepsThem) {
  auto p = addPairing("photos");
  writeFile(p.localPath, "a.txt", "alpha");
  show();
  tapRowAction("photos", "syncNamedNow");
  TW_WAIT_EQ(statusText("photos"), QString("In sync"));
  // Written straight into the database, so that the conflicts table has a row to lose as well.
  db->insertConflict("photos", {.relPath = "a.txt", .conflictRelPath = "a (conflict).txt", .device = "pc"}, 1);
  // Checked before the deletion; without rows to begin with, the zeros at the end would prove
  // nothing.
  ASSERT_GT(rows("filter_rules", "photos"), 0);
  // One synced file, one row in the index.
  ASSERT_EQ(indexRows("photos"), 1);

  // Cancel, and a tap on the scrim, keep everything.
  for (int way = 0; way < 2; ++way) {
    // Set once deletePairing has returned, in whichever way the sheet was answered. As with the
    // hidden screen above, the coroutine gets everything as parameters and not as captures.
    auto done = std::make_shared<bool>(false);
    launch([](QWidget* w, app::Container& c, data::Pairing pairing, std::shared_ptr<bool> d) -> QCoro::Task<> {
      co_await deletePairing(w, c, pairing);
      *d = true;
    }(view.get(), *container, p, done));
    TW_WAIT(sheet() != nullptr);
    if (way == 0)
      tap("cancelAction");
    else
      QTest::mouseClick(sheet(), Qt::LeftButton, {}, QPoint(10, 10));
    // The sheet's answer is handled on a later turn, so the checks wait for the coroutine to end.
    TW_WAIT(*done);
    EXPECT_EQ(container->read(app::pairingsProvider).size(), 1u);
    EXPECT_EQ(rows("activity", "photos"), 1);
  }

  // Not awaited here, because it ends only after the sheet has been answered below.
  launch(deletePairing(view.get(), *container, p));
  TW_WAIT(sheet() != nullptr);
  tap("confirmDeleteAction");
  // The list empties once the deletion has gone through, and the records are counted only after
  // that.
  TW_WAIT(container->read(app::pairingsProvider).empty());
  for (const char* table : {"activity", "conflicts", "filter_rules"}) EXPECT_EQ(rows(table, "photos"), 0) << table;
  // The index lives in another file, so it has to be cleaned separately from the tables above.
  EXPECT_EQ(indexRows("photos"), 0);
  // The last pairing is gone, so the view must change to its empty state by itself, without a
  // refresh.
  TW_WAIT(view->findChild<QWidget*>("noPairings") != nullptr);
}

TEST_F(PairingsViewTest, Screenshots) {
  // The three pairings cover different rows: this one is synced and has a long route, the second
  // has an interval and a conflict, the third has a long name, no prefix and a pause.
  auto a = addPairing("Photos", "Home NAS", [](data::Pairing& p) { p.remotePrefix = "c26-1f4e/photos/2024"; });
  auto b = addPairing("Documents", "Work bucket", [](data::Pairing& p) {
    p.scheduleKind = data::ScheduleKind::interval;
    p.intervalMinutes = 15;
    p.remotePrefix = "docs";
  });
  auto c = addPairing("Music archive with a rather long name", "Backup", [](data::Pairing& p) {
    p.direction = "twoWay";
    p.remotePrefix = "";
  });
  writeFile(a.localPath, "a.txt", "alpha");
  app::testing::runTask(container->notifier(app::syncControllerProvider(a.id)).syncNow());
  container->notifier(app::pairingsProvider).pause(c.id);
  db->insertConflict(b.id, {.relPath = "x", .conflictRelPath = "y", .device = "pc"}, 1);
  // The conflict went into the database behind the notifier's back, so its counts have to be read
  // again for the view to show it.
  container->notifier(app::conflictsProvider).reload();
  // Two brightnesses and three sizes make six pictures for each language.
  for (auto br : {Brightness::light, Brightness::dark})
    for (QSize size : {QSize(390, 800), QSize(1100, 640), QSize(860, 640)})
      for (const l10n::AppLocalizations* l : testing::shotLanguages()) {
        show(size, br, l);
        QApplication::processEvents();
        // Widths from 640 get the table, whose row buttons appear on hover; the pictures show them
        // on the second row.
        if (size.width() >= 640) {
          QEvent enter(QEvent::Enter);
          QApplication::sendEvent(row(b.id), &enter);
        }
        // The two wide sizes would share a name without their width: they become desktop-1100 and
        // desktop-860, while the narrow one is just compact.
        testing::saveShot(window.get(), "pairings_view",
                          QString("pairings-%1-%2-%3")
                              .arg(testing::brightnessName(br))
                              .arg(size.width() < 640 ? "compact" : QString("desktop-%1").arg(size.width()))
                              .arg(qs(l->localeCode())));
      }
}

}  // namespace
}  // namespace tw::ui
