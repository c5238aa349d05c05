// The design-kit blocks react only when they have an action, the choice
// rows call what they are given, and a text block's measures follow its
// text and face.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>
#include <map>

#include "app/state/tests/support/qt_wait.h"
#include "app/ui/design_kit/headers.h"
#include "app/ui/design_kit/navigation.h"
#include "app/ui/design_kit/rows.h"
#include "app/ui/tests/support/ui_test_support.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/text_painting.h"

namespace tw::ui {
namespace {

// Gives each test a fresh 800 by 600 window with a vertical layout. Blocks passed to `add` become
// children of the window and are deleted with it, so the tests hold plain pointers.
class Blocks : public ::testing::Test {
 protected:
  void SetUp() override {
    window = testing::makeWindow({800, 600});
    column = new QVBoxLayout(window.get());
  }
  template <typename W>
  W* add(W* w) {
    column->addWidget(w);
    // Layout runs at once and the pending events are delivered, so the block has its real geometry
    // before a test clicks or measures it.
    window->layout()->activate();
    QApplication::processEvents();
    return w;
  }
  std::unique_ptr<QWidget> window;
  QVBoxLayout* column = nullptr;
};

// The measures a block keeps for a layout's repeated questions go with a
// new text or a new face; a new colour alone keeps them.
TEST_F(Blocks, TextBlockMeasuresFollowItsTextAndFace) {
  const QString shortText = QStringLiteral("Keep both versions");
  // Begins with the short text, so it can only be wider on one line, and it is long enough to wrap
  // at 200.
  const QString longText = shortText + QStringLiteral(" and rename the copy that came from the other device");
  auto* block = add(new TextBlock(shortText, [](const NativeColors& c) { return plainStyle(13, c.ink); }));
  const int oneLine = block->heightForWidth(200);
  // The same question twice: a kept measure has to equal the first answer.
  EXPECT_EQ(block->heightForWidth(200), oneLine);
  const QSize natural = block->sizeHint();
  block->setText(longText);
  EXPECT_GT(block->heightForWidth(200), oneLine);
  EXPECT_GT(block->sizeHint().width(), natural.width());
  // The expected height is measured afresh from the text and the current style, so a measure left
  // over from the short text would show.
  EXPECT_EQ(block->heightForWidth(200), static_cast<int>(measureText(longText, block->currentStyle(), 200).height()));
  block->setStyleFn([](const NativeColors& c) { return plainStyle(20, c.ink); });
  // The face went from 13 to 20 while the text and the width stayed, so only the style can have
  // made the old height wrong.
  EXPECT_EQ(block->heightForWidth(200), static_cast<int>(measureText(longText, block->currentStyle(), 200).height()));
  block->setStyleFn([](const NativeColors& c) { return plainStyle(20, c.danger); });
  EXPECT_EQ(block->heightForWidth(200), static_cast<int>(measureText(longText, block->currentStyle(), 200).height()));
  // More widths than it keeps, asked again.
  for (int w : {90, 120, 150, 180, 210, 240, 90, 240})
    EXPECT_EQ(block->heightForWidth(w), static_cast<int>(measureText(longText, block->currentStyle(), w).height()))
        << w;
}

// Each wrapped line fits its width, and no line could have taken the next
// word: lines end as late as they can, at a word break, in every width.
TEST_F(Blocks, WrappedLinesTakeAsManyWordsAsFit) {
  // Holds one line feed, so both kinds of line end occur: a wrap between words and a forced break.
  const QString text = QStringLiteral(
      "A first two-way run onto a folder the server already holds keeps both versions of every file that "
      "differs.\nThe copy takes the name of the device it came from, and nothing is lost on either side.");
  const TextStyle style = plainStyle(13, Qt::black);
  const QFontMetricsF metrics(style.fontFor(text));
  // From a width that holds a word or two up to one that holds most of a sentence.
  for (int width : {60, 97, 140, 233, 400, 1000}) {
    // The image only gives the painter a surface; its pixels are not read, so it is not filled.
    QImage image(width, 1000, QImage::Format_ARGB32);
    QPainter painter(&image);
    // Has to exist before drawText, as it collects the texts drawn during its life.
    DrawnTextRecorder recorder;
    drawText(painter, QRectF(0, 0, width, 1000), text, style);
    painter.end();
    ASSERT_EQ(recorder.texts().size(), 1u);
    const QStringList lines = recorder.texts().front().lines;
    ASSERT_FALSE(lines.isEmpty());
    // Spaces are removed on both sides and the line feed from the source, because a break may drop
    // them. What is left shows that no word was lost, doubled or moved.
    EXPECT_EQ(lines.join(QString()).remove(' '), QString(text).remove(' ').remove('\n')) << width;
    for (int i = 0; i < lines.size(); ++i) {
      EXPECT_LE(metrics.horizontalAdvance(lines[i]), width) << width << ": " << lines[i].toStdString();
      // The last line has no next word to try.
      if (i + 1 == lines.size()) continue;
      // The line that ends before a line feed ends there.
      const int at = text.indexOf(lines[i]);
      // Finds the line in the source and looks at the character after it; a line feed there means
      // the line ended early by force, so the next word may well have fitted.
      const bool beforeFeed = at >= 0 && text.mid(at + lines[i].size()).startsWith('\n');
      if (beforeFeed) continue;
      const QString nextWord = lines[i + 1].section(' ', 0, 0);
      // The line with a space and the next line's first word has to be too wide, or the break came
      // too early.
      EXPECT_GT(metrics.horizontalAdvance(lines[i] + ' ' + nextWord), width)
          << width << ": " << lines[i].toStdString() << " | " << nextWord.toStdString();
    }
  }
}

TEST_F(Blocks, BlockButtonOnlyWithAnAction) {
  int taps = 0;
  auto* on = add(new BlockButton({.label = "Go", .onTap = [&] { ++taps; }, .key = "go"}));
  auto* off = add(new BlockButton({.label = "No", .key = "no"}));
  // Both buttons are clicked, and the one without an action also gets a key press, yet only one
  // tap may be counted.
  QTest::mouseClick(on, Qt::LeftButton);
  QTest::mouseClick(off, Qt::LeftButton);
  off->setFocus();
  // The key event is sent straight to the widget, so it arrives whatever the focus policy says.
  QTest::keyClick(off, Qt::Key_Space);
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(window->findChild<BlockButton*>("go"), on);
  EXPECT_EQ(off->focusPolicy(), Qt::NoFocus);
  // Drawn at half opacity: the label is paler than the enabled one.
  const QImage a = on->grab().toImage();
  const QImage b = off->grab().toImage();
  EXPECT_NE(a, b);
}

TEST_F(Blocks, OnlyKeyboardFocusIsTinted) {
  auto* first = add(new BlockButton({.label = "One", .onTap = [] {}, .key = "one"}));
  auto* second = add(new BlockButton({.label = "Two", .onTap = [] {}, .key = "two"}));
  window->show();
  QApplication::setActiveWindow(window.get());
  // A widget reports hasFocus only in the active window, so the checks below would fail before
  // this.
  TW_WAIT(window->isActiveWindow());
  // The reference picture is of the same block before it had any focus, so only the focus can
  // change it.
  const QImage plain = second->grab().toImage();
  // Focus the code (or a click) gives shows nothing, as on an unfocused block.
  second->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(second->hasFocus());
  EXPECT_EQ(second->grab().toImage(), plain);
  // Focus moved with the Tab key is tinted.
  first->setFocus(Qt::OtherFocusReason);
  // The focus had to go to the other block in between: giving it to its present holder sends no
  // event, and the Tab reason would not arrive.
  second->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(second->hasFocus());
  EXPECT_NE(second->grab().toImage(), plain);
}

TEST_F(Blocks, SegmentedGridReselectOrChange) {
  std::vector<int> changed;
  int reselected = 0;
  // The values differ from the positions, so a grid that reported positions would be caught: the
  // cell at 2 has to report 4.
  const std::vector<Segment<int>> items = {{1, "1"}, {2, "2"}, {4, "4"}};
  auto* withReselect = add(new SegmentedGrid<int>(
      items, 2, [&](int v) { changed.push_back(v); }, [&] { ++reselected; }));
  QTest::mouseClick(withReselect->cells()[1], Qt::LeftButton);
  QTest::mouseClick(withReselect->cells()[2], Qt::LeftButton);
  // Value 2 is selected and sits at position 1, so the first click is the reselection and the
  // second the change.
  EXPECT_EQ(reselected, 1);
  EXPECT_EQ(changed, std::vector<int>{4});

  changed.clear();
  auto* plain = add(new SegmentedGrid<int>(items, 2, [&](int v) { changed.push_back(v); }));
  QTest::mouseClick(plain->cells()[1], Qt::LeftButton);
  // Without a reselect callback, a click on the selected cell goes to the change callback with the
  // same value.
  EXPECT_EQ(changed, std::vector<int>{2});

  auto* none = add(new SegmentedGrid<int>(items, std::nullopt, [&](int v) { changed.push_back(v); }));
  EXPECT_FALSE(none->selectedIndex().has_value());
  for (auto* cell : none->cells()) EXPECT_FALSE(cell->checked());
}

// Each label drawn in a picture of `root`: its size and its lines.
std::map<QString, std::pair<qreal, QStringList>> drawnLabels(QWidget* root) {
  // The whole window is laid out, not just `root`, since a test may have resized it just before.
  root->window()->layout()->activate();
  QApplication::processEvents();
  // Grabbing paints the widget, and the recorder notes what is drawn; the picture itself is
  // dropped.
  DrawnTextRecorder recorder;
  (void)root->grab();
  std::map<QString, std::pair<qreal, QStringList>> labels;
  for (const DrawnText& d : recorder.texts()) {
    // Checked for every text, labels or not: none may be cut short or broken within a word.
    EXPECT_FALSE(d.elided || d.brokenInside || d.splitsWord) << d.text.toStdString();
    // The text is the key, so two labels with the same text would count as one.
    if (d.label) labels[d.text] = {d.size, d.lines};
  }
  return labels;
}

// A label keeps its style's size however narrow its control: one too long
// for its cell takes a second line, broken where a word ends, and the
// controls beside it keep their one line.
TEST_F(Blocks, LabelsKeepTheirStylesSizeAndWrapAtAWord) {
  const std::vector<Segment<int>> directions = {
      {0, "Hochladen", QString("→")}, {1, "Nur holen", QString("←")}, {2, "Beide", QString("⇄")}};
  auto* grid = add(new SegmentedGrid<int>(directions, 0, [](int) {}));
  auto* strip = add(new ActionStrip({{.icon = Icon::sync, .label = "Alle abgleichen"},
                                     {.icon = Icon::eye, .label = "Vorschau"},
                                     {.label = "Bearbeiten", .muted = true}}));
  auto* row = add(new QWidget);
  auto* buttons = new QHBoxLayout(row);
  for (const char* label : {"Abbrechen", "Verbindung jetzt testen"}) {
    auto* button = new BlockButton({.label = label, .onTap = [] {}});
    // With the size hint ignored and equal stretch, both buttons get the same width whatever their
    // labels need, which forces the longer one to wrap.
    button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    buttons->addWidget(button, 1);
  }
  // The narrow width comes last and stays set for the checks after the loop.
  for (const int width : {800, 360}) {
    SCOPED_TRACE(width);
    window->resize(width, 600);
    for (QWidget* group : {static_cast<QWidget*>(grid), static_cast<QWidget*>(strip), row}) {
      const auto labels = drawnLabels(group);
      // The grid and the strip have three labels each and the row of buttons two; the arrows of
      // the segments are not counted.
      ASSERT_EQ(labels.size(), group == row ? 2u : 3u);
      for (const auto& [text, drawn] : labels) {
        EXPECT_EQ(drawn.first, group == row ? 14 : 13) << text.toStdString();
        // One line is demanded only at the full width. At 360 the loop still checks the size and
        // that no word is split.
        if (width == 800) {
          EXPECT_EQ(drawn.second.size(), 1) << text.toStdString();
        }
      }
    }
  }
  const auto narrow = drawnLabels(row);
  EXPECT_EQ(narrow.at("Abbrechen").second.size(), 1);
  EXPECT_EQ(narrow.at("Verbindung jetzt testen").second.size(), 2);
}

TEST_F(Blocks, TabBarSelectsByPosition) {
  std::vector<int> picked;
  auto* bar =
      add(new AppTabBar({{Icon::pairings, "Pairings", "tab-pairings"}, {Icon::cloud, "Accounts", "tab-accounts"}}, -1,
                        [&](int i) { picked.push_back(i); }));
  // A selected index of -1 matches no tab.
  for (auto* cell : bar->findChildren<Tappable*>()) EXPECT_FALSE(cell->checked());
  QTest::mouseClick(window->findChild<QWidget*>("tab-accounts"), Qt::LeftButton);
  QTest::mouseClick(window->findChild<QWidget*>("tab-accounts"), Qt::LeftButton);
  // The second click on the same tab is reported again, not swallowed as a repeat.
  EXPECT_EQ(picked, (std::vector<int>{1, 1}));
  // Compact bottom inset below the items on a desktop window: 12.
  EXPECT_EQ(bar->height(), 12 + 42 + 12);
}

TEST_F(Blocks, RowMenuCallsTheChosenEntryOnly) {
  int edits = 0, deletes = 0;
  auto* menu = add(new RowMenu([&] { ++edits; }, [&] { ++deletes; }));
  for (const char* entry : {"edit", "delete"}) {
    QTest::mouseClick(menu, Qt::LeftButton);
    TW_WAIT(menu->openMenu() != nullptr);
    auto* popup = menu->openMenu();
    // The entries are found by object name, so the test does not depend on their texts.
    auto* item = popup->findChild<QWidget*>(entry);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->height(), 40);
    QTest::mouseClick(item, Qt::LeftButton);
    // Waits for the menu to be gone, or the next round could pick up the old one as its open menu.
    TW_WAIT(menu->openMenu() == nullptr);
  }
  EXPECT_EQ(edits, 1);
  EXPECT_EQ(deletes, 1);
  // Dismissed: nothing is called.
  QTest::mouseClick(menu, Qt::LeftButton);
  TW_WAIT(menu->openMenu() != nullptr);
  static_cast<QMenu*>(menu->openMenu())->close();
  TW_WAIT(menu->openMenu() == nullptr);
  // The sum is still the one edit and one delete from the loop.
  EXPECT_EQ(edits + deletes, 2);
}

TEST_F(Blocks, HairlineRowHoversOnlyWithAnAction) {
  auto* plain = add(new HairlineRow(new QWidget, {.minHeight = 40}));
  auto* tappable = add(new HairlineRow(new QWidget, {.onTap = [] {}, .minHeight = 40}));
  // The enter event is made by hand, so the test does not depend on where the real pointer is.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(plain, &enter);
  QApplication::sendEvent(tappable, &enter);
  EXPECT_FALSE(plain->isHovered());
  EXPECT_TRUE(tappable->isHovered());
  const QColor hover = testing::pixelAt(tappable->grab().toImage(), 5, 5);
  // Both rows got the same enter event and have the same empty child, so the fill at this point
  // comes from the action alone. The point lies clear of the bottom rule.
  EXPECT_NE(hover, testing::pixelAt(plain->grab().toImage(), 5, 5));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(tappable, &leave);
  EXPECT_FALSE(tappable->isHovered());
}

TEST_F(Blocks, DesktopHeaderActionsWrapWithinSixtyPercent) {
  auto* bare = add(new DesktopHeader({.title = "Pairings"}));
  EXPECT_EQ(bare->actionArea(), nullptr);
  std::vector<QWidget*> actions;
  for (int i = 0; i < 6; ++i)
    actions.push_back(new HeaderAction({.label = QString("Action number %1").arg(i), .onTap = [] {}}));
  auto* header = add(new DesktopHeader({.title = "Pairings", .actions = actions}));
  QWidget* area = header->actionArea();
  ASSERT_NE(area, nullptr);
  // The extra 1 allows for rounding: a header 700 wide may give its actions up to 421.
  EXPECT_LE(area->width(), header->width() * 0.6 + 1);
  EXPECT_GT(actions.back()->y(), actions.front()->y());  // wrapped onto a second line
  // Wrapping must also keep each action inside the area, not only move some of them down.
  for (auto* a : actions) EXPECT_LE(a->geometry().right(), area->width());
}

TEST_F(Blocks, OwnTextsComeFromTheCatalogueWhereTheyAreShown) {
  // Installed on the window before the blocks are added, as they find their texts through the
  // window they end up in.
  installLocalizations(window.get(), l10n::AppLocalizationsDe());
  // Made without a parent, as screens do before adding them to a layout.
  auto* back = add(new BackChevron([] {}));
  auto* more = add(new RowMenu([] {}, [] {}));
  EXPECT_EQ(back->accessibleName(), qs(l10n::AppLocalizationsDe().backAction()));
  EXPECT_EQ(more->toolTip(), qs(l10n::AppLocalizationsDe().moreAction()));
  // Makes sure the German entry is not the same as the English word, which would let the check
  // above pass without a translation.
  EXPECT_NE(more->toolTip(), "More");
}

TEST_F(Blocks, SettingRowIsAButtonOnlyWithAnAction) {
  auto* plain = add(new SettingRow({.label = "Device", .key = "device"}));
  auto* valued = add(new SettingRow({.label = "Device", .value = "ada", .onTap = [] {}}));
  EXPECT_EQ(plain->accessibleName(), "Device");
  EXPECT_FALSE(plain->tappable());
  EXPECT_EQ(valued->accessibleName(), "Device: ada");
  EXPECT_TRUE(valued->tappable());
  // The role follows the action: the row without one is announced as plain text, the one with it
  // as a button.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(plain)->role(), QAccessible::StaticText);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(valued)->role(), QAccessible::Button);
  auto* button = add(new BlockButton({.label = "Go"}));
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(button);
  EXPECT_EQ(a->text(QAccessible::Name), "Go");
  EXPECT_EQ(a->role(), QAccessible::Button);
  // Unlike a setting row, a block button without an action stays a button and is reported as
  // disabled.
  EXPECT_TRUE(a->state().disabled);
}

}  // namespace
}  // namespace tw::ui
