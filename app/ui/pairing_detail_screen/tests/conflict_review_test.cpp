// The conflict review on real conflicts made by real two-way runs: each
// single resolution with the keep-theirs confirmation, a bulk application
// in which one conflict fails, and the page keeping resolutions and runs of
// the pairing apart.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include "app/data/secrets/secrets_store.h"
#include "app/data/tests/database_probes.h"
#include "app/services/sync_controller/sync_controller.h"
#include "app/state/sync_values.h"
#include "app/ui/design_kit/actions.h"
#include "app/ui/design_kit/navigation.h"
#include "app/ui/design_kit/table.h"
#include "app/ui/design_kit/transient_message.h"
#include "app/ui/pairing_detail_screen/tests/detail_fixture.h"
#include "app/ui/tests/support/picture_check.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/metrics.h"
#include "core/errors.h"
#include "core/sqlite.h"
#include "engine/tests/support/folder_provider.h"

namespace tw::ui {
namespace {

namespace fs = std::filesystem;
using app::ConflictResolution;
using app::testing::runTask;
using engine::testing::readFile;

// Adds to the shared fixture the lookups that the tests below repeat: the stored mark of a
// conflict, the notes of its pairing's reports, the pairing's controller, and the state of the
// choice controls and the apply button.
struct ConflictReview : testing::DetailFixture {
  // resolution name and time of a conflict row.
  std::pair<std::optional<std::string>, std::optional<int64_t>> resolutionOf(int64_t id) {
    auto mark = data::testing::conflictResolutionOf(db->connection(), id);
    EXPECT_TRUE(mark.has_value());
    // A conflict without a row fails the expectation above but still gives an empty mark, so the
    // test goes on and reports its other findings.
    return mark.value_or(data::testing::ConflictMark{});
  }
  std::vector<std::string> notesOfReports(const std::string& id) {
    std::vector<std::string> out;
    // Reports without a note are skipped. The runs that make the conflicts may leave reports as
    // well, and the tests compare this list with the resolution notes alone.
    for (const auto& r : db->listReports(id))
      if (!r.notes.empty()) out.push_back(r.notes.front());
    return out;
  }
  app::SyncController& controller(const std::string& id) {
    return container->notifier(app::syncControllerProvider(id));
  }
  // The tappable cells of a conflict's choice control.
  QList<Tappable*> choiceCells(int64_t id) {
    // The cells come in the order Mine, Theirs, Both, so the tests below use the indexes 0, 1 and
    // 2. A row that has not been made gives an empty list.
    auto* grid = find<SegmentedGridBase>(QStringLiteral("choice-%1").arg(id));
    return grid ? grid->cells() : QList<Tappable*>{};
  }
  bool applyEnabled() {
    auto* apply = find<BlockButton>("apply-choices");
    // A disabled button is one without a tap handler; a missing button counts as disabled too.
    return apply && static_cast<bool>(apply->params().onTap);
  }
};

// Runs one conflict through each resolution and compares both folders, the stored mark and the
// report. Before a choice, the file itself holds their version and the conflict copy holds ours;
// this is why keep both leaves "theirs a.txt" in the file and the copy beside it.
TEST_F(ConflictReview, EachSingleResolutionActsOnBothSidesAndIsRecorded) {
  struct Case {
    ConflictResolution resolution;
    const char* key;
    std::optional<bool> confirm;  // keep theirs asks first
    const char* name;
    std::string local, remote;  // the file's content afterwards
    bool copyKept;
  };
  const Case cases[] = {
      {ConflictResolution::keepMine, "keep-mine", std::nullopt, "keepMine", "mine, longer a.txt", "mine, longer a.txt",
       false},
      {ConflictResolution::keepTheirs, "keep-theirs", true, "keepTheirs", "theirs a.txt", "theirs a.txt", false},
      {ConflictResolution::keepBoth, "keep-both", std::nullopt, "keepBoth", "theirs a.txt", "theirs a.txt", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A pairing of its own for each case (p1, p2, p3) keeps the folders, conflicts and reports of
    // one case out of the next.
    auto p = addPairing("p" + std::to_string(++n));
    makeConflicts(p, {"a.txt"});
    auto open_ = db->listOpenConflicts(p.id);
    ASSERT_EQ(open_.size(), 1u);
    // Copied now, because the list of open conflicts is empty after the resolution while the id
    // and the copy's path are still needed.
    const auto row = open_.front();
    ASSERT_TRUE(fs::exists(fs::path(p.localPath) / row.conflictRelPath));
    open(p);
    ASSERT_NE(find("single-conflict"), nullptr);
    const QString details = find<TextBlock>("conflict-details")->text();
    EXPECT_TRUE(details.startsWith("yours (")) << details.toStdString();
    EXPECT_TRUE(details.contains(QString::fromStdString(row.conflictRelPath)));
    tap(find("" + QString(c.key)));
    // The optional says whether a confirmation is expected at all, and its value is the answer to
    // give; the two cases without one must resolve with no sheet in between.
    if (c.confirm) answerConfirmation(*c.confirm);
    ASSERT_TRUE(waitFor([&] { return db->listOpenConflicts(p.id).empty(); }));
    // The database can show the conflict as resolved before the page has finished with it, so both
    // are awaited before the widgets are looked at.
    ASSERT_TRUE(waitFor([&] { return page->resolving().empty(); }));
    settle();
    EXPECT_EQ(find("single-conflict"), nullptr);
    EXPECT_EQ(engine::testing::readFile(p.localPath, "a.txt"), c.local);
    EXPECT_EQ(engine::testing::readFile(remoteOf(p), "a.txt"), c.remote);
    // The copy has to be gone from both sides or kept on both; a copy left on one side alone would
    // come back or vanish with a later run.
    EXPECT_EQ(fs::exists(fs::path(p.localPath) / row.conflictRelPath), c.copyKept);
    EXPECT_EQ(fs::exists(remoteOf(p) / row.conflictRelPath), c.copyKept);
    auto [name, at] = resolutionOf(row.id);
    EXPECT_EQ(name, c.name);
    EXPECT_TRUE(at.has_value());
    // Exactly one note, in the singular form, which is also the form the run history translates.
    EXPECT_EQ(notesOfReports(p.id), std::vector<std::string>{"resolved 1 conflict"});
    EXPECT_TRUE(messages.empty());
  }
}

// Answers the confirmation with cancel and checks that the conflict is still open, both copies
// still exist, no report was written and the card is still shown.
TEST_F(ConflictReview, KeepTheirsAnsweredWithCancelChangesNothing) {
  auto p = addPairing("p1");
  makeConflicts(p, {"a.txt"});
  const auto row = db->listOpenConflicts(p.id).front();
  open(p);
  tap(find("keep-theirs"));
  // The sheet opens asynchronously, so its texts can be read only after its cancel button has
  // appeared.
  ASSERT_TRUE(waitFor([&] { return find("confirm-cancel") != nullptr; }));
  EXPECT_TRUE(textsOf(find("nativeSheet")).contains("Delete your conflict copy?"));
  answerConfirmation(false);
  settle();
  EXPECT_EQ(db->listOpenConflicts(p.id).size(), 1u);
  EXPECT_TRUE(fs::exists(fs::path(p.localPath) / row.conflictRelPath));
  EXPECT_TRUE(fs::exists(remoteOf(p) / row.conflictRelPath));
  EXPECT_TRUE(notesOfReports(p.id).empty());
  EXPECT_NE(find("single-conflict"), nullptr);
}

// Makes one of three chosen resolutions fail and checks that the other two are carried out, marked
// and counted. The failing one is the middle row, so a conflict after it shows that the
// application went on.
TEST_F(ConflictReview, ABulkApplicationGoesOnPastAFailingConflictAndListsIt) {
  auto p = addPairing("p1");
  makeConflicts(p, {"a.txt", "b.txt", "c.txt"});
  auto rows = db->listOpenConflicts(p.id);
  ASSERT_EQ(rows.size(), 3u);
  open(p);
  ASSERT_NE(find("bulk-review"), nullptr);
  EXPECT_EQ(find<TextBlock>("chosen-summary")->text(), "0 of 3 chosen · 3 still open");
  EXPECT_FALSE(applyEnabled());

  // Keep all mine, then keep both for c.txt; tapping b's Theirs twice leaves
  // it at no choice, then Mine again.
  tap(find("keep-all-mine"));
  EXPECT_EQ(find<TextBlock>("chosen-summary")->text(), "3 of 3 chosen · 0 still open");
  tap(choiceCells(rows[2].id).at(2));
  // The first tap on Theirs replaces Mine, the second clears it, which takes the count from 3 to
  // 2.
  tap(choiceCells(rows[1].id).at(1));
  tap(choiceCells(rows[1].id).at(1));
  EXPECT_EQ(find<TextBlock>("chosen-summary")->text(), "2 of 3 chosen · 1 still open");
  tap(choiceCells(rows[1].id).at(0));
  EXPECT_EQ(page->choices().at(rows[2].id), ConflictResolution::keepBoth);

  // b.txt's copy vanishes locally: its keep mine cannot upload it.
  fs::remove(fs::path(p.localPath) / rows[1].conflictRelPath);
  settle();
  ASSERT_TRUE(applyEnabled());
  tap(find("apply-choices"));
  ASSERT_TRUE(waitFor([&] { return !page->applying(); }));
  settle();

  EXPECT_EQ(resolutionOf(rows[0].id).first, "keepMine");
  // The failed conflict has no mark, so it stays in the list of open conflicts.
  EXPECT_EQ(resolutionOf(rows[1].id).first, std::nullopt);
  EXPECT_EQ(resolutionOf(rows[2].id).first, "keepBoth");
  EXPECT_EQ(readFile(p.localPath, "a.txt"), "mine, longer a.txt");
  EXPECT_EQ(readFile(remoteOf(p), "a.txt"), "mine, longer a.txt");
  // One report covers the whole application and counts only what succeeded: 3 chosen, 1 failed, 2
  // resolved.
  EXPECT_EQ(notesOfReports(p.id), std::vector<std::string>{"resolved 2 conflicts"});
  // One open conflict left: the single card, the failing choice kept.
  EXPECT_EQ(db->listOpenConflicts(p.id).size(), 1u);
  EXPECT_EQ(page->choices().size(), 1u);
  // The choices of the resolved rows are dropped and the failing row's stays, so the user can try
  // it again without choosing anew.
  EXPECT_EQ(page->choices().count(rows[1].id), 1u);
  EXPECT_NE(find("single-conflict"), nullptr);
  EXPECT_TRUE(messages.empty());
}

// A choice changes its own row's control in place, "Keep all mine" every
// row's; no row is made anew, and the application keeps mine on all.
TEST_F(ConflictReview, ChoicesAreDrawnInPlaceAndKeepAllMineAppliesToEveryRow) {
  // Four rows, so that a change to one can be told apart from a change to its neighbours.
  auto p = addPairing("p1");
  const std::vector<std::string> names{"a.txt", "b.txt", "c.txt", "d.txt"};
  makeConflicts(p, names);
  const auto rows = db->listOpenConflicts(p.id);
  ASSERT_EQ(rows.size(), 4u);
  open(p);
  auto grid = [&](std::size_t i) {
    return find<SegmentedGridBase>(QStringLiteral("choice-%1").arg(rows[i].id));
  };
  // Guarded pointers turn null when their widget is destroyed. A rebuilt row is therefore noticed
  // even if its replacement has the same object name.
  std::vector<QPointer<QWidget>> lines;
  for (auto* w : window->findChildren<QWidget*>("conflict-row")) lines.emplace_back(w);
  ASSERT_EQ(lines.size(), 4u);
  std::vector<QPointer<SegmentedGridBase>> grids;
  for (std::size_t i = 0; i < rows.size(); ++i) grids.emplace_back(grid(i));
  // True only while each row's first control still lives and is still the one found by name, and
  // the row around it lives as well.
  auto unchanged = [&] {
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (!grids[i] || grid(i) != grids[i].data() || !lines[i]) return false;
    return true;
  };

  tap(choiceCells(rows[2].id).at(1));  // c.txt: Theirs
  EXPECT_TRUE(unchanged());
  EXPECT_EQ(page->choices(), (std::map<int64_t, ConflictResolution>{{rows[2].id, ConflictResolution::keepTheirs}}));
  // Only the third row has a selected cell; the others must report no selection at all, not the
  // first cell.
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(grid(i)->selectedIndex(), i == 2 ? std::optional<int>(1) : std::nullopt) << i;
  EXPECT_EQ(find<TextBlock>("chosen-summary")->text(), "1 of 4 chosen · 3 still open");
  EXPECT_TRUE(applyEnabled());
  // The chosen cell again clears the choice; Both then replaces it.
  tap(choiceCells(rows[2].id).at(1));
  // With the last choice gone the map is empty, the control shows nothing selected and there is
  // nothing left to apply.
  EXPECT_TRUE(page->choices().empty());
  EXPECT_EQ(grid(2)->selectedIndex(), std::nullopt);
  EXPECT_FALSE(applyEnabled());
  // Both and then Mine on the same row: the second choice replaces the first, so the map ends with
  // a single entry.
  tap(choiceCells(rows[0].id).at(2));
  tap(choiceCells(rows[0].id).at(0));
  EXPECT_EQ(page->choices(), (std::map<int64_t, ConflictResolution>{{rows[0].id, ConflictResolution::keepMine}}));

  tap(find("keep-all-mine"));
  // The same controls as at the start, after single choices, a cleared one and the choice for all.
  EXPECT_TRUE(unchanged());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(grid(i)->selectedIndex(), 0) << i;
    EXPECT_EQ(page->choices().at(rows[i].id), ConflictResolution::keepMine);
  }
  EXPECT_EQ(find<TextBlock>("chosen-summary")->text(), "4 of 4 chosen · 0 still open");
  tap(find("apply-choices"));
  ASSERT_TRUE(waitFor([&] { return !page->applying(); }));
  settle();
  // Each conflict is checked in the database and on both sides, since a resolution that reached
  // only one of them would still show an empty review.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(resolutionOf(rows[i].id).first, "keepMine") << names[i];
    EXPECT_EQ(readFile(p.localPath, names[i]), "mine, longer " + names[i]);
    EXPECT_EQ(readFile(remoteOf(p), names[i]), "mine, longer " + names[i]);
  }
  EXPECT_EQ(notesOfReports(p.id), std::vector<std::string>{"resolved 4 conflicts"});
  EXPECT_TRUE(db->listOpenConflicts(p.id).empty());
}

// A review longer than the window makes the rows it shows; scrolled to its
// end, the last row is there, shows its versions and its choice acts on
// that conflict alone.
// The file column is measured by its widest name as shaped, whichever name
// that is: one whose kerning makes it narrower than its letters' advances,
// one in another script, or a plain long one.
TEST_F(ConflictReview, TheFileColumnIsMeasuredByItsWidestNameAsShaped) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {"kerned", {"AVAVAVAVAVAVAVAVAV To.txt", "WAVE/AVA/Tyre.txt", "a.txt", "b.txt"}},
      {"other script", {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab\xe5\x90\x8d\xe5\x89\x8d.txt",
                         "caf\xc3\xa9 r\xc3\xa9sum\xc3\xa9.txt", "a.txt"}},
      {"plain", {"notes/2024/some rather long file name.txt", "x.txt", "AVAV.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each set of names gets its own pairing, so the widest name of one case cannot widen the
    // column of the next.
    auto p = addPairing(std::string("p-") + c.name);
    makeConflicts(p, c.files);
    open(p);
    // The file checks are expected to be done when open returns; a finding that arrived later
    // could build the review again during the measurement.
    ASSERT_FALSE(page->checkingFiles());
    settle();
    // Searched for within the review, so the header of a runs table elsewhere on the page cannot
    // be taken for it.
    TableHeader* header = find("bulk-review")->findChild<TableHeader*>();
    ASSERT_NE(header, nullptr);
    QStringList names;
    for (const auto& f : c.files) names << QString::fromStdString(f);
    // The first column is the file column. Its full width must equal the measure of all names in
    // the style they are drawn with; an approximate width would not pass.
    EXPECT_EQ(header->columns().at(0).fullWidth,
              widestText(names, plainStyle(TypeSize::body, NativeColors::light().ink)));
  }
}

// Opens forty conflicts in a window too small for them, in both layouts, and follows the last one
// from not yet made to resolved. The choices are keyed by conflict id and not by widget, which is
// what lets rows be made late.
TEST_F(ConflictReview, ALongReviewMakesItsRowsAsTheyComeIntoView) {
  struct Case {
    const char* name;
    QSize size;
  };
  for (const Case& c : {Case{"desktop", {1000, 700}}, Case{"compact", {390, 800}}}) {
    SCOPED_TRACE(c.name);
    auto p = addPairing(std::string("p-") + c.name);
    std::vector<std::string> names;
    // The names run from f100.txt to f139.txt; with three digits each, their alphabetical order is
    // also their numeric order.
    for (int i = 0; i < 40; ++i) names.push_back("f" + std::to_string(100 + i) + ".txt");
    makeConflicts(p, names);
    const auto rows = db->listOpenConflicts(p.id);
    ASSERT_EQ(rows.size(), 40u);
    open(p, c.size);
    EXPECT_FALSE(page->checkingFiles());
    const auto lastKey = QStringLiteral("choice-%1").arg(rows.back().id);
    // Fewer row widgets than conflicts shows that rows are made on demand, and the last row's
    // control must not exist yet.
    EXPECT_LT(window->findChildren<QWidget*>("conflict-row").size(), 40);
    EXPECT_EQ(find(lastKey), nullptr);
    auto* area = find("bulk-review")->findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    // Scrolling to the end asks for the last rows; they are looked up only after the pending
    // events have been handled.
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    settle();
    auto* last = find<SegmentedGridBase>(lastKey);
    ASSERT_NE(last, nullptr);
    ASSERT_TRUE(last->isVisible());
    // Existing is not enough: the centre of the control has to lie within the visible part of the
    // scroll area.
    EXPECT_TRUE(area->viewport()->rect().contains(last->mapTo(area->viewport(), last->rect().center())));
    // Its versions as the file check found them.
    QWidget* row = last;
    while (row && row->objectName() != "conflict-row") row = row->parentWidget();
    ASSERT_NE(row, nullptr);
    QStringList texts;
    // A row can show its versions as text blocks or in a widget that exposes them as its
    // accessible name, so both are collected. The searched piece is the one between a size in
    // bytes and the time after it.
    for (auto* t : row->findChildren<TextBlock*>()) texts << t->text();
    for (auto* line : row->findChildren<QWidget*>("conflict-versions")) texts << line->accessibleName();
    EXPECT_TRUE(texts.join("|").contains(QStringLiteral(" B · "))) << texts.join("|").toStdString();

    tap(last->cells().at(0));
    EXPECT_EQ(page->choices(), (std::map<int64_t, ConflictResolution>{{rows.back().id, ConflictResolution::keepMine}}));
    tap(find("apply-choices"));
    ASSERT_TRUE(waitFor([&] { return !page->applying(); }));
    settle();
    EXPECT_EQ(resolutionOf(rows.back().id).first, "keepMine");
    EXPECT_EQ(resolutionOf(rows.front().id).first, std::nullopt);
    // One of forty is resolved, which leaves 39.
    EXPECT_EQ(db->listOpenConflicts(p.id).size(), 39u);
    EXPECT_EQ(readFile(p.localPath, names.back()), "mine, longer " + names.back());
    // The first conflict was not chosen, so its file still holds their version, as it did before
    // the application.
    EXPECT_EQ(readFile(p.localPath, names.front()), "theirs " + names.front());
  }
}

// Chooses Theirs for a, b and c and nothing for d, then lets the deletion of a's copy fail. Two
// are resolved, and a and d remain: one with its choice kept and one without.
TEST_F(ConflictReview, TheFailureOfABulkApplicationIsListedUnderTheConflicts) {
  auto p = addPairing("p1");
  makeConflicts(p, {"a.txt", "b.txt", "c.txt", "d.txt"});
  auto rows = db->listOpenConflicts(p.id);
  ASSERT_EQ(rows.size(), 4u);
  open(p);
  tap(find("keep-all-theirs"));
  tap(choiceCells(rows[3].id).at(1));  // d.txt: Theirs again clears it
  const std::string failing = rows[0].conflictRelPath;
  resolverHook = [failing](const std::string& op, const std::string& relPath) {
    // Only this one deletion throws. The message has two lines to show that the list takes just
    // the first.
    if (op == "delete" && relPath == failing) throw StateError("remote refused\nsecond line");
  };
  tap(find("apply-choices"));
  ASSERT_TRUE(waitFor([&] { return !page->applying(); }));
  settle();
  // The rows are compared as a whole, so the failed conflict has to be unchanged and not merely
  // still open.
  EXPECT_EQ(db->listOpenConflicts(p.id), (std::vector<data::ConflictRow>{rows[0], rows[3]}));
  EXPECT_EQ(notesOfReports(p.id), std::vector<std::string>{"resolved 2 conflicts"});
  auto* failures = find<TextBlock>("conflict-failures");
  ASSERT_NE(failures, nullptr);
  // The text block holds its line breaks as Unicode line separators, which are turned into plain
  // newlines for the comparison.
  EXPECT_EQ(failures->text().replace(QChar::LineSeparator, '\n').toStdString(),
            rows[0].relPath + ": Bad state: remote refused");
  // Of a and d only a has a choice, hence 1 of 2.
  EXPECT_EQ(find<TextBlock>("chosen-summary")->text(), "1 of 2 chosen · 1 still open");
  EXPECT_FALSE(fs::exists(fs::path(p.localPath) / rows[1].conflictRelPath));
  EXPECT_FALSE(fs::exists(remoteOf(p) / rows[2].conflictRelPath));
  // The next application starts with an empty list.
  resolverHook = nullptr;
  // Needs no new tap on a row: the kept choice of a is applied again, this time without the hook.
  // It succeeds, the failure list goes, and d alone is left for the single card.
  tap(find("apply-choices"));
  ASSERT_TRUE(waitFor([&] { return !page->applying(); }));
  settle();
  EXPECT_EQ(find("conflict-failures"), nullptr);
  EXPECT_NE(find("single-conflict"), nullptr);
}

// The counterpart with no success at all: both failures are listed in the order of the rows, both
// choices stay, and no report is written, since there is nothing to count.
TEST_F(ConflictReview, AnApplicationInWhichEveryChoiceFailsListsEachAndWritesNoReport) {
  auto p = addPairing("p1");
  makeConflicts(p, {"a.txt", "b.txt"});
  auto rows = db->listOpenConflicts(p.id);
  open(p);
  tap(find("keep-all-theirs"));
  resolverHook = [](const std::string& op, const std::string&) {
    // Throws for each deletion, whichever file it is for, so no keep-theirs choice can finish.
    if (op == "delete") throw StateError("remote refused\nsecond line");
  };
  tap(find("apply-choices"));
  ASSERT_TRUE(waitFor([&] { return !page->applying(); }));
  settle();
  auto* failures = find<TextBlock>("conflict-failures");
  ASSERT_NE(failures, nullptr);
  EXPECT_EQ(failures->text().replace(QChar::LineSeparator, '\n').toStdString(),
            rows[0].relPath + ": Bad state: remote refused\n" + rows[1].relPath + ": Bad state: remote refused");
  EXPECT_EQ(page->choices().size(), 2u);
  EXPECT_TRUE(notesOfReports(p.id).empty());
  EXPECT_EQ(db->listOpenConflicts(p.id).size(), 2u);
}

// Holds a resolution in the middle of its work and asks for a run and a preview of the same
// pairing, then for a run of another one. The refusal has to hold for the one pairing only, and to
// end with the resolution.
TEST_F(ConflictReview, ARunOrPreviewOfThePairingIsRefusedWhileOneOfItsResolutionsIsUnderWay) {
  auto p = addPairing("p1");
  auto other = addPairing("p2");
  makeConflicts(p, {"a.txt"});
  auto gate = std::make_shared<testing::Gate>();
  resolverHook = [gate](const std::string& op, const std::string&) {
    if (op != "delete") return;
    // The flag is set before the wait: it tells the test that the resolution has got this far. The
    // wait blocks its caller, so the hook must not run on the event loop, which the test needs
    // meanwhile.
    gate->reached = true;
    gate->opened.wait();
  };
  open(p);
  tap(find("keep-mine"));
  ASSERT_TRUE(waitFor([&] { return gate->reached.load(); }));
  // The card is busy, and the pairing's run and preview are refused.
  auto* mine = find<BlockButton>("keep-mine");
  ASSERT_NE(mine, nullptr);
  // The card is still shown, but its button has no tap handler while the resolution is under way.
  EXPECT_FALSE(static_cast<bool>(mine->params().onTap));
  const auto reportsBefore = db->listReports(p.id).size();
  // A refused run gives false and a refused preview gives no value; the number of reports shows
  // that nothing was started and recorded either.
  EXPECT_FALSE(runTask(controller(p.id).syncNow()));
  EXPECT_EQ(runTask(controller(p.id).preview()), std::nullopt);
  EXPECT_EQ(db->listReports(p.id).size(), reportsBefore);
  // Another pairing runs as ever.
  EXPECT_TRUE(runTask(controller(other.id).syncNow()));
  // Everything below waits for the resolution to end, so the gate has to be opened first.
  gate->release();
  ASSERT_TRUE(waitFor([&] { return page->resolving().empty(); }));
  EXPECT_TRUE(db->listOpenConflicts(p.id).empty());
  // The pairing can run again once its resolution is over.
  EXPECT_TRUE(sync(p.id));
}

// The opposite order to the test above: a run is held, and a bulk application asked for during it
// must change nothing.
TEST_F(ConflictReview, NoResolutionStartsWhileThePairingSyncs) {
  auto p = addPairing("p1");
  makeConflicts(p, {"a.txt", "b.txt"});
  // Gives the run a file to upload, which is the point where the hook can stop it.
  engine::testing::writeFile(p.localPath, "new.txt", "new");
  auto gate = std::make_shared<testing::Gate>();
  runHook = [gate](const std::string& op, const std::string& relPath) {
    // Every other operation passes, so the run is known to be well under way when it stops.
    if (op != "upload" || relPath != "new.txt") return;
    gate->reached = true;
    gate->opened.wait();
  };
  open(p);
  tap(find("keep-all-mine"));
  ASSERT_TRUE(applyEnabled());
  // The task is kept and awaited at the end; until then the run stays at the gate while the test
  // goes on.
  auto run = controller(p.id).syncNow();
  ASSERT_TRUE(waitFor([&] { return gate->reached.load(); }));
  // The flag comes from the held run, but the page redraws in the event loop, so pending events
  // are handled before the button is read.
  settle();
  // The apply bar is disabled while the pairing syncs ...
  EXPECT_FALSE(applyEnabled());
  // ... and an application asked for anyway does not start.
  runTask(page->applyChoices());
  // The call ended without resolving anything, so both conflicts are still open.
  EXPECT_EQ(db->listOpenConflicts(p.id).size(), 2u);
  gate->release();
  EXPECT_TRUE(runTask(std::move(run)));
  settle();
  // Enabled again without a new tap, which shows that the choices made before the run have
  // survived it.
  EXPECT_TRUE(applyEnabled());
}

// The same hold for a single conflict: its three buttons lose their tap handlers, and a direct
// call to resolve it does nothing.
TEST_F(ConflictReview, ASingleCardIsBusyWhileThePairingSyncs) {
  auto p = addPairing("p1");
  makeConflicts(p, {"a.txt"});
  engine::testing::writeFile(p.localPath, "new.txt", "new");
  auto gate = std::make_shared<testing::Gate>();
  runHook = [gate](const std::string& op, const std::string& relPath) {
    if (op != "upload" || relPath != "new.txt") return;
    gate->reached = true;
    gate->opened.wait();
  };
  open(p);
  auto run = controller(p.id).syncNow();
  ASSERT_TRUE(waitFor([&] { return gate->reached.load(); }));
  settle();
  for (const char* key : {"keep-mine", "keep-theirs", "keep-both"})
    EXPECT_FALSE(static_cast<bool>(find<BlockButton>(key)->params().onTap)) << key;
  // Calls the page directly, past the disabled buttons, so the check in the resolution itself is
  // tested and not just the look of the card.
  runTask(page->resolveOne(db->listOpenConflicts(p.id).front(), ConflictResolution::keepBoth));
  EXPECT_EQ(db->listOpenConflicts(p.id).size(), 1u);
  gate->release();
  EXPECT_TRUE(runTask(std::move(run)));
  settle();
  EXPECT_TRUE(static_cast<bool>(find<BlockButton>("keep-mine")->params().onTap));
}

TEST_F(ConflictReview, AResolutionAskedForWhileAPreviewRunsSaysWhyNothingHappens) {
  // A preview leaves the status alone, so the card's buttons stay enabled;
  // a resolution asked for meanwhile is refused, and says so.
  auto p = addPairing("p1");
  makeConflicts(p, {"a.txt", "b.txt"});
  auto gate = std::make_shared<testing::Gate>();
  runHook = [gate](const std::string& op, const std::string&) {
    // Stops the preview at its first listing, before it has any result.
    if (op != "list") return;
    gate->reached = true;
    gate->opened.wait();
  };
  open(p);
  tap(find("keep-all-mine"));
  auto preview = controller(p.id).preview();
  ASSERT_TRUE(waitFor([&] { return gate->reached.load(); }));
  // The expected text is taken from the English translations, so a new wording does not break the
  // test.
  const QString refusal = QString::fromUtf8(l10n::AppLocalizationsEn().resolutionWaitsForRunMessage());
  runTask(page->applyChoices());
  ASSERT_EQ(messages.size(), 1u);
  // The bulk application and the single resolution each give the same message once, so the count
  // goes from 1 to 2.
  EXPECT_EQ(messages.back(), refusal);
  runTask(page->resolveOne(db->listOpenConflicts(p.id).front(), ConflictResolution::keepBoth));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages.back(), refusal);
  EXPECT_EQ(db->listOpenConflicts(p.id).size(), 2u);
  gate->release();
  runTask(std::move(preview));
  runTask(page->applyChoices());
  // With the preview finished, the choices that were refused before are applied, and the message
  // count stays at 2.
  EXPECT_TRUE(db->listOpenConflicts(p.id).empty());
  EXPECT_EQ(messages.size(), 2u);
}

