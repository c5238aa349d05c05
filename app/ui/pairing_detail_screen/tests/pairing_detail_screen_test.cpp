// The pairing page on a real database and real runs: its facts and status in
// each state, its own actions, the run history for every run status, and
// pictures of every state in both themes and layouts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QTest>

#include "app/state/accounts_notifier.h"
#include "app/state/pairings_notifier.h"
#include "app/state/startup_values.h"
#include "app/services/sync_controller/sync_controller.h"
#include "app/ui/design_kit/actions.h"
#include "app/ui/design_kit/navigation.h"
#include "app/ui/native_sheet/native_sheet.h"
#include "app/ui/run_formats/run_formats.h"
#include "app/ui/pairing_detail_screen/run_history.h"
#include "app/ui/pairing_detail_screen/tests/detail_fixture.h"
#include "app/ui/tests/support/ui_test_support.h"
#include "app/ui/theme/localizations_scope.h"
#include "engine/tests/support/folder_provider.h"

namespace tw::ui {
namespace {

namespace fs = std::filesystem;
using app::testing::runTask;
using engine::testing::writeFile;

// The two window sizes the tests open the page at. The expectations depend on them: in bulk mode
// the smaller one shows no facts and no sync button, and its run rows put the time last instead of
// first.
const QSize kDesktop{1100, 720};
const QSize kCompact{390, 844};

// The tests act on the page as a user would, by object name and tap, and read results back from
// accessible names, the database and the notifiers. A change of an object name or of the "label:
// value" form of an accessible name therefore breaks these helpers first.
struct PairingPage : testing::DetailFixture {
  app::SyncController& controller(const std::string& id) {
    return container->notifier(app::syncControllerProvider(id));
  }
  QString cellValue(const QString& key) {
    auto* cell = find(key);
    if (!cell) return "<none>";
    const QString name = cell->accessibleName();
    return name.mid(name.indexOf(": ") + 2);
  }
  // The header's texts and the accessible names of its lines.
  QStringList headerTexts() {
    // The header has to be on the page, since the result of find is used without a check. Lines
    // that carry their text in the accessible name are missed by textsOf alone, hence the second
    // pass over the children.
    QStringList out = textsOf(find("detail-header"));
    for (auto* w : find("detail-header")->findChildren<QWidget*>())
      if (!w->accessibleName().isEmpty()) out << w->accessibleName();
    return out;
  }
  bool syncEnabled() {
    // A button that is missing counts as not enabled, so a false answer does not tell the two
    // apart.
    auto* sync = find<Tappable>("detail-sync");
    return sync && sync->tappable();
  }
  // Joins the texts of a row with " | ", so the tests can pick columns with section(" | ", n).
  // Rows come in the order in which findChildren meets them, which the history test relies on as
  // newest first.
  QStringList runRows() {
    QStringList out;
    for (auto* row : page->findChildren<QWidget*>("run-row")) out << textsOf(row).join(" | ");
    return out;
  }
  // Returns void because ASSERT_TRUE needs that; when it fails, it leaves this helper but not the
  // calling test. The menu may not exist right after the tap, so it is awaited before its entry is
  // looked up by object name.
  void chooseFromMenu(const QString& value) {
    tap(find("detail-menu"));
    ASSERT_TRUE(waitFor([&] { return page->findChild<QMenu*>("pairingMenu") != nullptr; }));
    tap(page->findChild<QMenu*>("pairingMenu")->findChild<QWidget*>(value));
  }
};

TEST_F(PairingPage, FactsAndStatusFollowThePairing) {
  auto p = addPairing("p1", "push");
  open(p, kDesktop);
  EXPECT_EQ(cellValue("detail-status"), "Never synced");
  EXPECT_EQ(cellValue("detail-direction"), "Push");
  EXPECT_EQ(cellValue("detail-concurrency"), "1");
  EXPECT_TRUE(headerTexts().contains(QString::fromStdString(p.localPath) + " → Home NAS/backup/p1"));
  EXPECT_TRUE(textsOf(page).contains("No activity yet."));
  EXPECT_TRUE(syncEnabled());

  // While a run is under way: its progress, and no second run from here.
  writeFile(p.localPath, "a.txt", "alpha");
  // The gate stops the run inside its single upload. That upload has begun but not finished, so
  // the progress has to read 0 of 1 and not 1 of 1. The hook shares ownership of the gate, which
  // keeps it valid for as long as the hook is held.
  auto gate = std::make_shared<testing::Gate>();
  runHook = [gate](const std::string& op, const std::string&) {
    if (op != "upload") return;
    gate->reached = true;
    gate->opened.wait();
  };
  auto run = controller(p.id).syncNow();
  ASSERT_TRUE(waitFor([&] { return gate->reached.load(); }));
  settle();
  EXPECT_EQ(cellValue("detail-status"), "Syncing 0 of 1");
  EXPECT_FALSE(syncEnabled());
  // Pausing stays possible during a run, while starting a second one does not.
  EXPECT_TRUE(find<Tappable>("detail-pause")->tappable());
  // The release has to come before runTask: the run cannot finish while its upload waits at the
  // gate.
  gate->release();
  EXPECT_TRUE(runTask(std::move(run)));
  settle();
  EXPECT_EQ(cellValue("detail-status"), "Completed");

  // Paused: the status and the schedule say so, the action resumes.
  tap(find("detail-pause"));
  EXPECT_TRUE(container->read(app::pairingsProvider).front().paused);
  EXPECT_EQ(cellValue("detail-status"), "Paused");
  EXPECT_EQ(cellValue("detail-schedule"), "Paused");
  EXPECT_EQ(find("detail-pause")->accessibleName(), "Resume syncing");
  EXPECT_FALSE(syncEnabled());
  tap(find("detail-pause"));
  EXPECT_FALSE(container->read(app::pairingsProvider).front().paused);
  EXPECT_TRUE(syncEnabled());
  tap(find("detail-sync"));
  // The page hands the tap to a callback that the fixture records. The earlier run was started
  // through the controller and left no entry, so exactly one is expected.
  EXPECT_EQ(calls, std::vector<std::string>{"run p1"});

  // The account gone: the subtitle ends with the fallback.
  runTask(container->notifier(app::pairingsProvider).remove(p.id));
  // The pairing is added again under the same id, now with an account that is not in the list. It
  // was removed first so that the list does not hold two pairings with one id.
  p.accountId = "acc-gone";
  container->notifier(app::pairingsProvider).add(p);
  settle();
  EXPECT_TRUE(headerTexts().contains(QString::fromStdString(p.localPath) + " → the remote"));
}

TEST_F(PairingPage, OneConflictIsACardAndTwoAreBulkMode) {
  auto p = addPairing("p1");
  makeConflicts(p, {"a.txt"});
  open(p, kDesktop);
  EXPECT_NE(find("single-conflict"), nullptr);
  EXPECT_EQ(cellValue("detail-concurrency"), "1");
  EXPECT_TRUE(syncEnabled());
  EXPECT_EQ(cellValue("detail-status"), "Completed");

  // The second conflict joins the first on the same pairing while the page is open, so this checks
  // the switch at two conflicts as well as the two layouts.
  makeConflicts(p, {"b.txt"});
  settle();
  EXPECT_EQ(find("single-conflict"), nullptr);
  EXPECT_NE(find("bulk-review"), nullptr);
  EXPECT_EQ(cellValue("detail-status"), "Needs attention");
  EXPECT_EQ(cellValue("detail-schedule"), "Paused until resolved");
  EXPECT_EQ(cellValue("detail-conflicts"), "2 open");
  EXPECT_EQ(find("detail-concurrency"), nullptr);
  EXPECT_FALSE(syncEnabled());
  // Paused in bulk mode: the pause comes first.
  container->notifier(app::pairingsProvider).pause(p.id);
  settle();
  // With both reasons present, the status names the pause but the schedule still names the
  // conflicts, because resuming alone would not start the syncing again.
  EXPECT_EQ(cellValue("detail-status"), "Paused");
  EXPECT_EQ(cellValue("detail-schedule"), "Paused until resolved");

  // The compact bulk layout has no facts and no footer.
  open(p, kCompact);
  EXPECT_NE(find("bulk-review"), nullptr);
  EXPECT_EQ(find("detail-status"), nullptr);
  EXPECT_EQ(find("detail-sync"), nullptr);
  EXPECT_TRUE(textsOf(page).contains("2 CONFLICTS OPEN · SYNCING PAUSED"));
}

TEST_F(PairingPage, TheChooserStoresTheChosenValueAlsoTheCurrentOne) {
  auto p = addPairing("p1");
  open(p, kCompact);
  int published = 0;
  // Counts the changes the pairing list publishes. With the page as context object, the connection
  // ends when the page is destroyed.
  QObject::connect(&container->notifier(app::pairingsProvider), &app::ChangeNotifier::changed, page,
                   [&] { ++published; });
  struct Case {
    int cell;  // -1: cancel
    int64_t stored;
    int changes;
  };
  // Cell 3 holds the value 8 and cell 0 the value 1. The second case picks 8 while 8 is already
  // stored and still expects one change; cancelling expects none and leaves the 8 of the case
  // before it. The cases build on one another, so their order matters.
  for (const Case& c : {Case{3, 8, 1}, Case{3, 8, 1}, Case{-1, 8, 0}, Case{0, 1, 1}}) {
    published = 0;
    tap(find("detail-concurrency"));
    ASSERT_TRUE(waitFor([&] { return find("concurrency-grid") != nullptr; }));
    if (c.cell < 0)
      tap(find("cancel"));
    else
      tap(find<SegmentedGridBase>("concurrency-grid")->cells().at(c.cell));
    // The sheet has to be gone before the next round, or the search for the grid could find the
    // one that is closing.
    ASSERT_TRUE(waitFor([&] { return find("nativeSheet") == nullptr; }));
    settle();
    EXPECT_EQ(container->read(app::pairingsProvider).front().concurrency, c.stored);
    EXPECT_EQ(published, c.changes);
  }
  EXPECT_EQ(cellValue("detail-concurrency"), "1");
}

TEST_F(PairingPage, TheMenuPreviewsEditsAndDeletes) {
  auto p = addPairing("p1");
  open(p, kDesktop);
  chooseFromMenu("preview");
  chooseFromMenu("edit");
  tap(find("detail-filters"));
  // Preview, edit and filters are handed out through callbacks and leave the page open. Deleting,
  // below, is carried out by the page itself: it empties the list and then asks to be popped once.
  EXPECT_EQ(calls, (std::vector<std::string>{"preview p1", "edit p1", "filters p1"}));
  EXPECT_EQ(pops, 0);
  chooseFromMenu("delete");
  ASSERT_TRUE(waitFor([&] { return pops == 1; }));
  EXPECT_TRUE(container->read(app::pairingsProvider).empty());
  // The page shows the pairing it was opened with.
  settle();
  EXPECT_EQ(cellValue("detail-direction"), "Two way");
}

TEST_F(PairingPage, RunHistoryShowsEveryRunStatus) {
  auto p = addPairing("p1", "push");
  // Twenty files make the base for the last run, in which 12 of them are deleted. The four runs
  // build on each other: each starts from the folder state the previous one left.
  for (int i = 0; i < 20; ++i) writeFile(p.localPath, "f" + std::to_string(i), "x");
  ASSERT_TRUE(sync(p.id));  // ok: 20 uploads
  writeFile(p.localPath, "bad.txt", "b");
  // Just this one upload fails. The 20 files are already on the remote, so the run ends as partial
  // with 0 transferred and the exception's text as its note.
  runHook = [](const std::string& op, const std::string& relPath) {
    if (op == "upload" && relPath == "bad.txt") throw std::runtime_error("disk full");
  };
  ASSERT_TRUE(sync(p.id));  // partial
  // An error in the listing stops the run before any file is handled, which makes it failed rather
  // than partial.
  runHook = [](const std::string& op, const std::string&) {
    if (op == "list") throw std::runtime_error("SocketException: Connection refused");
  };
  ASSERT_TRUE(sync(p.id));  // failed
  runHook = nullptr;
  // The file that could not be uploaded goes first, so that the last run has nothing to transfer
  // and its plan holds just the 12 deletions.
  fs::remove(fs::path(p.localPath) / "bad.txt");
  for (int i = 0; i < 12; ++i) fs::remove(fs::path(p.localPath) / ("f" + std::to_string(i)));
  ASSERT_TRUE(sync(p.id));  // attention
  // The reports come newest first: index 0 is the held run and index 3 the first upload.
  auto reports = db->listReports(p.id);
  ASSERT_EQ(reports.size(), 4u);

  const auto l = l10n::lookupAppLocalizations({"en"});
  using pairing_detail::runDetail;
  open(p, kDesktop);
  const QStringList rows = runRows();
  ASSERT_EQ(rows.size(), 4);
  // The held run's report counts the plan's deletions; the remote still
  // holds every file.
  EXPECT_EQ(reports[0].status, engine::SyncStatus::attention);
  EXPECT_EQ(reports[0].filesDeleted, 12);
  EXPECT_EQ(engine::testing::treeOf(remoteOf(p)).size(), 20u);
  // The text of the failed run is taken from runDetail itself, with section(" · ", 2) skipping the
  // two counts before it. The comparison with the localized error further down keeps this from
  // being a check of the function against itself.
  const QStringList expected = {"Needs attention | 12 deletions waiting for approval",
                                "Failed | 0 transferred · 0 deleted · " + runDetail(reports[1], l).section(" · ", 2),
                                "Partial | 0 transferred · 0 deleted · disk full",
                                "Completed | 20 transferred · 0 deleted"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // Column 0 is the start time, and columns 1 and 2 are the status word and the detail.
    EXPECT_EQ(rows[i].section(" | ", 0, 0), ui::stamp(reports[static_cast<size_t>(i)].startedAtMs));
    EXPECT_EQ(rows[i].section(" | ", 1, 2), expected[i]);
  }
  // The failure shows through the localized error texts: an unreachable remote.
  EXPECT_EQ(runDetail(reports[1], l).section(" · ", 2), QString::fromStdString(std::string(l.remoteUnreachableError())))
      << runDetail(reports[1], l).toStdString();

  // Compact rows: the status word only for runs that were not ok.
  open(p, kCompact);
  const QStringList compact = runRows();
  ASSERT_EQ(compact.size(), 4);
  EXPECT_TRUE(compact[0].startsWith("Needs attention | 12 deletions waiting for approval | "));
  EXPECT_TRUE(compact[3].startsWith("20 transferred · 0 deleted | "));
  // An ok run has no status word here, so its columns are the detail and the time, and everything
  // from column 1 on is the time alone.
  EXPECT_EQ(compact[3].section(" | ", 1), ui::hhmm(reports[3].startedAtMs));

  // In German, in both layouts: the deletions wait, the others were done.
  for (QSize size : {kDesktop, kCompact}) {
    open(p, size);
    // The language is installed after open has already drawn the page in another one, so the page
    // has to be redrawn before its texts are read.
    installLocalizations(window.get(), l10n::lookupAppLocalizations({"de"}));
    page->redraw();
    settle();
    const QStringList de = runRows();
    ASSERT_EQ(de.size(), 4);
    // The desktop row starts with the time, which moves the status word to column 1; in the
    // compact row it is column 0.
    const int from = size == kDesktop ? 1 : 0;
    EXPECT_EQ(de[0].section(" | ", from, from + 1), "Erfordert Aufmerksamkeit | 12 Löschungen warten auf Freigabe");
    EXPECT_TRUE(de[3].contains("20 übertragen · 0 gelöscht")) << de[3].toStdString();
  }
}

TEST_F(PairingPage, TheCollapsedRunsOfTheBulkReviewOpenAndClose) {
  auto p = addPairing("p1");
  makeConflicts(p, {"a.txt", "b.txt"});
  open(p, kDesktop);
  EXPECT_TRUE(textsOf(find("recent-runs-toggle")).contains("2 in the last 3 days") ||
              textsOf(find("recent-runs-toggle")).size() == 2);
  // findChildren also finds hidden widgets, so an empty list means that the closed section has no
  // rows on the page, not that they are merely invisible.
  EXPECT_TRUE(runRows().isEmpty());
  tap(find("recent-runs-toggle"));
  EXPECT_EQ(runRows().size(), 2);
  tap(find("recent-runs-toggle"));
  EXPECT_TRUE(runRows().isEmpty());
}

TEST(RunTexts, NotesAndFormats) {
  const auto l = l10n::lookupAppLocalizations({"en"});
  using pairing_detail::localizedNote;
  EXPECT_EQ(localizedNote("resolved 3 conflicts", l), QString::fromStdString(l.resolvedConflictsNote(3)));
  EXPECT_EQ(localizedNote("resolved 1 conflicts", l), QString::fromStdString(l.resolvedConflictsNote(1)));
  // The stored note has to match in full. A capital letter or a trailing dot makes it an unknown
  // text, which is shown unchanged.
  EXPECT_EQ(localizedNote("Resolved 3 conflicts", l), "Resolved 3 conflicts");
  EXPECT_EQ(localizedNote("resolved 3 conflicts.", l), "resolved 3 conflicts.");
  // A file left out for its name, in every language, with its path as stored.
  const std::string path = "notes/a\\b: 1.txt";
  // The path itself contains a backslash and ": ", so a note that was split at the wrong place
  // would lose part of it.
  const std::string stored = std::string(engine::kBackslashNameNote) + path;
  for (const auto& locale : l10n::AppLocalizations::supportedLocales()) {
    SCOPED_TRACE(locale.languageCode);
    const auto catalogue = l10n::lookupAppLocalizations(locale);
    const QString shown = localizedNote(stored, catalogue);
    EXPECT_EQ(shown, QString::fromStdString(catalogue.backslashNameNote(path)));
    EXPECT_TRUE(shown.contains(QString::fromStdString(path))) << shown.toStdString();
    // A catalogue that still carries the English sentence fails here.
    if (locale.languageCode != "en") {
      EXPECT_NE(shown, localizedNote(stored, l));
    }
  }
  engine::SyncReport resolution;
  resolution.notes = {"resolved 3 conflicts"};
  EXPECT_EQ(pairing_detail::runDetail(resolution, l), "0 transferred · 0 deleted · resolved 3 conflicts");
  // Zero gives an empty text, while 40 ms is a duration and rounds to "0.0 s".
  EXPECT_EQ(ui::durationText(0), "");
  EXPECT_EQ(ui::durationText(1250), "1.3 s");
  EXPECT_EQ(ui::durationText(12300), "12.3 s");
  EXPECT_EQ(ui::durationText(40), "0.0 s");
  // The values sit on both sides of each unit's limit. The unit is chosen before rounding: 1048575
  // bytes are below 1 MB, so they are shown in KB and round up to "1024.0 KB". Gigabytes have two
  // decimals, the smaller units above bytes one.
  const std::pair<int64_t, const char*> sizes[] = {{0, "0 B"},
                                                   {512, "512 B"},
                                                   {1023, "1023 B"},
                                                   {1024, "1.0 KB"},
                                                   {1280, "1.3 KB"},
                                                   {1048575, "1024.0 KB"},
                                                   {1048576, "1.0 MB"},
                                                   {1073741823, "1024.0 MB"},
                                                   {1073741824, "1.00 GB"}};
  for (const auto& [n, text] : sizes) EXPECT_EQ(ui::fmtBytes(n), text) << n;
}

// Pictures of each state in every language, light and dark, compact and
// desktop; the runs table holds a run of every result status.
TEST_F(PairingPage, Screenshots) {
  auto empty = addPairing("p1", "push");
  auto runs = addPairing("p2", "push");
  for (int i = 0; i < 20; ++i) writeFile(runs.localPath, "f" + std::to_string(i), "x");
  ASSERT_TRUE(sync(runs.id));
  writeFile(runs.localPath, "bad.txt", "b");
  runHook = [](const std::string& op, const std::string& relPath) {
    if (op == "upload" && relPath == "bad.txt") throw std::runtime_error("disk full");
  };
  ASSERT_TRUE(sync(runs.id));
  runHook = [](const std::string& op, const std::string&) {
    if (op == "list") throw std::runtime_error("SocketException: Connection refused");
  };
  ASSERT_TRUE(sync(runs.id));
  runHook = nullptr;
  // Held by the delete guard: 12 of the 20 files gone here.
  for (int i = 0; i < 12; ++i) fs::remove(fs::path(runs.localPath) / ("f" + std::to_string(i)));
  ASSERT_TRUE(sync(runs.id));
  ASSERT_EQ(db->listReports(runs.id).front().status, engine::SyncStatus::attention);
  auto single = addPairing("p3");
  makeConflicts(single, {"notes/plan.md"});
  auto bulk = addPairing("p4");
  makeConflicts(bulk, {"a.txt", "docs/report.pdf", "photos/2024/beach.jpg"});
  // One of the three conflicts loses its local conflict copy, so the pictures also show a conflict
  // whose file is gone.
  fs::remove(fs::path(bulk.localPath) / db->listOpenConflicts(bulk.id)[1].conflictRelPath);

  struct Shot {
    const char* name;
    data::Pairing pairing;
  };
  const Shot shots[] = {{"empty", empty}, {"runs", runs}, {"single", single}, {"bulk", bulk}};
  for (const auto& shot : shots) {
    for (const testing::ShotCase& c : testing::shotMatrix()) {
      open(shot.pairing, c.compact ? kCompact : kDesktop, c.brightness);
      installLocalizations(window.get(), c.localizations());
      page->redraw();
      settle();
      // The choices are made but not applied, so the three conflicts are still open when the next
      // picture opens the same pairing. Choosing for the third row after the bulk choice gives a
      // mix of answers.
      if (std::string(shot.name) == "bulk") {
        tap(find("keep-all-mine"));
        const auto rows = db->listOpenConflicts(bulk.id);
        tap(find<SegmentedGridBase>(QStringLiteral("choice-%1").arg(rows[2].id))->cells().at(2));
        if (!c.compact) tap(find("recent-runs-toggle"));
      }
      testing::saveShot(window.get(), "pairing_detail", QString("%1-%2").arg(shot.name, c.suffix()));
    }
  }
  // A bulk application with a failure listed (the pictures before it
  // chose; this one shows the outcome).
  for (auto brightness : {Brightness::light, Brightness::dark}) {
    for (bool compact : {false, true}) {
      // Applying resolves conflicts for good, so each combination gets a pairing of its own: "fdl"
      // for desktop light, "fck" for compact dark.
      auto p = addPairing(std::string("f") + (compact ? "c" : "d") + (brightness == Brightness::light ? "l" : "k"));
      makeConflicts(p, {"a.txt", "b.txt", "c.txt"});
      auto rows = db->listOpenConflicts(p.id);
      // Without its conflict copy the first conflict cannot be applied as chosen, which produces
      // the failure to be listed. The rows are read beforehand, because their ids are needed after
      // the page has opened.
      fs::remove(fs::path(p.localPath) / rows[0].conflictRelPath);
      open(p, compact ? kCompact : kDesktop, brightness);
      tap(find("keep-all-mine"));
      tap(find<SegmentedGridBase>(QStringLiteral("choice-%1").arg(rows[2].id))->cells().at(0));
      tap(find("apply-choices"));
      // The outcome is complete once applying has ended; a picture taken earlier would show the
      // work in progress.
      ASSERT_TRUE(waitFor([&] { return !page->applying(); }));
      settle();
      testing::saveShot(window.get(), "pairing_detail",
                        QString("bulk-failure-%1-%2")
                            .arg(testing::layoutName(compact), testing::brightnessName(brightness)));
    }
  }
  // The chooser.
  open(empty, kDesktop);
  tap(find("detail-concurrency"));
  ASSERT_TRUE(waitFor([&] { return find("concurrency-grid") != nullptr; }));
  QTest::qWait(0);
  testing::saveShot(window.get(), "pairing_detail", "chooser-desktop-light");
  open(empty, kCompact, Brightness::dark);
  tap(find("detail-concurrency"));
  ASSERT_TRUE(waitFor([&] { return find("concurrency-grid") != nullptr; }));
  testing::saveShot(window.get(), "pairing_detail", "chooser-compact-dark");
}

}  // namespace
}  // namespace tw::ui
