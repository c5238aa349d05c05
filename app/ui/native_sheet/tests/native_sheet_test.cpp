// The modal sheet driven through real widgets: its result for each way of
// closing it, where it sits on compact and desktop windows, its motion, and
// the keyboard.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>

#include "app/state/tests/support/qt_wait.h"
#include "app/ui/native_sheet/native_sheet.h"
#include "app/ui/tests/support/ui_test_support.h"
#include "app/ui/theme/metrics.h"

namespace tw::ui {
namespace {

using testing::track;

// Opens real sheets over a real window and reads them from outside: widgets are found by object
// name, and the answer through the tracked task. A test keeps the window alive while it uses the
// sheet, since the sheet lives inside it, and ends by closing the sheet and waiting for the
// answer.
class Sheet : public ::testing::Test {
 protected:
  // Reduced motion makes the animation take 0 ms, so tests can read the panel's final geometry
  // straight after opening.
  void SetUp() override {
    testing::prepareUi();
    setReducedMotionOverride(true);
  }
  // Clears the override, including one a test has set itself, so that it does not reach later
  // tests.
  void TearDown() override { setReducedMotionOverride(std::nullopt); }

  // A page with one text field that has the focus before the sheet opens.
  std::unique_ptr<QWidget> page(QSize size) {
    auto w = testing::makeWindow(size);
    auto* l = new QVBoxLayout(w.get());
    // Owned by the window, so the pointer holds only while the window of the latest page() call
    // lives.
    pageField = new QLineEdit(w.get());
    pageField->setObjectName("page-field");
    l->addWidget(pageField);
    l->addStretch();
    pageField->setFocus();
    // Lets the focus settle, so the field really has it by the time a sheet opens.
    QApplication::processEvents();
    return w;
  }

  // A scaffold with a name field, cancel (pops nothing) and a primary that
  // pops 42; `body` extra rows make it tall.
  static NativeSheet::Builder form(int extraRows = 0, bool leading = false) {
    // Copies the arguments, because the builder may run after form() has returned.
    return [=](NativeSheet& sheet) {
      auto* name = new QLineEdit;
      name->setObjectName("field-name");
      std::vector<QWidget*> rows{name};
      for (int i = 0; i < extraRows; ++i) {
        auto* spacer = new QWidget;
        // The fixed height makes the added length easy to reckon: 40 rows add 1600.
        spacer->setFixedHeight(40);
        rows.push_back(spacer);
      }
      // Comes after the spacers, which take no focus, so it is the second stop for Tab.
      auto* other = new QLineEdit;
      other->setObjectName("field-other");
      rows.push_back(other);
      // Save pops an int, and showNativeSheet looks for exactly its T in the result. Tests must
      // therefore open this form with int; any other type would give none even after Save.
      return new SheetScaffold({.title = "Title",
                                .children = {new SheetSection("Section", rows)},
                                .footerLeading = leading ? new QWidget : nullptr,
                                .actions = {{.label = "Cancel", .onTap = [&sheet] { sheet.pop(); }, .key = "cancel"},
                                            {.label = "Save",
                                             .onTap = [&sheet] { sheet.pop(42); },
                                             .style = SheetActionStyle::filled,
                                             .key = "save",
                                             .weight = 1.4}}});
    };
  }

  // Null once the sheet is destroyed, which the tests use as the sign that it is gone.
  static NativeSheet* openSheet(QWidget* window) { return window->findChild<NativeSheet*>("nativeSheet"); }
  template <typename W = QWidget>
  static W* find(QWidget* window, const char* key) {
    return window->findChild<W*>(key);
  }

