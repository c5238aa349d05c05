// The design-kit blocks react only when they have an action, and the
// choice rows call what their Parts say.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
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
#include "app/ui/theme/metrics.h"

namespace tw::ui {
namespace {

class Blocks : public ::testing::Test {
 protected:
  void SetUp() override {
    window = testing::makeWindow({800, 600});
    column = new QVBoxLayout(window.get());
  }
  template <typename W>
  W* add(W* w) {
    column->addWidget(w);
    window->layout()->activate();
    QApplication::processEvents();
    return w;
  }
  std::unique_ptr<QWidget> window;
  QVBoxLayout* column = nullptr;
};

// A text block's measures follow its text, its style and the width asked
// for, however often a layout asks: each answer is the one a block made
// afresh gives.
TEST_F(Blocks, TextBlockMeasuresFollowItsTextStyleAndWidth) {
  const QString shortText = QStringLiteral("Short");
  const QString longText = QStringLiteral("A much longer text that wraps onto more lines than one at a narrow width");
  auto body = [](qreal size) {
    return [size](const NativeColors& c) { return plainStyle(size, c.ink); };
  };
  auto fresh = [&](const QString& text, qreal size, int width) {
    TextBlock b(text, body(size));
    return std::pair{b.sizeHint(), b.heightForWidth(width)};
  };
  auto* block = add(new TextBlock(shortText, body(TypeSize::body)));
  for (int width : {60, 400, 60, 120, 400, 60}) {
    SCOPED_TRACE(width);
    EXPECT_EQ(block->heightForWidth(width), fresh(shortText, TypeSize::body, width).second);
  }
  block->setText(longText);
  for (int width : {60, 400, 60, 120}) {
    SCOPED_TRACE(width);
    EXPECT_EQ(block->heightForWidth(width), fresh(longText, TypeSize::body, width).second);
    EXPECT_EQ(block->sizeHint(), fresh(longText, TypeSize::body, width).first);
  }
  EXPECT_GT(block->heightForWidth(60), block->heightForWidth(400));
  block->setStyleFn(body(TypeSize::lead * 2));
  for (int width : {60, 400}) {
    SCOPED_TRACE(width);
    EXPECT_EQ(block->heightForWidth(width), fresh(longText, TypeSize::lead * 2, width).second);
    EXPECT_EQ(block->sizeHint(), fresh(longText, TypeSize::lead * 2, width).first);
  }
}

TEST_F(Blocks, BlockButtonOnlyWithAnAction) {
  int taps = 0;
  auto* on = add(new BlockButton({.label = "Go", .onTap = [&] { ++taps; }, .key = "go"}));
  auto* off = add(new BlockButton({.label = "No", .key = "no"}));
  QTest::mouseClick(on, Qt::LeftButton);
  QTest::mouseClick(off, Qt::LeftButton);
  off->setFocus();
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
  TW_WAIT(window->isActiveWindow());
  const QImage plain = second->grab().toImage();
  // Focus the code (or a click) gives shows nothing, as on an unfocused block.
  second->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(second->hasFocus());
  EXPECT_EQ(second->grab().toImage(), plain);
  // Focus moved with the Tab key is tinted.
  first->setFocus(Qt::OtherFocusReason);
  second->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(second->hasFocus());
  EXPECT_NE(second->grab().toImage(), plain);
}

TEST_F(Blocks, SegmentedGridReselectOrChange) {
  std::vector<int> changed;
  int reselected = 0;
  const std::vector<Segment<int>> items = {{1, "1"}, {2, "2"}, {4, "4"}};
  auto* withReselect = add(new SegmentedGrid<int>(
      items, 2, [&](int v) { changed.push_back(v); }, [&] { ++reselected; }));
  QTest::mouseClick(withReselect->cells()[1], Qt::LeftButton);
  QTest::mouseClick(withReselect->cells()[2], Qt::LeftButton);
  EXPECT_EQ(reselected, 1);
  EXPECT_EQ(changed, std::vector<int>{4});

  changed.clear();
  auto* plain = add(new SegmentedGrid<int>(items, 2, [&](int v) { changed.push_back(v); }));
  QTest::mouseClick(plain->cells()[1], Qt::LeftButton);
  EXPECT_EQ(changed, std::vector<int>{2});

  auto* none = add(new SegmentedGrid<int>(items, std::nullopt, [&](int v) { changed.push_back(v); }));
  EXPECT_FALSE(none->selectedIndex().has_value());
  for (auto* cell : none->cells()) EXPECT_FALSE(cell->checked());
}

// The size each label was drawn at, by text, in a picture of `root`.
std::map<QString, qreal> drawnSizes(QWidget* root) {
  root->window()->layout()->activate();
  QApplication::processEvents();
  DrawnTextRecorder recorder;
  (void)root->grab();
  std::map<QString, qreal> sizes;
  for (const DrawnText& d : recorder.texts()) {
    EXPECT_FALSE(d.elided || d.brokenInside) << d.text.toStdString();
    if (d.labelSize > 0) sizes[d.text] = d.size;
  }
  return sizes;
}

// A label too long for its cell is set smaller, and the controls beside it
// in its group with it: the choices of one grid, the cells of one strip,
// the buttons of one row. Controls in rows of their own keep their sizes,
// and a group with room keeps the style's size.
TEST_F(Blocks, ControlsSideBySideShareOneLabelSize) {
  const std::vector<Segment<int>> directions = {
      {0, "Hochladen", QString("→")}, {1, "Herunterladen", QString("←")}, {2, "Bidirektional", QString("⇄")}};
  auto* grid = add(new SegmentedGrid<int>(directions, 0, [](int) {}));
  auto* strip = add(new ActionStrip({{.icon = Icon::sync, .label = "Alle synchronisieren"},
                                     {.icon = Icon::eye, .label = "Vorschau"},
                                     {.label = "Bearbeiten", .muted = true}}));
  auto* row = add(new QWidget);
  auto* buttons = new QHBoxLayout(row);
  // As a compact sheet's footer shares its row: in parts, whatever the
  // labels need.
  for (const char* label : {"Abbrechen", "Verbindungseinstellungen"}) {
    auto* button = new BlockButton({.label = label, .onTap = [] {}});
    button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    buttons->addWidget(button, 1);
  }
  auto* stacked = add(new QWidget);
  stacked->setFixedWidth(200);
  auto* column = new QVBoxLayout(stacked);
  column->addWidget(new BlockButton({.label = "Abbrechen", .onTap = [] {}}));
  column->addWidget(new BlockButton({.label = "Verbindungseinstellungen", .onTap = [] {}}));

  window->resize(800, 600);
  for (QWidget* group : {static_cast<QWidget*>(grid), static_cast<QWidget*>(strip), row}) {
    for (const auto& [text, size] : drawnSizes(group)) EXPECT_EQ(size, group == row ? 14 : 13) << text.toStdString();
  }
  window->resize(360, 600);
  for (QWidget* group : {static_cast<QWidget*>(grid), static_cast<QWidget*>(strip), row}) {
    const auto sizes = drawnSizes(group);
    ASSERT_EQ(sizes.size(), group == row ? 2u : 3u);
    const qreal first = sizes.begin()->second;
    EXPECT_LT(first, group == row ? 14 : 13);
    for (const auto& [text, size] : sizes) EXPECT_EQ(size, first) << text.toStdString();
  }
  const auto alone = drawnSizes(stacked);
  EXPECT_EQ(alone.at("Abbrechen"), 14);
  EXPECT_LT(alone.at("Verbindungseinstellungen"), 14);
}

TEST_F(Blocks, TabBarSelectsByPosition) {
  std::vector<int> picked;
  auto* bar =
      add(new AppTabBar({{Icon::pairings, "Pairings", "tab-pairings"}, {Icon::cloud, "Accounts", "tab-accounts"}}, -1,
                        [&](int i) { picked.push_back(i); }));
  for (auto* cell : bar->findChildren<Tappable*>()) EXPECT_FALSE(cell->checked());
  QTest::mouseClick(window->findChild<QWidget*>("tab-accounts"), Qt::LeftButton);
  QTest::mouseClick(window->findChild<QWidget*>("tab-accounts"), Qt::LeftButton);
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
    auto* item = popup->findChild<QWidget*>(entry);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->height(), 40);
    QTest::mouseClick(item, Qt::LeftButton);
    TW_WAIT(menu->openMenu() == nullptr);
  }
  EXPECT_EQ(edits, 1);
  EXPECT_EQ(deletes, 1);
  // Dismissed: nothing is called.
  QTest::mouseClick(menu, Qt::LeftButton);
  TW_WAIT(menu->openMenu() != nullptr);
  static_cast<QMenu*>(menu->openMenu())->close();
  TW_WAIT(menu->openMenu() == nullptr);
  EXPECT_EQ(edits + deletes, 2);
}

