// The column layout of desktop tables, as numbers and as placed cells.
#include <gtest/gtest.h>

#include <QApplication>
#include <QVBoxLayout>

#include "app/ui/design_kit/table.h"
#include "app/ui/tests/support/ui_test_support.h"

namespace tw::ui {
namespace {

std::vector<TableColumn> pairingList() {
  return {{.label = "Pairing", .flex = 1.1},
          {.label = "Route", .flex = 1.5},
          {.label = "Schedule", .width = 170},
          {.label = "Status", .width = 110},
          {.label = "Last", .width = 80, .alignEnd = true},
          {.label = "", .width = 96, .fixed = true}};
}

// Needs of the least widths alone.
std::vector<ColumnNeed> least(const std::vector<qreal>& widths) {
  std::vector<ColumnNeed> needs;
  for (qreal w : widths) needs.push_back({.least = w});
  return needs;
}

TEST(TableLayout, ScaleAtSeveralWidths) {
  const struct {
    qreal width;
    qreal scale;
  } cases[] = {
      {900, 1.0},                             // (900 - 100 - 96 - 168) / 360 = 1.49
      {600, (600 - 100 - 96 - 168) / 360.0},  // 0.656
      {500, 0.45},                            // 0.378 clamped
      {100, 0.45},
  };
  for (const auto& c : cases) EXPECT_NEAR(columnScale(pairingList(), c.width), c.scale, 1e-9) << c.width;
  // Only flexible and fixed columns: always 1.
  EXPECT_EQ(columnScale({{.flex = 1}, {.width = 96, .fixed = true}}, 50), 1.0);
}

TEST(TableLayout, CellsAtSixHundred) {
  const auto spans = layoutColumns(pairingList(), 600);
  ASSERT_EQ(spans.size(), 6u);
  EXPECT_NEAR(spans[2].width, 111.4, 0.05);
  EXPECT_NEAR(spans[3].width, 72.1, 0.05);
  EXPECT_NEAR(spans[4].width, 52.4, 0.05);
  EXPECT_EQ(spans[5].width, 96);
  // Flexible cells share what is left 11 : 15, gaps of 20 between cells.
  const qreal left = 600 - 100 - 96 - 0.65556 * 360;
  EXPECT_NEAR(spans[0].width, left * 11 / 26, 0.1);
  EXPECT_NEAR(spans[1].width, left * 15 / 26, 0.1);
  EXPECT_EQ(spans[0].left, 0);
  for (std::size_t i = 1; i < spans.size(); ++i) {
    EXPECT_NEAR(spans[i].left, spans[i - 1].left + spans[i - 1].width + 20, 1e-9);
  }
  EXPECT_NEAR(spans[5].left + spans[5].width, 600, 1e-6);
}

TEST(TableLayout, FullWidthsWhenTheyFitAndNothingLeftWhenTooNarrow) {
  const auto wide = layoutColumns(pairingList(), 900);
  EXPECT_EQ(wide[2].width, 170);
  EXPECT_EQ(wide[3].width, 110);
  EXPECT_EQ(wide[4].width, 80);
  const auto narrow = layoutColumns(pairingList(), 300);
  EXPECT_EQ(narrow[0].width, 0);
  EXPECT_EQ(narrow[1].width, 0);
  EXPECT_NEAR(narrow[2].width, 170 * 0.45, 1e-9);
  EXPECT_EQ(narrow[5].width, 96);
}

TEST(TableLayout, ColumnsGrowToWhatTheirContentNeedsOutOfTheFreeWidth) {
  const struct {
    qreal width;
    std::vector<qreal> needs;
    std::vector<qreal> atLeast;  // each column at least this wide
  } cases[] = {
      // Room enough: the status and last-sync columns hold their words, the
      // flexible ones keep at least 84 between them each.
      {900, {0, 0, 0, 150, 160, 0}, {84, 84, 170, 150, 160, 96}},
      // A flexible column gets its label's word before the weights share.
      {900, {160, 0, 0, 0, 0, 0}, {160, 0, 170, 110, 80, 96}},
      // No needs: the widths of the plain layout.
      {900, {}, {0, 0, 170, 110, 80, 96}},
  };
  for (const auto& c : cases) {
    const auto spans = layoutColumns(pairingList(), c.width, least(c.needs));
    for (std::size_t i = 0; i < spans.size(); ++i)
      EXPECT_GE(spans[i].width, c.atLeast[i] - 1e-9) << c.width << " " << i;
    EXPECT_NEAR(spans.back().left + spans.back().width, c.width, 1e-6) << c.width;
  }
  // Too little room: each grown column gets the same part of what it
  // lacks, and the flexible columns keep 84 each.
  const auto tight = layoutColumns(pairingList(), 780, least({0, 0, 0, 150, 160, 0}));
  const qreal room = 780 - 100 - 96 - 360 - 168;
  EXPECT_NEAR(tight[3].width - 110, 40 * room / 120, 1e-6);
  EXPECT_NEAR(tight[4].width - 80, 80 * room / 120, 1e-6);
  EXPECT_NEAR(tight[0].width + tight[1].width, 168, 1e-6);
  // The plain layout is unchanged by needs the columns already meet.
  EXPECT_EQ(layoutColumns(pairingList(), 600, least({10, 10, 10, 10, 10, 10})), layoutColumns(pairingList(), 600));
}

// The pairing list at 780 with what its cells hold on one line (its
// labels left out): pairing 60, route 400 (cut when narrower), schedule
// 70, status 60, last sync 50. Plain, the flexible columns share 224
// (94.8 and 129.2) and the others keep 170, 110 and 80.
TEST(TableLayout, FreeWidthGoesToTheColumnsThatWouldCutThenToThoseThatWouldWrap) {
  const auto columnsWith = [](std::vector<qreal> content, int cutting) {
    auto columns = pairingList();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      columns[i].label.clear();
      columns[i].fullWidth = content[i];
      columns[i].cuts = static_cast<int>(i) == cutting;
    }
    return columns;
  };
  const auto widths = [](const std::vector<TableColumn>& columns) {
    std::vector<qreal> out;
    for (const auto& span : layoutColumns(columns, 780, columnNeeds(columns))) out.push_back(span.width);
    return out;
  };
  const auto expectWidths = [](const std::vector<qreal>& got, const std::vector<qreal>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    qreal sum = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i], expected[i], 0.05) << "column " << i;
      sum += got[i];
    }
    EXPECT_NEAR(sum + 100, 780, 1e-6);
  };
  // Every column down to what it holds; the route gets all of it (214.8)
  // and is still short of 400.
  expectWidths(widths(columnsWith({60, 400, 70, 60, 50, 0}, 1)), {60, 344, 70, 60, 50, 96});
  // Enough for the route (200) and then the status (150), which would wrap:
  // 110.8 of the 164.8 spare moves, each giver gives its part.
  {
    const qreal moved = 70.8 + 40;
    const qreal spare[] = {94.8 - 60, 100, 30};
    const qreal pool = spare[0] + spare[1] + spare[2];
    expectWidths(
        widths(columnsWith({60, 200, 70, 150, 50, 0}, 1)),
        {94.8 - spare[0] * moved / pool, 200, 170 - spare[1] * moved / pool, 150, 80 - spare[2] * moved / pool, 96});
  }
  // Too little for both: the route first, the status keeps 110 and wraps.
  expectWidths(widths(columnsWith({60, 600, 70, 150, 80, 0}, 1)), {60, 129.2 + 34.8 + 100, 70, 110, 80, 96});
  // Columns whose contents are not known neither give nor take.
  expectWidths(widths(columnsWith({0, 400, 0, 0, 0, 0}, 1)), {94.8, 129.2, 170, 110, 80, 96});
  // A flexible column wider than what it holds gives too; nobody lacks, nothing moves.
  expectWidths(widths(columnsWith({60, 100, 70, 60, 50, 0}, 1)), {94.8, 129.2, 170, 110, 80, 96});
}