  QLineEdit* pageField = nullptr;
};

// Runs the five ways of closing on both layouts, ten sheets in all, each in a window of its own.
TEST_F(Sheet, ResultIsTheValueItClosesWithAndNoneOtherwise) {
  enum class How { primary, cancel, escape, scrim, enter };
  const struct {
    How how;
    std::optional<int> expected;
  } cases[] = {{How::primary, 42},
               {How::cancel, std::nullopt},
               {How::escape, std::nullopt},
               {How::scrim, std::nullopt},
               {How::enter, 42}};
  for (const auto& c : cases) {
    for (QSize size : {QSize(390, 700), QSize(1000, 700)}) {
      auto w = page(size);
      auto out = track(showNativeSheet<int>(w.get(), form()));
      NativeSheet* sheet = openSheet(w.get());
      ASSERT_NE(sheet, nullptr);
      switch (c.how) {
        case How::primary:
          QTest::mouseClick(find(w.get(), "save"), Qt::LeftButton);
          break;
        case How::cancel:
          QTest::mouseClick(find(w.get(), "cancel"), Qt::LeftButton);
          break;
        case How::escape:
          // Keys go to whatever has the focus, as a user's would, so this also shows that the
          // sheet gets them from its text field.
          QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
          break;
        // The point (10, 10) misses the panel both times: it starts at y = 48 on the compact
        // window, and at x = 265, y = 54 on the desktop one.
        case How::scrim:
          // On compact windows the scrim is the strip at the top; on the
          // desktop the margin beside the panel.
          QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(10, 10));
          break;
        case How::enter:
          // The focus is in the name field here, so Return has to find the primary button by
          // itself.
          QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
          break;
      }
      TW_WAIT(out->done);
      // The message names the case, as one line checks all ten runs.
      EXPECT_EQ(out->value, c.expected) << static_cast<int>(c.how) << " at width " << size.width();
      // The answer may arrive before the sheet is gone, so its removal is awaited separately.
      TW_WAIT(openSheet(w.get()) == nullptr);
    }
  }
}

TEST_F(Sheet, NotDismissibleIgnoresScrimAndEscape) {
  auto w = page({1000, 700});
  auto out =
      track(showNativeSheet<int>(w.get(), form(), {.dismissible = false, .edgeColor = &NativeColors::warnBorder}));
  NativeSheet* sheet = openSheet(w.get());
  QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  // Gives an answer that was wrongly sent the chance to arrive; without it the check below could
  // pass too early.
  QApplication::processEvents();
  EXPECT_FALSE(out->done);
  // Cancel calls pop(), which closes without asking whether the sheet is dismissible. It also ends
  // the task before the window goes.
  QTest::mouseClick(find(w.get(), "cancel"), Qt::LeftButton);
  TW_WAIT(out->done);
  EXPECT_EQ(out->value, std::nullopt);
}

TEST_F(Sheet, ClosingTheWindowUnderTheSheetAnswersNone) {
  auto w = page({1000, 700});
  auto out = track(showNativeSheet<int>(w.get(), form()));
  // Destroys the sheet along with its window, so from here on only the tracked result may be read.
  w.reset();
  TW_WAIT(out->done);
  EXPECT_EQ(out->value, std::nullopt);
}

TEST_F(Sheet, CompactSheetRisesFromTheBottomUnderAStripOfScrim) {
  // 700 - 48 = 652, and a keyboard of 300 leaves 352. With 500 only 152 would remain, so the
  // minimum of 240 applies.
  EXPECT_EQ(compactSheetHeight(700, 48, 0), 652);
  EXPECT_EQ(compactSheetHeight(700, 48, 300), 352);
  EXPECT_EQ(compactSheetHeight(700, 48, 500), 240);
  const struct {
    qreal scrim;
    int height;
  } cases[] = {{48, 652}, {158, 542}, {240, 460}};
  for (const auto& c : cases) {
    auto w = page({390, 700});
    auto out = track(showNativeSheet<int>(w.get(), form(), {.scrimHeight = c.scrim}));
    QWidget* panel = openSheet(w.get())->panel();
    // The panel spans the full width and ends at the window's bottom: a scrim of 158 gives a
    // height of 542 from y = 158.
    EXPECT_EQ(panel->geometry(), QRect(0, 700 - c.height, 390, c.height));
    // The footer rests on the bottom edge; the body takes what is left.
    auto* footer = find(w.get(), "sheetFooter");
    // Maps the point just below the footer's last row, hence 700 and not 699.
    EXPECT_EQ(footer->mapTo(w.get(), QPoint(0, footer->height())).y(), 700);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    TW_WAIT(out->done);
  }
}

TEST_F(Sheet, DesktopPanelHangsBelowTheTopAndShrinksToItsContent) {
  // The left edge is (1000 - 470) / 2 = 265. At a height of 600 the top is still 12, leaving 600 -
  // 24 = 576; one pixel more moves it to 54, leaving 601 - 66 = 535. At 1000 there would be 934,
  // cut to 690.
  EXPECT_EQ(desktopPanelBounds(1000, 600), QRectF(265, 12, 470, 576));
  EXPECT_EQ(desktopPanelBounds(1000, 601), QRectF(265, 54, 470, 535));
  EXPECT_EQ(desktopPanelBounds(1000, 1000), QRectF(265, 54, 470, 690));
  {
    auto w = page({1000, 800});
    auto out = track(showNativeSheet<int>(w.get(), form()));
    const QRect r = openSheet(w.get())->panel()->geometry();
    EXPECT_EQ(r.left(), 265);
    EXPECT_EQ(r.top(), 54);
    EXPECT_EQ(r.width(), 470);
    // This window would allow the full 690, so a lower panel can only come from its content.
    EXPECT_LT(r.height(), 400);  // a short form, not the maximum
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    TW_WAIT(out->done);
  }
  {
    // Long content stops at the maximum and scrolls.
    auto w = page({1000, 1000});
    auto out = track(showNativeSheet<int>(w.get(), form(40)));
    EXPECT_EQ(openSheet(w.get())->panel()->geometry(), QRect(265, 54, 470, 690));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    TW_WAIT(out->done);
  }
}

// A text that takes one line more at the width beside a scroll bar than
// at the body's full width: a body that holds it at its full width shows
// it whole, without a scroll bar. On the desktop the panel is made as tall
// as its content; the compact sheet's body is given content exactly as
// tall as itself.
TEST_F(Sheet, ContentThatFitsNeverScrolls) {
  const TextStyle prose = proseStyle(NativeColors::light());
  const int bar = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  for (const QSize size : {QSize(1000, 700), QSize(390, 700)}) {
    // The desktop body is 2 narrower than the panel's 470.
    const int bodyWidth = size.width() == 390 ? 390 : 468;
    // Padded 20 on either side in its section.
    const qreal full = bodyWidth - 40;
    QString text = QStringLiteral("Anmeldedaten");
    // Adds words until the text needs more height beside the bar than without it, so the case
    // holds for whatever fonts and style are in use. It relies on a bar wider than 0: with equal
    // widths the two heights would never differ.
    while (measureText(text, prose, full).height() == measureText(text, prose, full - bar).height())
      text += QStringLiteral(" ab");
    auto w = page(size);
    // The builder refers to `text` without copying it, which holds because both sheets are closed
    // within the same round of the loop.
    auto open = [&](int filler) {
      return track(showNativeSheet<int>(w.get(), [&text, filler](NativeSheet& sheet) {
        auto* spacer = new QWidget;
        spacer->setFixedHeight(filler);
        auto* note = new TextBlock(text, [](const NativeColors& c) { return proseStyle(c); });
        return new SheetScaffold({.title = "Title",
                                  .children = {new SheetSection(std::nullopt, {spacer, note})},
                                  .actions = {{.label = "Cancel", .onTap = [&sheet] { sheet.pop(); }}}});
      }));
    };
    int filler = 0;
    // The compact sheet's height does not follow its content, so a first sheet is opened only to
    // measure.
    if (size.width() == 390) {
      // The room the compact body leaves beside the content.
      auto first = open(0);
      QApplication::processEvents();
      auto* body = find<QScrollArea>(w.get(), "sheetBody");
      // Without a filler the content leaves this much of the body free: a body of 500 and content
      // of 120 would give 380, which makes the second sheet's content exactly 500.
      filler = body->height() - body->widget()->layout()->totalHeightForWidth(bodyWidth);
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
      TW_WAIT(first->done);
    }
    auto out = open(filler);
    QApplication::processEvents();
    auto* body = find<QScrollArea>(w.get(), "sheetBody");
    ASSERT_NE(body, nullptr);
    // Equal widths mean that no bar takes room beside the text.
    EXPECT_EQ(body->viewport()->width(), bodyWidth) << text.toStdString();
    EXPECT_EQ(body->verticalScrollBar()->maximum(), 0);
    EXPECT_FALSE(body->verticalScrollBar()->isVisible());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    TW_WAIT(out->done);
  }
}

TEST_F(Sheet, FooterButtonsShareACompactRowTenToFourteen) {
  auto w = page({390, 700});
  auto out = track(showNativeSheet<int>(w.get(), form()));
  QWidget* cancel = find(w.get(), "cancel");
  QWidget* save = find(w.get(), "save");
  // 390 - 40 padding - 10 gap = 340, split 10 : 14.
  EXPECT_NEAR(cancel->width(), 340 * 10 / 24.0, 1);
  EXPECT_NEAR(save->width(), 340 * 14 / 24.0, 1);
  EXPECT_EQ(save->height(), 44);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  TW_WAIT(out->done);

  auto out2 = track(showNativeSheet<int>(w.get(), form(0, true)));
  // The bare leading widget asks for no width, so everything fits in one row. The buttons then
  // keep the minimum of 88 and the leading part takes the rest.
  EXPECT_EQ(find(w.get(), "cancel")->width(), 88);
  EXPECT_EQ(find(w.get(), "save")->width(), 88);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  TW_WAIT(out2->done);
}

TEST_F(Sheet, KeyboardFocusMovesInCyclesAndComesBack) {
  auto w = page({1000, 700});
  // Without this the last check, that the focus comes back, would prove nothing.
  ASSERT_EQ(QApplication::focusWidget(), pageField);
  auto out = track(showNativeSheet<int>(w.get(), form()));
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "field-name");
  // Tab runs through the sheet's controls and wraps, never onto the page.
  QStringList seen;
  // There are four controls, so five steps go once round and one further, which shows the wrap.
  for (int i = 0; i < 5; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    seen << QApplication::focusWidget()->objectName();
  }
  EXPECT_EQ(seen, QStringList({"field-other", "cancel", "save", "field-name", "field-other"}));
  // From field-other one step back is field-name, so the backward direction is covered too.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "field-name");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  TW_WAIT(out->done);
  EXPECT_EQ(QApplication::focusWidget(), pageField);
}

