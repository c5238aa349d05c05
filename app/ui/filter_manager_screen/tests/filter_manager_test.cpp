// The filter manager on the real application state: every change stored
// through the pairing's rules notifier (adding through the real rule form,
// editing, switching, presets, removal by swipe and by the desktop's row
// action, reordering by a long press and a drag), refused stores, and a
// rule added here keeping a file out of the next real run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QUuid>
#include <filesystem>

#include "app/data/filter_presets.h"
#include "app/data/tests/database_probes.h"
#include "app/l10n/app_localizations.h"
#include "app/state/accounts_notifier.h"
#include "app/state/pairings_notifier.h"
#include "app/services/sync_controller/sync_controller.h"
#include "app/state/sync_values.h"
#include "app/state/tests/support/folder_runner.h"
#include "app/state/tests/support/state_fixture.h"
#include "app/ui/design_kit/headers.h"
#include "app/ui/design_kit/primitives.h"
#include "app/ui/design_kit/rows.h"
#include "app/ui/design_kit/transient_message.h"
#include "app/ui/filter_manager_screen/filter_manager_screen.h"
#include "app/ui/filter_manager_screen/rule_list.h"
#include "app/ui/filter_rule_form/rich_line.h"
#include "app/ui/native_sheet/native_sheet.h"
#include "app/ui/tests/support/content_watch.h"
#include "app/ui/tests/support/ui_test_support.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/metrics.h"
#include "app/state/tests/support/qt_wait.h"

namespace tw::ui {
namespace {

namespace fs = std::filesystem;
using app::testing::runTask;
using data::FilterRuleRecord;
using engine::FilterAction;
using engine::FilterRule;
using engine::FilterTarget;
using engine::testing::FolderProvider;

FilterRule excludeFiles(const std::string& pattern, engine::FilterRuleOptions options = {}) {
  return FilterRule::create(FilterAction::exclude, pattern, FilterTarget::files, options);
}

FilterRule excludeFolders(const std::string& pattern) {
  return FilterRule::create(FilterAction::exclude, pattern, FilterTarget::folders);
}

// Gives each test a container with one account and one pairing, "p1", and drives the page with
// synthetic mouse events. Expectations about rules read the database, so they check what was
// stored and not merely what the page shows.
struct FilterManagerTest : app::testing::StateFixture {
  fs::path remoteRoot = dir.path() / "remote";
  data::Pairing pairing;

  FilterManagerTest() {
    // Runs go through the real controller and worker against a folder that
    // stands for the remote storage.
    rebuildContainer({app::syncRunnerProvider.overrideWithValue(app::testing::folderSyncRunner(remoteRoot))});
  }

  void SetUp() override {
    testing::prepareUi();
    setReducedMotionOverride(true);
    // With 0 a held press becomes a drag on the next turn of the event loop instead of after a
    // real wait.
    RuleList::setLongPressInterval(0);
    // The pairing below refers to this account by its id, so the account is stored first.
    runTask(container->notifier(app::accountsProvider)
                .add(app::testing::webdavAccount("acc-1"), data::StringMap{{"password", "pw"}}));
    pairing = app::testing::pairingNamed("p1", "acc-1");
    pairing.localPath = (dir.path() / "local").string();
    pairing.direction = "push";
    pairing.concurrency = 1;
    fs::create_directories(pairing.localPath);
    // The pairing starts out with the recommended rules; tests that need a known list replace them
    // through setRules().
    container->notifier(app::pairingsProvider).add(pairing);
  }
  void TearDown() override {
    // Both overrides outlive the fixture, so they are cleared here to keep them out of other
    // tests.
    RuleList::setLongPressInterval(std::nullopt);
    setReducedMotionOverride(std::nullopt);
  }