// Closes the page while its application is inside the first deletion. The rest of the work must
// not depend on the page: the second conflict is resolved too, and the report counts both.
TEST_F(ConflictReview, AnApplicationCompletesAfterItsPageIsClosed) {
  auto p = addPairing("p1");
  makeConflicts(p, {"a.txt", "b.txt"});
  auto gate = std::make_shared<testing::Gate>();
  resolverHook = [gate](const std::string& op, const std::string&) {
    if (op != "delete") return;
    gate->reached = true;
    gate->opened.wait();
  };
  open(p);
  tap(find("keep-all-theirs"));
  tap(find("apply-choices"));
  // Closing any earlier could end the page before the application has begun, and the test would
  // show nothing.
  ASSERT_TRUE(waitFor([&] { return gate->reached.load(); }));
  closePage();
  gate->release();
  ASSERT_TRUE(waitFor([&] { return db->listOpenConflicts(p.id).empty(); }));
  // The pairing is still marked as busy for a moment after the last conflict is resolved. The run
  // at the end would be refused during that time, so the mark is awaited as well.
  ASSERT_TRUE(waitFor([&] { return !container->read(app::resolutionsUnderWayProvider)->underWay(p.id); }));
  EXPECT_EQ(notesOfReports(p.id), std::vector<std::string>{"resolved 2 conflicts"});
  EXPECT_TRUE(sync(p.id));
}

