// The lazily made rows of a long list: only the rows near the view exist,
// rows of each kind take their kind's height, and scrolling makes the rows
// it brings near.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>
#include <set>

#include "app/ui/design_kit/lazy_rows.h"
#include "app/ui/design_kit/scroll_area.h"
#include "app/ui/tests/support/ui_test_support.h"

namespace tw::ui {
namespace {

class FixedRow : public QWidget {
 public:
  explicit FixedRow(int height) : height_(height) {}
  QSize sizeHint() const override { return {100, height_}; }

 private:
  int height_;
};

struct List {
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  QScrollArea* area = nullptr;
  LazyRows* rows = nullptr;
  std::vector<int> madeInOrder;

  // A heading (kind 1, 30 px) before every tenth row of 50 px (kind 0).
  explicit List(int count, bool headings) {
    std::vector<int> kinds;
    for (int i = 0; i < count; ++i) kinds.push_back(headings && i % 10 == 0 ? 1 : 0);
    rows = new LazyRows(kinds, [this, kinds](int i) {
      madeInOrder.push_back(i);
      auto* row = new FixedRow(kinds[static_cast<std::size_t>(i)] == 1 ? 30 : 50);
      row->setObjectName(QStringLiteral("row-%1").arg(i));
      return row;
    });
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(rows);
    col->addStretch();
    area = plainScrollArea(content);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(area);
    window->resize(400, 500);
    window->show();
    QApplication::processEvents();
  }
  std::set<int> made() const {
    std::set<int> out;
    for (int i = 0; i < rows->count(); ++i)
      if (rows->rowIfMade(i)) out.insert(i);
    return out;
  }
};

TEST(LazyRows, MakesOnlyTheRowsNearTheView) {
  testing::prepareUi();
  List list(2000, false);
  EXPECT_EQ(list.rows->height(), 2000 * 50);
  // The 500 px view and half of it below: rows 0 to 15.
  const std::set<int> made = list.made();
  EXPECT_EQ(*made.begin(), 0);
  EXPECT_EQ(*made.rbegin(), 15);
  EXPECT_EQ(made.size(), 16u);
  EXPECT_EQ(list.madeInOrder.size(), 16u) << "a row is made once";
  EXPECT_EQ(list.rows->rowIfMade(7)->geometry(), QRect(0, 350, list.rows->width(), 50));

  list.area->verticalScrollBar()->setValue(50 * 1000);
  QApplication::processEvents();
  for (int i : {995, 1000, 1014}) {
    ASSERT_NE(list.rows->rowIfMade(i), nullptr) << i;
    EXPECT_TRUE(list.rows->rowIfMade(i)->isVisible()) << i;
    EXPECT_EQ(list.rows->rowIfMade(i)->y(), 50 * i);
  }
  EXPECT_EQ(list.rows->rowIfMade(900), nullptr);
  EXPECT_LT(list.made().size(), 40u);
}

TEST(LazyRows, RowsOfEachKindTakeTheirKindsHeight) {
  testing::prepareUi();
  List list(1000, true);
  // 100 headings of 30 px and 900 rows of 50 px.
  EXPECT_EQ(list.rows->height(), 100 * 30 + 900 * 50);
  // Row 25 sits below two headings and 23 rows (rows 0, 10, 20 are
  // headings; 25 comes after 0..24, of which 0, 10, 20 are headings).
  list.area->verticalScrollBar()->setValue(3 * 30 + 22 * 50);
  QApplication::processEvents();
  QWidget* row = list.rows->rowIfMade(25);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->geometry().top(), 3 * 30 + 22 * 50);
  EXPECT_EQ(row->height(), 50);
  QWidget* heading = list.rows->rowIfMade(30);
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->height(), 30);
  EXPECT_EQ(heading->y(), row->y() + 5 * 50);
  // Scrolled to the end: the last rows are made, and touch the list's end.
  list.area->verticalScrollBar()->setValue(list.area->verticalScrollBar()->maximum());
  QApplication::processEvents();
  ASSERT_NE(list.rows->rowIfMade(999), nullptr);
  EXPECT_EQ(list.rows->rowIfMade(999)->geometry().bottom() + 1, list.rows->height());
}

TEST(LazyRows, AnEmptyListMakesNothing) {
  testing::prepareUi();
  List list(0, false);
  EXPECT_EQ(list.rows->height(), 0);
  EXPECT_TRUE(list.madeInOrder.empty());
}

}  // namespace
}  // namespace tw::ui