  void open(QSize size = {1100, 900}) {
    // Assigning the new window destroys the previous one, so a test may open the page again at
    // another size.
    window = testing::makeWindow(size);
    closed = std::make_shared<bool>(false);
    watchClose(showFilterManager(window.get(), *container, "p1"), closed);
    QApplication::processEvents();
  }
  // Both arguments are taken by value, so the coroutine's frame holds them after open() has
  // returned. The shared flag also lets a page from an earlier open() finish without touching the
  // flag of the current one.
  static QCoro::Task<> watchClose(QCoro::Task<> page, std::shared_ptr<bool> closed) {
    co_await std::move(page);
    *closed = true;
  }

  std::vector<FilterRuleRecord> rules() { return db->listFilterRules("p1"); }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& r : rules()) out.push_back(r.id);
    return out;
  }
  // Replaces the whole list with rules whose ids are "a", "b", "c" and so on, at positions 0, 1,
  // 2. The ids stay with their rules, so a later order such as "b", "c", "a" shows directly which
  // rule went where.
  void setRules(const std::vector<FilterRule>& list) {
    std::vector<FilterRuleRecord> records;
    for (size_t i = 0; i < list.size(); ++i)
      records.push_back({std::string(1, static_cast<char>('a' + i)), "p1", static_cast<int64_t>(i), list[i]});
    container->notifier(app::filterRulesProvider("p1")).replace(records);
    QApplication::processEvents();
  }

  template <typename W = QWidget>
  W* find(const QString& key) {
    return testing::findKey<W>(window.get(), key);
  }
  void tap(const QString& key) {
    testing::clickOn(find(key), key);
    QApplication::processEvents();
  }
  // The keyed texts are of different widget types, tried in turn. A missing key gives an empty
  // string, so comparing with a non-empty text also fails when the widget is absent.
  QString text(const QString& key) {
    if (auto* t = find<TextBlock>(key)) return t->text();
    if (auto* r = find<RichLine>(key)) return r->text();
    if (auto* e = find<Eyebrow>(key)) return e->findChild<TextBlock*>()->text();
    return {};
  }
  // The pointer at `at` in the coordinates `w` had when the gesture began
  // (a dragged row moves under the pointer).
  void mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    // Fixed at the press, so later points do not drift with a row that is being dragged. A press
    // at (100, 20) followed by a move to (100, 60) is 40 pixels of travel wherever the row is by
    // then.
    if (type == QEvent::MouseButtonPress) origin = w->mapToGlobal(QPoint(0, 0));
    const QPoint global = origin + at;
    QMouseEvent e(type, w->mapFromGlobal(global), global, Qt::LeftButton, buttons, Qt::NoModifier);
    // Delivered synchronously; the processEvents() after it gives a long-press timer of 0 ms its
    // turn before the next mouse event is sent.
    QApplication::sendEvent(w, &e);
    QApplication::processEvents();
  }
  // Presses the row of `id`, moves the pointer by `by` and lets go; with
  // `hold` the press is held until the long press has fired.
  void gesture(const std::string& id, QPoint by, bool hold) {
    // Looked up for each gesture, since a change of the rules rebuilds the page and may replace
    // the row's widget.
    QWidget* row = find("rule-row-" + QString::fromStdString(id));
    ASSERT_NE(row, nullptr);
    const QPoint start(row->width() / 2, row->height() / 2);
    // A held press drags on the next turn of the loop; any other never
    // lasts long enough.
    RuleList::setLongPressInterval(hold ? 0 : 24 * 3600 * 1000);
    mouse(row, QEvent::MouseButtonPress, start, Qt::LeftButton);
    // Four steps, as a real pointer would report them: for -60 they are -15, -30, -45 and -60. The
    // first already exceeds the 8 pixels of slop, so an unheld press is decided there.
    for (int step = 1; step <= 4; ++step) mouse(row, QEvent::MouseMove, start + by * step / 4, Qt::LeftButton);
    mouse(row, QEvent::MouseButtonRelease, start + by, Qt::NoButton);
  }

  std::unique_ptr<QWidget> window;
  std::shared_ptr<bool> closed;
  QPoint origin;
};

