#pragma once
// The desktop table: its columns, the column layout shared by the header
// and the body rows, the header and the body row.

#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "app/ui/design_kit/rows.h"

namespace tw::ui {

struct TableColumn {
  QString label{};
  // Without a width the column is flexible; with one it is scalable, or
  // exactly that wide when fixed.
  std::optional<qreal> width{};
  qreal flex = 1;
  bool alignEnd = false;
  bool fixed = false;
  // The widest cell text the column must show whole (its words, statuses),
  // beside its header label.
  qreal minWidth = 0;
};

struct ColumnSpan {
  qreal left{};
  qreal width{};
  bool operator==(const ColumnSpan&) const = default;
};

inline constexpr qreal kColumnGap = 20;

// The scale of the scalable columns at row width `width` (inside its
// padding): 1 when there are none, else clamped to 0.45..1.
qreal columnScale(const std::vector<TableColumn>& columns, qreal width);
// Where each cell goes, in column order, left edges from 0. `needs` (one
// per column, or none) are the widths the columns' contents ask for: a
// column with a width keeps that width as its least and grows to its need
// out of the width the flexible columns would take beyond 84 each.
std::vector<ColumnSpan> layoutColumns(const std::vector<TableColumn>& columns, qreal width,
                                      const std::vector<qreal>& needs = {});
// What each column's content asks for: the longest word of its upper-cased
// header label in the header's style (a longer label takes two lines), and
// its `minWidth`.
std::vector<qreal> columnNeeds(const std::vector<TableColumn>& columns);
// The header labels' style.
TextStyle tableHeaderStyle(const NativeColors& colors);

// The header: one upper-cased label per column between two rules.
class TableHeader : public QWidget {
  Q_OBJECT
 public:
  TableHeader(std::vector<TableColumn> columns, int height = 30, std::optional<ColorRole> topRuleColor = {},
              QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<TableColumn> columns_;
  std::optional<ColorRole> topRule_;
};

struct TableLineParams {
  Action onTap{};
  int height = 52;
  QString semanticLabel{};
  bool stretch = false;
  QString key{};
};

// A body row: the cells (one per column, taken over) in the column layout,
// inside a ruled row that shows the hover fill when tappable.
class TableLine : public HairlineRow {
  Q_OBJECT
 public:
  TableLine(std::vector<TableColumn> columns, std::vector<QWidget*> cells, TableLineParams params,
            QWidget* parent = nullptr);
  // Its cells, in column order.
  const std::vector<QWidget*>& cells() const { return cells_; }

 private:
  std::vector<QWidget*> cells_;
};

}  // namespace tw::ui