TEST_F(Sheet, DisabledActionCannotBeActivated) {
  auto w = page({1000, 700});
  auto out = track(showNativeSheet<int>(w.get(), [](NativeSheet&) {
    return new SheetScaffold(
        {.title = "T", .actions = {{.label = "Save", .style = SheetActionStyle::filled, .key = "save"}}});
  }));
  QTest::mouseClick(find(w.get(), "save"), Qt::LeftButton);
  // The button is still marked as the primary, so Return must respect that it is disabled, just as
  // the click does.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_FALSE(out->done);
  // Dismissing does not depend on the actions, so the sheet can still be closed.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  TW_WAIT(out->done);
}

TEST_F(Sheet, AnimatesUnlessReducedMotionIsAsked) {
  for (bool reduced : {true, false}) {
    // Replaces the value from SetUp before the sheet opens.
    setReducedMotionOverride(reduced);
    for (QSize size : {QSize(390, 700), QSize(1000, 700)}) {
      auto w = page(size);
      auto out = track(showNativeSheet<int>(w.get(), form()));
      NativeSheet* sheet = openSheet(w.get());
      EXPECT_EQ(sheet->animationDuration(), reduced ? 0 : 200);
      if (reduced) {
        EXPECT_EQ(sheet->progress(), 1.0);
      } else {
        // It starts 5 % of its height off its place (below on compact
        // windows, above on the desktop) and settles there.
        EXPECT_LT(sheet->progress(), 1.0);
        // Read before any events run, while the panel is still near its starting place.
        const int start = sheet->panel()->y();
        TW_WAIT_EQ(sheet->progress(), 1.0);
        // 640 separates the two sizes used here. y grows downwards, so a larger start means that
        // the panel came from below.
        if (size.width() < 640) {
          EXPECT_GT(start, sheet->panel()->y());
        } else {
          EXPECT_LT(start, sheet->panel()->y());
        }
      }
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
      TW_WAIT(out->done);
      if (reduced) {
        // Gone at once.
        QApplication::processEvents();
        // With a duration of 0 one round of events is enough, so nothing is waited for.
        EXPECT_EQ(openSheet(w.get()), nullptr);
      } else {
        // With motion the sheet may outlast its answer while it animates out.
        TW_WAIT(openSheet(w.get()) == nullptr);
      }
    }
  }
}

TEST_F(Sheet, CrossingTheCompactWidthMovesTheSheet) {
  auto w = page({1000, 700});
  auto out = track(showNativeSheet<int>(w.get(), form()));
  NativeSheet* sheet = openSheet(w.get());
  EXPECT_FALSE(sheet->compact());
  // Resizes the window under an open sheet. The same pointer is used afterwards, so the sheet has
  // to rearrange itself and not be opened anew.
  w->resize(390, 700);
  QApplication::processEvents();
  EXPECT_TRUE(sheet->compact());
  // The same place a sheet opened at this size gets: 48 of scrim, then 700 - 48 = 652.
  EXPECT_EQ(sheet->panel()->geometry(), QRect(0, 48, 390, 652));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  TW_WAIT(out->done);
}

}  // namespace
}  // namespace tw::ui