TEST_F(FilterManagerTest, ListsTheRecommendedRulesAndTheSummary) {
  open();
  const auto stored = rules();
  // The setup stores no rules of its own, so these four came with the pairing.
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(text("filter-summary"), "4 RULES · FIRST MATCH WINS");
  EXPECT_EQ(text("rule-head-" + QString::fromStdString(stored[0].id)), "Exclude folders matching .git");
  EXPECT_EQ(text("rule-head-" + QString::fromStdString(stored[1].id)), "Exclude files matching .DS_Store");
  EXPECT_EQ(text("rule-facts-" + QString::fromStdString(stored[1].id)), "Active");
  // Sizes are shown in decimal megabytes, so 10,000,000 bytes read as 10.0 MB. The date condition
  // appears only as words, so a value of 5 ms is as good as any.
  setRules({excludeFiles("*.iso", {.minSizeBytes = 10000000, .modifiedBeforeMs = 5})});
  EXPECT_EQ(text("filter-summary"), "1 RULE · FIRST MATCH WINS");
  EXPECT_EQ(text("rule-facts-a"), "Active · min 10.0 MB · modified before");
  EXPECT_EQ(text("rule-head-a"), "Exclude files matching *.iso");
}

// A change of the rules rebuilds the page's parts; no turn of the loop may
// start with a part gone (Qt shows a child added to a shown widget a turn
// later unless it is shown at once).
TEST_F(FilterManagerTest, ItsPartsStayOnScreenWhileTheRulesChange) {
  open();
  auto* page = find("filter-manager");
  ASSERT_NE(page, nullptr);
  // Set up before the changes so that it observes the loop turns in which the page is rebuilt.
  testing::ContentWatch watch(page, {"filter-back", "add-rule", "filter-summary"}, false);
  setRules({excludeFiles("*.iso")});
  setRules({excludeFiles("*.iso"), excludeFiles("*.tmp")});
  QApplication::processEvents();
  EXPECT_EQ(text("filter-summary"), "2 RULES · FIRST MATCH WINS");
  // Without at least one check the empty list of gaps would prove nothing.
  EXPECT_GT(watch.checks(), 0);
  EXPECT_TRUE(watch.gaps().isEmpty()) << watch.gaps().join(", ").toStdString();
}

TEST_F(FilterManagerTest, WithoutRulesOnlyTheMessageShows) {
  // Stored before the page opens, so its very first build already has to cope with an empty list.
  setRules({});
  open();
  EXPECT_EQ(text("filter-empty"), "No filters. Everything in the folder syncs.");
  EXPECT_EQ(find("filter-summary"), nullptr);
  EXPECT_EQ(find("rule-list"), nullptr);
  EXPECT_NE(find("add-rule"), nullptr);
  EXPECT_NE(find("rule-presets"), nullptr);
}

