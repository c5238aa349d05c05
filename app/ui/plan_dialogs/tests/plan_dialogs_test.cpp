// The preview and delete-guard sheets with real plans: what they list and
// say, how each closes, and pictures of both in light and dark, compact and
// desktop, English and German.
#include "app/ui/plan_dialogs/plan_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <map>

#include "app/ui/design_kit/primitives.h"
#include "app/ui/native_sheet/native_sheet.h"
#include "app/ui/tests/support/ui_test_support.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/metrics.h"
#include "app/state/tests/support/qt_wait.h"

namespace tw::ui {
namespace {

using engine::OpKind;
using testing::track;

// The default of 0 bytes suits deletions, which carry no transfer size.
engine::SyncOp op(OpKind kind, std::string path, int64_t bytes = 0) {
  return {.kind = kind, .relPath = std::move(path), .bytes = bytes, .conflictRelPath = std::nullopt};
}

// `destination` is the total that the guard's remote headline sets against the deletions, the 30
// in "12 of 30 files".
engine::SyncPlan plan(std::vector<engine::SyncOp> ops, int64_t destination = 0) {
  engine::SyncPlan p;
  p.ops = std::move(ops);
  p.destinationCount = destination;
  return p;
}

engine::SyncPlan uploads(int n) {
  std::vector<engine::SyncOp> ops;
  for (int i = 0; i < n; ++i) ops.push_back(op(OpKind::upload, "file-" + std::to_string(i), 100));
  return plan(ops);
}

// Numbered paths in plan order let a test predict exactly which six the guard lists first.
engine::SyncPlan remoteDeletions(int n, int64_t destination) {
  std::vector<engine::SyncOp> ops;
  for (int i = 0; i < n; ++i) ops.push_back(op(OpKind::deleteRemote, "old/" + std::to_string(i) + ".txt"));
  return plan(ops, destination);
}

// Opens the sheets in a real window and reads them back through object names, so the keys set by
// the dialogs are part of what these tests rely on. The reduced motion override is global state
// and is cleared after each test to keep it from reaching others.
class PlanDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::prepareUi();
    setReducedMotionOverride(true);
  }
  void TearDown() override { setReducedMotionOverride(std::nullopt); }

  // Localizations have to be installed before a dialog opens, because the dialogs read them from
  // the window they are given. English is fixed here since the expected texts are English
  // literals.
  std::unique_ptr<QWidget> window(QSize size = {1000, 760}, Brightness b = Brightness::light) {
    auto w = testing::makeWindow(size, b);
    installLocalizations(w.get(), l10n::AppLocalizationsEn());
    return w;
  }
  // Null when no sheet is open, which tests also use to wait until a closed one is gone.
  static NativeSheet* sheet(QWidget* w) { return w->findChild<NativeSheet*>("nativeSheet"); }
  // A missing block reads as an empty string, so a case can expect "" for a line that should not
  // exist.
  static QString textOf(QWidget* w, const char* key) {
    auto* block = w->findChild<TextBlock*>(key);
    return block ? block->text() : QString();
  }
  // Recognises the guard's lines by their first character, the minus sign U+2212 or the ellipsis
  // U+2026, which leaves out the title, body and button texts.
  static QStringList monoLines(QWidget* w) {
    QStringList lines;
    for (auto* block : sheet(w)->findChildren<TextBlock*>())
      if (block->text().startsWith(QChar(0x2212)) || block->text().startsWith(QChar(0x2026))) lines << block->text();
    return lines;
  }
  static void tap(QWidget* w, const char* key) { testing::clickOn(testing::findKey(w, key), key); }
};

TEST_F(PlanDialogs, PreviewListsAtMostTwoHundredOperations) {
  // One case above the limit, one exactly at it and one below: only the first may show the
  // counting line.
  const struct {
    int ops;
    int rows;
    QString more;
  } cases[] = {{250, 200, "… and 50 more"}, {200, 200, ""}, {3, 3, ""}};
  for (const auto& c : cases) {
    auto w = window();
    auto out = track(showPreviewDialog(w.get(), uploads(c.ops)));
    // The sheet must exist as soon as the task has been started; no events are processed in
    // between.
    ASSERT_NE(sheet(w.get()), nullptr);
    EXPECT_EQ(sheet(w.get())->findChildren<LedgerRow*>().size(), c.rows);
    EXPECT_EQ(textOf(w.get(), "andMore"), c.more);
    EXPECT_NE(sheet(w.get())->findChild<QWidget*>("previewNotRunNote"), nullptr);
    tap(w.get(), "closeAction");
    TW_WAIT(out->done);
    EXPECT_EQ(out->value, false);
  }
}