TEST_F(Blocks, HairlineRowHoversOnlyWithAnAction) {
  auto* plain = add(new HairlineRow(new QWidget, {.minHeight = 40}));
  auto* tappable = add(new HairlineRow(new QWidget, {.onTap = [] {}, .minHeight = 40}));
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(plain, &enter);
  QApplication::sendEvent(tappable, &enter);
  EXPECT_FALSE(plain->isHovered());
  EXPECT_TRUE(tappable->isHovered());
  const QColor hover = testing::pixelAt(tappable->grab().toImage(), 5, 5);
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
  EXPECT_LE(area->width(), header->width() * 0.6 + 1);
  EXPECT_GT(actions.back()->y(), actions.front()->y());  // wrapped onto a second line
  for (auto* a : actions) EXPECT_LE(a->geometry().right(), area->width());
}

TEST_F(Blocks, OwnTextsComeFromTheCatalogueWhereTheyAreShown) {
  installLocalizations(window.get(), l10n::AppLocalizationsDe());
  // Made without a parent, as screens do before adding them to a layout.
  auto* back = add(new BackChevron([] {}));
  auto* more = add(new RowMenu([] {}, [] {}));
  EXPECT_EQ(back->accessibleName(), qs(l10n::AppLocalizationsDe().backAction()));
  EXPECT_EQ(more->toolTip(), qs(l10n::AppLocalizationsDe().moreAction()));
  EXPECT_NE(more->toolTip(), "More");
}

TEST_F(Blocks, SettingRowIsAButtonOnlyWithAnAction) {
  auto* plain = add(new SettingRow({.label = "Device", .key = "device"}));
  auto* valued = add(new SettingRow({.label = "Device", .value = "ada", .onTap = [] {}}));
  EXPECT_EQ(plain->accessibleName(), "Device");
  EXPECT_FALSE(plain->tappable());
  EXPECT_EQ(valued->accessibleName(), "Device: ada");
  EXPECT_TRUE(valued->tappable());
  EXPECT_EQ(QAccessible::queryAccessibleInterface(plain)->role(), QAccessible::StaticText);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(valued)->role(), QAccessible::Button);
  auto* button = add(new BlockButton({.label = "Go"}));
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(button);
  EXPECT_EQ(a->text(QAccessible::Name), "Go");
  EXPECT_EQ(a->role(), QAccessible::Button);
  EXPECT_TRUE(a->state().disabled);
}

}  // namespace
}  // namespace tw::ui