TEST_F(FilterManagerTest, AnAddedRuleKeepsAFileOutOfTheNextRun) {
  engine::testing::writeFile(pairing.localPath, "notes.txt", "keep");
  engine::testing::writeFile(pairing.localPath, "debug.log", "noise");
  // The ids before the addition, to show that the new rule goes last and leaves the others
  // untouched.
  const auto before = ids();
  open();
  tap("add-rule");
  find<QLineEdit>("rule-pattern")->setText("*.log");
  tap("rule-save");
  // The rule is stored once the awaited form has returned it, which may take further turns of the
  // loop after the tap.
  TW_WAIT_EQ(rules().size(), 5u);
  const auto after = rules();
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].id, before[i]);
  EXPECT_EQ(after[4].position, 4);
  EXPECT_EQ(after[4].rule, excludeFiles("*.log"));
  // A rule added on the page gets a random UUID, unlike the letters that setRules() hands out.
  EXPECT_EQ(QUuid::fromString(QString::fromStdString(after[4].id)).version(), QUuid::Random);
  EXPECT_EQ(text("filter-summary"), "5 RULES · FIRST MATCH WINS");

  ASSERT_TRUE(runTask(container->notifier(app::syncControllerProvider("p1")).syncNow()));
  const fs::path remote = remoteRoot / pairing.remotePrefix;
  // Shows that the run really copied files; otherwise the absence of debug.log would say nothing
  // about the rule.
  EXPECT_TRUE(fs::exists(remote / "notes.txt"));
  EXPECT_FALSE(fs::exists(remote / "debug.log"));

  // Switched off, the rule no longer holds the file back.
  tap("rule-toggle-" + QString::fromStdString(after[4].id));
  EXPECT_FALSE(rules()[4].rule.enabled);
  EXPECT_TRUE(text("rule-facts-" + QString::fromStdString(after[4].id)).startsWith("Disabled"));
  // The first run left debug.log out, so its presence after this one can only come from switching
  // the rule off.
  ASSERT_TRUE(runTask(container->notifier(app::syncControllerProvider("p1")).syncNow()));
  EXPECT_TRUE(fs::exists(remote / "debug.log"));
}

TEST_F(FilterManagerTest, SwitchingEditingAndCancellingKeepIdsAndPlaces) {
  setRules({excludeFiles("*.a"), excludeFiles("*.b", {.maxSizeBytes = 100}), excludeFiles("*.c")});
  open();
  tap("rule-toggle-b");
  auto stored = rules();
  // Only the switch changes: the pattern and the size limit of 100 come through the toggle
  // unaltered.
  EXPECT_EQ(stored[1].rule, excludeFiles("*.b", {.enabled = false, .maxSizeBytes = 100}));
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c"}));

  tap("rule-row-b");
  auto* pattern = find<QLineEdit>("rule-pattern");
  ASSERT_NE(pattern, nullptr);
  EXPECT_EQ(pattern->text(), "*.b");
  pattern->setText("*.bak");
  tap("rule-save");
  TW_WAIT_EQ(rules()[1].rule.pattern, "*.bak");
  stored = rules();
  EXPECT_EQ(stored[1].id, "b");
  EXPECT_EQ(stored[1].position, 1);
  // Editing keeps what the test did not touch in the form, so the rule switched off above stays
  // off and retains its size limit.
  EXPECT_FALSE(stored[1].rule.enabled);
  EXPECT_EQ(stored[1].rule.maxSizeBytes, 100);

  tap("rule-row-c");
  tap("rule-cancel");
  // The list is compared only after the sheet has gone, so that cancelling has run its course.
  TW_WAIT(window->findChild<NativeSheet*>("nativeSheet") == nullptr);
  EXPECT_EQ(rules(), stored);
}

TEST_F(FilterManagerTest, PresetsAppendEveryTime) {
  setRules({excludeFiles("*.a"), excludeFiles("*.b")});
  open();
  const auto system = data::filterPresets()[2];
  // The preset is picked by index, so its name is checked before the sheet is searched for the
  // same name.
  ASSERT_EQ(system.name, "System files");
  for (int round = 1; round <= 2; ++round) {
    tap("rule-presets");
    tap("preset-System files");
    // Each round appends three rules without looking for duplicates: 2 + 3 = 5 after the first, 2
    // + 6 = 8 after the second.
    TW_WAIT_EQ(rules().size(), 2u + 3u * static_cast<size_t>(round));
  }
  const auto stored = rules();
  EXPECT_EQ(stored[0].id, "a");
  EXPECT_EQ(stored[1].id, "b");
  for (size_t i = 2; i < stored.size(); ++i) {
    EXPECT_EQ(stored[i].position, static_cast<int64_t>(i));
    // The appended rules repeat in blocks of three behind the two original ones: i = 2 and i = 5
    // both give the preset's first rule.
    EXPECT_EQ(stored[i].rule, system.rules[(i - 2) % 3]);
  }
  tap("rule-presets");
  tap("preset-cancel");
  TW_WAIT(window->findChild<NativeSheet*>("nativeSheet") == nullptr);
  EXPECT_EQ(rules().size(), 8u);
  const l10n::AppLocalizationsEn en;
  EXPECT_EQ(presetLabel(en, "Recycle bin"), "Recycle bin");
  // A name the catalogue does not know comes back unchanged.
  EXPECT_EQ(presetLabel(en, "My own"), "My own");
  EXPECT_EQ(presetLabel(l10n::AppLocalizationsDe(), "Hidden files"),
            qs(l10n::AppLocalizationsDe().presetHiddenFiles()));
}