TEST_F(PlanDialogs, PreviewSummaryCountsTransfersSizeDeletionsAndConflicts) {
  // The three uploads add up to 1,000,000 bytes, and 1,000,000 / 1024 = 976.56, shown as 976.6 KB.
  std::vector<engine::SyncOp> ops{op(OpKind::upload, "a", 400000), op(OpKind::upload, "b", 300000),
                                  op(OpKind::upload, "c", 300000), op(OpKind::deleteRemote, "d")};
  const struct {
    engine::SyncPlan plan;
    QString summary;
  } cases[] = {
      {plan(ops), "3 to transfer (976.6 KB), 1 to delete."},
      {[&] {
         auto with = ops;
         // Conflicts count as transfers too: two of them raise the count from 3 to 5, while their
         // 0 bytes leave the size unchanged.
         with.push_back(op(OpKind::conflict, "e"));
         with.push_back(op(OpKind::conflict, "f"));
         return plan(with);
       }(),
       "5 to transfer (976.6 KB), 1 to delete, 2 conflicts to copy-and-review."},
      {plan({}), "Nothing to do. Already in sync."},
  };
  for (const auto& c : cases) {
    auto w = window();
    auto out = track(showPreviewDialog(w.get(), c.plan));
    EXPECT_EQ(textOf(w.get(), "previewSummary"), c.summary);
    auto* run = w->findChild<Tappable*>("runSyncAction");
    ASSERT_NE(run, nullptr);
    // Running is offered only when there is something to do.
    EXPECT_EQ(run->tappable(), !c.plan.ops.empty());
    EXPECT_NE(sheet(w.get())->findChild<QWidget*>("previewNotRunNote"), nullptr);
    if (c.plan.ops.empty()) {
      QTest::mouseClick(run, Qt::LeftButton);  // disabled: nothing happens
      // Gives a wrongly accepted click the chance to finish the task before the check that it is
      // still open.
      QApplication::processEvents();
      EXPECT_FALSE(out->done);
      tap(w.get(), "closeAction");
      TW_WAIT(out->done);
      EXPECT_EQ(out->value, false);
    } else {
      QTest::mouseClick(run, Qt::LeftButton);
      TW_WAIT(out->done);
      EXPECT_EQ(out->value, true);
    }
  }
}