TEST_F(ConflictReview, MissingCredentialsResolveNothing) {
  auto p = addPairing("p1");
  makeConflicts(p, {"a.txt"});
  runTask(secrets->remove(data::SecretsStore::key("acc-p1")));
  // The provider may still hold a value read with the credentials; dropping it makes the page read
  // again and find them missing.
  container->invalidateFamily(app::remoteSpecForPairingProvider);
  open(p);
  tap(find("keep-both"));
  // Waits for the message and for the end of the resolution, so the checks below see the final
  // state.
  ASSERT_TRUE(waitFor([&] { return !messages.empty() && page->resolving().empty(); }));
  EXPECT_EQ(messages, std::vector<QString>{"Account not found or credentials missing"});
  EXPECT_EQ(db->listOpenConflicts(p.id).size(), 1u);
  EXPECT_TRUE(notesOfReports(p.id).empty());
}

// A version that moved on since its conflict was found: one resolution says
// so, "Keep all mine" says how many it left, and nothing is touched; in
// pictures of every language, with the single conflict's buttons as wide
// as their labels need.
TEST_F(ConflictReview, ResolutionsOverLaterVersionsAreRefusedAndSaySoInEveryLanguage) {
  auto single = addPairing("p1");
  makeConflicts(single, {"notes/plan.md"});
  const auto row = db->listOpenConflicts(single.id).at(0);
  // Written after the conflict was recorded, so the remote file is no longer the version the
  // conflict is about. The row above is reused in every case, since no resolution succeeds.
  engine::testing::writeFile(remoteOf(single), row.relPath, "their later plan");
  auto bulk = addPairing("p2");
  makeConflicts(bulk, {"a.txt", "b.txt"});
  // Here the local files change instead, so between them the two pairings cover a later version on
  // either side.
  for (const auto& r : db->listOpenConflicts(bulk.id))
    engine::testing::writeFile(bulk.localPath, r.relPath, "my later " + r.relPath, 1'800'000'000);
  showMessages = true;
  for (const testing::ShotCase& c : testing::shotMatrix()) {
    const auto& l10n = c.localizations();
    open(single, c.compact ? QSize{390, 844} : QSize{1100, 720}, c.brightness);
    installLocalizations(window.get(), l10n);
    // The page was opened before the language was installed, so its texts are drawn again before
    // anything is read or pictured.
    page->redraw();
    settle();
    runTask(page->resolveOne(row, ConflictResolution::keepMine));
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), QString::fromUtf8(l10n.conflictChangedError()));
    // The message has to be shown in the window too, not only handed over, because the picture
    // below is meant to contain it.
    EXPECT_EQ(transientMessageOf(window.get()), messages.back());
    settle();
    // Side by side on the desktop, each button as wide as its label needs
    // on one line, 118 the least; on a phone the three share the width and
    // a label wraps between words only (the picture check).
    if (!c.compact) {
      for (const char* key : {"keep-mine", "keep-theirs", "keep-both"}) {
        auto* button = find<BlockButton>(key);
        ASSERT_NE(button, nullptr) << key;
        // Both bounds count: 118 for short labels, and the button's own size hint where a
        // translation needs more.
        EXPECT_GE(button->width(), std::max(118, button->sizeHint().width())) << key << " " << c.suffix().toStdString();
      }
    }
    testing::saveShot(window.get(), "pairing_detail", "single-changed-" + c.suffix());

    open(bulk, c.compact ? QSize{390, 844} : QSize{1100, 720}, c.brightness);
    installLocalizations(window.get(), l10n);
    page->redraw();
    settle();
    // The page is opened anew for each case and has no choices yet, so they are made again every
    // time.
    tap(find("keep-all-mine"));
    tap(find("apply-choices"));
    ASSERT_TRUE(waitFor([&] { return !page->applying(); }));
    // Both conflicts of the pairing were left, hence the count of 2 in each language's own plural
    // form.
    EXPECT_EQ(messages.back(), QString::fromUtf8(l10n.conflictsLeftChanged(2)));
    EXPECT_EQ(transientMessageOf(window.get()), messages.back());
    settle();
    testing::saveShot(window.get(), "pairing_detail", "bulk-changed-" + c.suffix());
  }
  // Checked after all the cases, so a file touched in any one of them would show here.
  EXPECT_EQ(readFile(remoteOf(single), row.relPath), "their later plan");
  EXPECT_EQ(db->listOpenConflicts(single.id).size(), 1u);
  EXPECT_EQ(db->listOpenConflicts(bulk.id).size(), 2u);
  for (const auto& r : db->listOpenConflicts(bulk.id)) {
    EXPECT_EQ(readFile(bulk.localPath, r.relPath), "my later " + r.relPath);
    // The remote files still hold what the conflicts were made with, so no later local version was
    // uploaded over them.
    EXPECT_EQ(readFile(remoteOf(bulk), r.relPath), "theirs " + r.relPath);
  }
}