TEST_F(FilterManagerTest, RemovingBySwipeOnCompactAndByTheRowActionOnTheDesktop) {
  setRules({excludeFiles("*.a"), excludeFiles("*.b"), excludeFiles("*.c")});
  open({390, 844});
  // On compact screens the swipe replaces the delete action, so the row has no button for it.
  EXPECT_EQ(find("rule-delete-a"), nullptr);
  gesture("a", QPoint(-60, 0), false);  // too short: the row springs back
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c"}));
  gesture("a", QPoint(60, 0), false);  // towards the trailing edge: nothing
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c"}));
  // Well past two fifths of the row, which is at most 156 in a window 390 wide.
  gesture("a", QPoint(-300, 0), false);
  auto stored = rules();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].id, "b");
  // The remaining rules close the gap: "b" moves from position 1 to 0 and "c" from 2 to 1.
  EXPECT_EQ(stored[0].position, 0);
  EXPECT_EQ(stored[1].id, "c");
  EXPECT_EQ(stored[1].position, 1);

  open({1100, 900});
  gesture("b", QPoint(-600, 0), false);  // no swiping on the desktop
  EXPECT_EQ(ids(), (std::vector<std::string>{"b", "c"}));
  // The delete action is a tappable part inside the row, so this also shows that the row's gesture
  // filter leaves its clicks alone.
  tap("rule-delete-c");
  EXPECT_EQ(ids(), (std::vector<std::string>{"b"}));
}

TEST_F(FilterManagerTest, ALongPressDragsARuleToItsNewPlace) {
  setRules({excludeFiles("*.a"), excludeFiles("*.b"), excludeFiles("*.c")});
  for (QSize size : {QSize(390, 844), QSize(1100, 900)}) {
    // The round before ends with "b", "a", "c", so each size starts again from the same order.
    setRules({excludeFiles("*.a"), excludeFiles("*.b"), excludeFiles("*.c")});
    open(size);
    const int rowHeight = find("rule-row-a")->height();
    // The list holds the dragged row within its own height, so "a" stops at the last place, past
    // the middles of both "b" and "c".
    gesture("a", QPoint(0, rowHeight * 2 + 4), true);
    EXPECT_EQ(ids(), (std::vector<std::string>{"b", "c", "a"}));
    // From the last place up by one row: "a" passes the middle of "c" but not that of "b", so it
    // lands between them.
    gesture("a", QPoint(0, -rowHeight), true);
    EXPECT_EQ(ids(), (std::vector<std::string>{"b", "a", "c"}));
    // Dropped on its own place: nothing is stored.
    int changes = 0;
    container->listen(app::filterRulesProvider("p1"), window.get(), [&] { ++changes; });
    // Four pixels do not reach half of the neighbouring row, so the drop index equals the index
    // the drag began at.
    gesture("a", QPoint(0, 4), true);
    EXPECT_EQ(changes, 0);
    // Without the long press a vertical move is no drag, and no tap either.
    gesture("b", QPoint(0, rowHeight * 2), false);
    // The travel exceeds the slop before the long press fires, which ends the press as a plain
    // move: no reorder, and on release no activation that would open the rule form.
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(window->findChild<NativeSheet*>("nativeSheet"), nullptr);
  }
}