TEST_F(PlanDialogs, PreviewScrimClosesWithoutAnswerButTheGuardsDoesNot) {
  auto w = window({390, 760});
  auto preview = track(showPreviewDialog(w.get(), uploads(2)));
  // A point near the window's corner, meant to hit the scrim and not the sheet's content.
  QTest::mouseClick(sheet(w.get()), Qt::LeftButton, {}, QPoint(10, 10));
  TW_WAIT(preview->done);
  EXPECT_EQ(preview->value, std::nullopt);
  // The answer can arrive before the old sheet is gone. Without this wait, the lookup by name
  // below could find the preview in place of the guard.
  TW_WAIT(sheet(w.get()) == nullptr);

  auto guard = track(showAttentionDialog(w.get(), remoteDeletions(12, 30), "Photos"));
  // Both ways of dismissing are tried in a row, and the guard must still be waiting for an answer
  // after them.
  QTest::mouseClick(sheet(w.get()), Qt::LeftButton, {}, QPoint(10, 10));
  QTest::keyClick(sheet(w.get()), Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_FALSE(guard->done);
  tap(w.get(), "keepRemoteFilesAction");
  TW_WAIT(guard->done);
  EXPECT_EQ(guard->value, false);
}

TEST_F(PlanDialogs, GuardNamesTheDeletionsAndTheirSide) {
  // The upload must appear neither in the lines nor in the counts: 2 local and 3 remote deletions
  // make 5 files. The sides alternate to show that plan order is kept and not grouped by side.
  std::vector<engine::SyncOp> mixed{op(OpKind::upload, "new.txt", 5),  op(OpKind::deleteLocal, "a.txt"),
                                    op(OpKind::deleteRemote, "b.txt"), op(OpKind::deleteLocal, "c.txt"),
                                    op(OpKind::deleteRemote, "d.txt"), op(OpKind::deleteRemote, "e.txt")};
  // Six deletions fill the guard's list exactly, so no counting line may follow.
  std::vector<engine::SyncOp> local;
  for (int i = 0; i < 6; ++i) local.push_back(op(OpKind::deleteLocal, "l" + std::to_string(i)));
  const QString minus = QString(QChar(0x2212)) + " ";
  // Covers remote, mixed and local deletions, each with several files and again with a single file
  // per side, where the wording changes to the singular.
  const struct {
    engine::SyncPlan plan;
    QString headline, keepKey, deleteLabel;
    QStringList lines;
  } cases[] = {
      {remoteDeletions(12, 30),
       "This run would delete 12 of 30 files on the destination",
       "keepRemoteFilesAction",
       "Delete 12 files",
       {minus + "old/0.txt", minus + "old/1.txt", minus + "old/2.txt", minus + "old/3.txt", minus + "old/4.txt",
        minus + "old/5.txt", "… and 6 more"}},
      {plan(mixed, 10),
       "This run would delete 2 files here and 3 in the bucket",
       "keepEverythingAction",
       "Delete 5 files",
       {minus + "local: a.txt", minus + "remote: b.txt", minus + "local: c.txt", minus + "remote: d.txt",
        minus + "remote: e.txt"}},
      {plan(local, 8),
       "This run would delete 6 of the files in this folder",
       "keepLocalFilesAction",
       "Delete 6 files",
       {minus + "l0", minus + "l1", minus + "l2", minus + "l3", minus + "l4", minus + "l5"}},
      // An emptied side that held one file.
      {plan({op(OpKind::deleteLocal, "only.txt")}, 1),
       "This run would delete 1 file in this folder",
       "keepLocalFilesAction",
       "Delete 1 file",
       {minus + "only.txt"}},
      {remoteDeletions(1, 1),
       "This run would delete 1 file on the destination (of 1)",
       "keepRemoteFilesAction",
       "Delete 1 file",
       {minus + "old/0.txt"}},
      {plan({op(OpKind::deleteLocal, "a.txt"), op(OpKind::deleteRemote, "b.txt")}, 2),
       "This run would delete 1 file here and 1 in the bucket",
       "keepEverythingAction",
       "Delete 2 files",
       {minus + "local: a.txt", minus + "remote: b.txt"}},
  };
  for (const auto& c : cases) {
    auto w = window();
    auto out = track(showAttentionDialog(w.get(), c.plan, "Photos"));
    EXPECT_EQ(textOf(w.get(), "sheetTitle"), c.headline);
    EXPECT_TRUE(textOf(w.get(), "attentionBody").contains("\"Photos\""));
    EXPECT_NE(w->findChild<QWidget*>("reviewBeforeRun"), nullptr);
    EXPECT_EQ(monoLines(w.get()), c.lines);
    EXPECT_NE(w->findChild<QWidget*>(c.keepKey.toUtf8().constData()), nullptr);
    // The button's label is read through its accessible name.
    EXPECT_EQ(testing::findKey(w.get(), "deleteFilesAction")->accessibleName(), c.deleteLabel);
    tap(w.get(), "deleteFilesAction");
    TW_WAIT(out->done);
    EXPECT_EQ(out->value, true);
  }
}

TEST_F(PlanDialogs, Screenshots) {
  // One operation of each kind comes first, so that every mark is visible at the top of the
  // pictures.
  std::vector<engine::SyncOp> ops{
      op(OpKind::upload, "Photos/2026/holiday/IMG_0412.jpg", 3'400'000), op(OpKind::download, "notes/todo.md", 812),
      op(OpKind::conflict, "budget.xlsx", 48'000), op(OpKind::deleteRemote, "old/report-final-final.pdf"),
      op(OpKind::deleteLocal, "tmp/cache.bin")};
  // Makes 45 operations, under the preview's limit of 200; at 26 pixels a row they need 1170
  // pixels, more than either window is high.
  for (int i = 0; i < 40; ++i) ops.push_back(op(OpKind::upload, "archive/part-" + std::to_string(i) + ".tar", 1 << 20));
  const engine::SyncPlan preview = plan(ops);
  // Forty deletions show the full guard list: six paths and a line for the other 34.
  const engine::SyncPlan guard = remoteDeletions(40, 52);
  for (auto b : {Brightness::light, Brightness::dark})
    for (QSize size : {QSize(390, 800), QSize(1100, 760)})
      for (const l10n::AppLocalizations* l : testing::shotLanguages()) {
        // Brightness, layout and language together keep the file names of the pictures distinct.
        const QString name = QString("%1-%2-%3")
                                 .arg(testing::brightnessName(b))
                                 .arg(testing::layoutName(size))
                                 .arg(qs(l->localeCode()));
        auto w = testing::makeWindow(size, b);
        installLocalizations(w.get(), *l);
        auto a = track(showPreviewDialog(w.get(), preview));
        // Lets pending layout and paint events run before the picture is taken.
        QApplication::processEvents();
        testing::saveShot(w.get(), "plan_dialogs", "preview-" + name);
        // Closes the sheet directly, since the buttons are covered by the tests above.
        sheet(w.get())->pop(false);
        TW_WAIT(a->done);
        // The guard is opened in the same window, so the preview has to be gone before `sheet` is
        // used again.
        TW_WAIT(sheet(w.get()) == nullptr);
        auto g = track(showAttentionDialog(w.get(), guard, "Photos"));
        QApplication::processEvents();
        // The pairing's name in the quotes its language's catalogue sets
        // names in (German „…“, as its titles).
        const std::map<std::string, QString> quoted{{"en", "\"Photos\""},
                                                    {"de", "„Photos“"},
                                                    {"fr", "« Photos »"},
                                                    {"ru", "«Photos»"},
                                                    {"ja", "「Photos」"}};
        // `at` throws for a language without an entry, so a new screenshot language needs its
        // quoted form added to the map.
        EXPECT_TRUE(textOf(w.get(), "attentionBody").contains(quoted.at(l->localeCode())))
            << textOf(w.get(), "attentionBody").toStdString();
        testing::saveShot(w.get(), "plan_dialogs", "guard-" + name);
        sheet(w.get())->pop(false);
        TW_WAIT(g->done);
      }
}

}  // namespace
}  // namespace tw::ui
