#pragma once
// The desktop table: its columns, the column layout shared by the header
// and the body rows, the header and the body row.

#include <QString>
#include <QStringList>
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
  // The width its widest cell takes on one line (a route, a name, a
  // status); 0 while its contents are not known. Width the column has
  // beyond this and its label is free for the columns that lack some; a
  // column narrower than it takes free width up to it.
  qreal fullWidth = 0;
  // Its cells cut their text with an ellipsis (rather than take a second
  // line) when narrower than fullWidth: free width goes to it first.
  bool cuts = false;
};

// What a column's content asks for.
struct ColumnNeed {
  qreal least = 0;    // what it must have: its longest label word, its minWidth
  qreal label = 0;    // its label on one line
  qreal content = 0;  // its fullWidth: 0 when not known
  bool cuts = false;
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
// per column, or none) are what the columns' contents ask for: a column
// with a width keeps that width as its least and grows to its least need
// out of the width the flexible columns would take beyond 84 each. Then
// the width a column has beyond its label and its known content is free:
// the columns that would cut their text take it first, then those whose
// text or label would take a second line, each its part of what it lacks;
// the columns giving it give each their part of what they have spare.
std::vector<ColumnSpan> layoutColumns(const std::vector<TableColumn>& columns, qreal width,
                                      const std::vector<ColumnNeed>& needs = {});
// What each column's content asks for: the longest word of its upper-cased
// header label in the header's style (a longer label takes two lines) and
// its `minWidth` as its least, the whole label on one line, and its
// `fullWidth` and `cuts`.
std::vector<ColumnNeed> columnNeeds(const std::vector<TableColumn>& columns);
// The width `texts` take in `style`, each whole on one line: the widest,
// rounded up, for `TableColumn::fullWidth`; more than 0 even for no texts
// (a column known to be empty).
qreal widestText(const QStringList& texts, const TextStyle& style);
// The header labels' style.
TextStyle tableHeaderStyle(const NativeColors& colors);

// The header: one upper-cased label per column between two rules.
class TableHeader : public QWidget {
  Q_OBJECT
 public:
  TableHeader(std::vector<TableColumn> columns, int height = 30, std::optional<ColorRole> topRuleColor = {},
              QWidget* parent = nullptr);
  // Lays the labels out again in `columns` (the same labels, new widths).
  void setColumns(std::vector<TableColumn> columns);
  const std::vector<TableColumn>& columns() const { return columns_; }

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
  // Lays the same cells out again in `columns` (new widths), without
  // building the row again.
  void setColumns(std::vector<TableColumn> columns);

 private:
  QWidget* box_;
  std::vector<QWidget*> cells_;
};

}  // namespace tw::ui