// A header label wider than its column takes a line of its own out of the
// free width.
TEST(TableLayout, AHeaderLabelTakesFreeWidthBeforeItWraps) {
  testing::prepareUi();
  auto columns = pairingList();
  columns[4].label = "Letzte Synchronisierung";
  for (std::size_t i = 0; i < columns.size(); ++i) columns[i].fullWidth = 40;
  const auto needs = columnNeeds(columns);
  ASSERT_GT(needs[4].label, 80);
  const auto spans = layoutColumns(columns, 780, needs);
  EXPECT_NEAR(spans[4].width, needs[4].label, 1e-6);
  // Without free width the label keeps the plain width and takes two lines.
  for (auto& c : columns) c.fullWidth = 0;
  EXPECT_LT(layoutColumns(columns, 780, columnNeeds(columns))[4].width, needs[4].label);
}

TEST(TableLayout, FlexWeightsRoundHalvesAwayFromZero) {
  const auto spans = layoutColumns({{.flex = 0.9}, {.flex = 1.0}, {.flex = 1.05}}, 340);
  // 300 left after two gaps, shared 9 : 10 : 11.
  EXPECT_NEAR(spans[0].width, 90, 1e-9);
  EXPECT_NEAR(spans[1].width, 100, 1e-9);
  EXPECT_NEAR(spans[2].width, 110, 1e-9);
}

TEST(TableLayout, TableLineplacesItsCellsLikeTheHeader) {
  testing::prepareUi();
  for (int width : {1000, 660}) {
    auto window = testing::makeWindow({width, 200});
    auto* col = new QVBoxLayout(window.get());
    col->setContentsMargins(0, 0, 0, 0);
    std::vector<QWidget*> cells;
    for (int i = 0; i < 6; ++i) cells.push_back(new QWidget);
    col->addWidget(new TableHeader(pairingList()));
    auto* line = new TableLine(pairingList(), cells, {.height = 56});
    col->addWidget(line);
    col->addStretch();
    window->layout()->activate();
    QApplication::processEvents();
    const auto spans = layoutColumns(pairingList(), width - 60);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const QPoint at = cells[i]->mapTo(window.get(), QPoint(0, 0));
      EXPECT_NEAR(at.x(), 30 + spans[i].left, 1) << width << " cell " << i;
      EXPECT_NEAR(cells[i]->width(), spans[i].width, 1) << width << " cell " << i;
    }
    EXPECT_EQ(line->height(), 57);  // 56 and its bottom rule
  }
}

}  // namespace
}  // namespace tw::ui