TEST_F(FilterManagerTest, ARefusedStoreSaysSoAndKeepsTheStoredList) {
  setRules({excludeFiles("*.a"), excludeFiles("*.b")});
  open({390, 844});
  // Set only after the rules are stored and the page is open, as the setup has to write to the
  // same table.
  data::testing::refuseWrites(db->connection(), data::testing::RefusedWrite::remove, "filter_rules");
  // A completed swipe shifts the row fully out of sight before the removal is attempted, so a
  // refusal has to bring it back.
  gesture("a", QPoint(-300, 0), false);
  EXPECT_TRUE(transientMessageOf(window.get()).contains("disk is full"));
  EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b"}));
  // The swiped row is back in its place.
  QWidget* row = find("rule-row-a");
  // Searched for again, since the page may have built a new row after the refusal.
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->isVisibleTo(window.get()));
  EXPECT_EQ(row->x(), 0);
}

TEST_F(FilterManagerTest, TheBackChevronClosesThePage) {
  open();
  EXPECT_FALSE(*closed);
  tap("filter-back");
  // The page's task completes through the event loop, so the flag may not be set as soon as the
  // tap returns.
  TW_WAIT(*closed);
  EXPECT_EQ(window->findChild<FilterManagerScreen*>(), nullptr);
}

// Saves pictures for each mix of brightness, size, language and state; it checks no contents
// itself.
TEST_F(FilterManagerTest, Screenshots) {
  for (auto brightness : {Brightness::light, Brightness::dark}) {
    for (QSize size : {QSize(390, 844), QSize(1100, 800)}) {
      for (const l10n::AppLocalizations* l : testing::shotLanguages()) {
        const QString suffix = QString("%1-%2-%3")
                                   .arg(testing::layoutName(size))
                                   .arg(testing::brightnessName(brightness))
                                   .arg(QString::fromStdString(l->localeCode()));
        for (const char* state : {"list", "empty", "presets", "swipe"}) {
          if (QString(state) == "empty") {
            setRules({});
          } else {
            // The ids follow the order here, so the rule for *.iso is "b", the one swiped below.
            // The long pattern makes a row wrap onto a second line, and being disabled it shows
            // that look too.
            setRules({excludeFolders(".git"), excludeFiles("*.iso", {.minSizeBytes = 10000000, .modifiedBeforeMs = 5}),
                      excludeFiles("node_modules/**/very/long/pattern/that/wraps/onto/a/second/line/*.cache",
                                   {.enabled = false})});
          }
          window = testing::makeWindow(size, brightness);
          // Installed before the page opens, so that its texts are built in this language from the
          // start.
          installLocalizations(window.get(), *l);
          closed = std::make_shared<bool>(false);
          watchClose(showFilterManager(window.get(), *container, "p1"), closed);
          QApplication::processEvents();
          if (QString(state) == "presets") tap("rule-presets");
          if (QString(state) == "swipe") {
            // The wide layout has no swipe, so that combination gets no picture.
            if (size.width() >= 640) continue;
            QWidget* row = find("rule-row-b");
            // SetUp() chose 0, which would turn the press into a drag before the first move
            // arrives.
            RuleList::setLongPressInterval(24 * 3600 * 1000);
            const QPoint start(row->width() / 2, row->height() / 2);
            mouse(row, QEvent::MouseButtonPress, start, Qt::LeftButton);
            mouse(row, QEvent::MouseMove, start + QPoint(-40, 0), Qt::LeftButton);
            // There is no release: the row stays 110 pixels to the left, so the picture shows the
            // uncovered strip with its icon.
            mouse(row, QEvent::MouseMove, start + QPoint(-110, 0), Qt::LeftButton);
          }
          testing::saveShot(window.get(), "filter_manager", QString(state) + "-" + suffix);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tw::ui
