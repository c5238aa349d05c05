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
  void setHeight(int height) {
    height_ = height;
    updateGeometry();
  }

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
      QWidget* row;
      if (kinds[static_cast<std::size_t>(i)] == 1) {
        // As a painted heading: a fixed height and no size hint.
        row = new QWidget;
        row->setFixedHeight(30);
      } else {
        row = new FixedRow(50);
      }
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

// A made row that asks for another height moves the rows below it; one
// above the view moves the view with it, so the row seen stays in place.
TEST(LazyRows, ARowThatChangesItsHeightMovesWhatFollows) {
  testing::prepareUi();
  List list(2000, false);
  auto* second = static_cast<FixedRow*>(list.rows->rowIfMade(1));
  second->setHeight(80);
  QApplication::processEvents();
  EXPECT_EQ(list.rows->rowIfMade(1)->height(), 80);
  EXPECT_EQ(list.rows->rowIfMade(2)->y(), 50 + 80);
  EXPECT_EQ(list.rows->height(), 1999 * 50 + 80);

  list.area->verticalScrollBar()->setValue(list.rows->rowIfMade(5)->y());
  QApplication::processEvents();
  const int seen = list.rows->mapFrom(list.area->viewport(), QPoint(0, 0)).y();
  ASSERT_EQ(seen, list.rows->rowIfMade(5)->y());
  second->setHeight(20);
  QApplication::processEvents();
  EXPECT_EQ(list.rows->rowIfMade(5)->y(), 50 + 20 + 3 * 50);
  EXPECT_EQ(list.rows->mapFrom(list.area->viewport(), QPoint(0, 0)).y(), list.rows->rowIfMade(5)->y())
      << "the view stays on the row it showed";
  // Rows made later below still line up with the ones before them.
  list.area->verticalScrollBar()->setValue(list.rows->rowIfMade(5)->y() + 600);
  QApplication::processEvents();
  for (int i = 10; i < 20; ++i) {
    ASSERT_NE(list.rows->rowIfMade(i), nullptr) << i;
    EXPECT_EQ(list.rows->rowIfMade(i)->y(), list.rows->rowIfMade(i - 1)->geometry().bottom() + 1) << i;
  }
}

TEST(LazyRows, AnEmptyListMakesNothing) {
  testing::prepareUi();
  List list(0, false);
  EXPECT_EQ(list.rows->height(), 0);
  EXPECT_TRUE(list.madeInOrder.empty());
}

}  // namespace
}  // namespace tw::ui