// Texts keep the sizes their styles give them: the choices of every row at
// the choice control's size on one line (Моя / Удалённая / Обе), the
// apply button's label on one line on the desktop and wrapped at a word
// on a phone, the paused status as large as the facts beside it; and the
// compact summary wraps between words (3件が|未解決, never 未|解決). In
// Russian, German and Japanese, light and dark, desktop and compact.
TEST_F(ConflictReview, TextsKeepTheirStylesSizesInEveryLanguage) {
  // Draws one review in three languages, two brightnesses and two layouts, twelve pictures in all,
  // and compares the size and line breaks of each text as it was really painted.
  auto bulk = addPairing("p1");
  makeConflicts(bulk, {"a.txt", "b.txt", "c.txt"});
  const auto rows = db->listOpenConflicts(bulk.id);
  for (const char* code : {"ru", "de", "ja"}) {
    const auto l10n = l10n::lookupAppLocalizations({code});
    for (const Brightness brightness : {Brightness::light, Brightness::dark})
      for (const bool compact : {false, true}) {
        const QString name = QStringLiteral("sizes-%1-%2-%3")
                                 .arg(testing::brightnessName(brightness), testing::layoutName(compact), code);
        SCOPED_TRACE(name.toStdString());
        open(bulk, compact ? QSize{390, 844} : QSize{1100, 720}, brightness);
        installLocalizations(window.get(), l10n);
        page->redraw();
        settle();
        // One selected cell puts both the selected and the plain look of the choice labels into
        // the picture.
        tap(choiceCells(rows[0].id).at(1));
        settle();
        // Has to exist before the grab, which paints the window and so produces the texts to
        // record.
        DrawnTextRecorder recorder;
        (void)window->grab();
        const qreal choiceSize = compact ? TypeSize::prose : TypeSize::caption;
        int choices = 0;
        for (const DrawnText& d : recorder.texts()) {
          QWidget* w = d.widget.data();
          if (w == nullptr) continue;
          // Looks for a name prefix on the drawing widget and on everything around it, because a
          // label is usually painted by a child of the named control.
          const auto within = [&](const QString& prefix) {
            for (QWidget* at = w; at != nullptr; at = at->parentWidget())
              if (at->objectName().startsWith(prefix)) return true;
            return false;
          };
          if (within("choice-")) {
            ++choices;
            EXPECT_EQ(d.size, choiceSize) << d.text.toStdString();
            EXPECT_EQ(d.lines.size(), 1) << d.text.toStdString();
          } else if (within("apply-choices")) {
            EXPECT_EQ(d.size, 14) << d.text.toStdString();
            if (!compact) {
              // A single recorded line equal to the whole text: neither wrapped nor cut.
              EXPECT_EQ(d.lines, QStringList{d.text});
            }
          } else if (d.text == QString::fromUtf8(l10n.pausedUntilResolved())) {
            EXPECT_EQ(d.size, TypeSize::lead);
          } else if (within("chosen-summary") && QString(code) == "ja") {
            EXPECT_FALSE(d.lines.join('|').contains(QStringLiteral("未|解決"))) << d.lines.join('|').toStdString();
          }
        }
        // Three cells for each of three rows, nine in all. Without this count the checks in the
        // loop would also pass if no choice label had been recorded.
        EXPECT_EQ(choices, 3 * static_cast<int>(rows.size()));
        testing::saveShot(window.get(), "pairing_detail", name);
      }
  }
}

}  // namespace
}  // namespace tw::ui
