#include "app/ui/design_kit/table.h"

#include <QFontMetricsF>

#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>

namespace tw::ui {
namespace {

bool flexible(const TableColumn& c) {
  return !c.width.has_value();
}
// Halves away from zero: flex 1.05 gives 11.
int flexWeight(qreal flex) {
  return static_cast<int>(std::round(flex * 10));
}

// Lays the cells out in the column layout whenever the row's size changes.
class CellsBox : public QWidget {
 public:
  CellsBox(std::vector<TableColumn> columns, std::vector<QWidget*> cells, int height, bool stretch, QWidget* parent)
      : QWidget(parent),
        columns_(std::move(columns)),
        needs_(columnNeeds(columns_)),
        cells_(std::move(cells)),
        stretch_(stretch) {
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    for (QWidget* cell : cells_) cell->setParent(this);
  }

  void setColumns(std::vector<TableColumn> columns) {
    columns_ = std::move(columns);
    needs_ = columnNeeds(columns_);
    layOut(width());
  }

 protected:
  void resizeEvent(QResizeEvent* event) override { layOut(event->size().width()); }

 private:
  void layOut(int width) {
    const auto spans = layoutColumns(columns_, width, needs_);
    for (std::size_t i = 0; i < cells_.size() && i < spans.size(); ++i) {
      QWidget* cell = cells_[i];
      const int left = static_cast<int>(std::round(spans[i].left));
      const int w = static_cast<int>(std::round(spans[i].left + spans[i].width)) - left;
      int h = height();
      int top = 0;
      if (!stretch_) {
        h = std::min(height(), cell->hasHeightForWidth() ? cell->heightForWidth(w) : cell->sizeHint().height());
        top = (height() - h) / 2;
      }
      cell->setGeometry(left, top, std::max(0, w), h);
      cell->setVisible(w > 0);
    }
  }

  std::vector<TableColumn> columns_;
  std::vector<ColumnNeed> needs_;
  std::vector<QWidget*> cells_;
  bool stretch_;
};

}  // namespace

qreal columnScale(const std::vector<TableColumn>& columns, qreal width) {
  const qreal n = static_cast<qreal>(columns.size());
  qreal flexCount = 0, fixedSum = 0, scaleSum = 0;
  for (const auto& c : columns) {
    if (flexible(c))
      flexCount += 1;
    else if (c.fixed)
      fixedSum += *c.width;
    else
      scaleSum += *c.width;
  }
  if (scaleSum == 0) return 1.0;
  const qreal scale = (width - std::max<qreal>(0, n - 1) * kColumnGap - fixedSum - flexCount * 84) / scaleSum;
  return std::clamp(scale, 0.45, 1.0);
}

namespace {

// The widths of the columns before free width moves: the scalable ones at
// the table's scale, grown to their least need out of the flexible
// columns' room beyond 84 each, the flexible ones sharing the rest.
std::vector<qreal> plainWidths(const std::vector<TableColumn>& columns, qreal width,
                               const std::vector<ColumnNeed>& needs) {
  const qreal scale = columnScale(columns, width);
  const auto need = [&](std::size_t i) { return i < needs.size() ? needs[i].least : 0.0; };
  std::vector<qreal> widths(columns.size(), 0);
  qreal taken = std::max<qreal>(0, static_cast<qreal>(columns.size()) - 1) * kColumnGap;
  qreal flexFloor = 0, grow = 0;
  int weights = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const auto& c = columns[i];
    if (flexible(c)) {
      weights += flexWeight(c.flex);
      flexFloor += std::max<qreal>(84, need(i));
      continue;
    }
    widths[i] = c.fixed ? *c.width : *c.width * scale;
    taken += widths[i];
    grow += std::max<qreal>(0, need(i) - widths[i]);
  }
  // A column too narrow for its label or its words takes what the flexible
  // columns would have beyond their share of 84 (or their own label); when
  // that is not enough, each gets the same part of what it lacks.
  if (grow > 0) {
    const qreal room = std::max<qreal>(0, width - taken - flexFloor);
    const qreal part = std::min<qreal>(1, room / grow);
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (flexible(columns[i])) continue;
      const qreal extra = std::max<qreal>(0, need(i) - widths[i]) * part;
      widths[i] += extra;
      taken += extra;
    }
  }
  // The flexible columns share the rest by weight; one whose share would be
  // narrower than its label's longest word gets that word's width first.
  qreal pool = std::max<qreal>(0, width - taken);
  std::vector<bool> settled(columns.size(), false);
  for (bool again = true; again;) {
    again = false;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (!flexible(columns[i]) || settled[i]) continue;
      const qreal share = weights > 0 ? pool * flexWeight(columns[i].flex) / weights : 0;
      if (share < need(i) && need(i) <= pool) {
        widths[i] = need(i);
        settled[i] = true;
        pool -= need(i);
        weights -= flexWeight(columns[i].flex);
        again = true;
      }
    }
  }
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (flexible(columns[i]) && !settled[i]) widths[i] = weights > 0 ? pool * flexWeight(columns[i].flex) / weights : 0;
  return widths;
}

// Moves the width columns have beyond their label and their known content
// to the columns that lack some: first to those that would cut their text,
// then to those whose text or label would take a second line.
void shareFreeWidth(const std::vector<TableColumn>& columns, const std::vector<ColumnNeed>& needs,
                    std::vector<qreal>& widths) {
  const std::size_t n = std::min(columns.size(), needs.size());
  std::vector<qreal> spare(n, 0), lack(n, 0);
  qreal pool = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (columns[i].fixed) continue;
    const ColumnNeed& need = needs[i];
    const qreal wants = std::max(need.label, need.content);
    if (need.content > 0) spare[i] = std::max<qreal>(0, widths[i] - std::max(wants, need.least));
    lack[i] = std::max<qreal>(0, wants - widths[i]);
    pool += spare[i];
  }
  qreal given = 0;
  for (bool cutting : {true, false}) {
    qreal lacking = 0;
    for (std::size_t i = 0; i < n; ++i)
      if (needs[i].cuts == cutting) lacking += lack[i];
    if (lacking <= 0) continue;
    const qreal part = std::min(lacking, pool - given) / lacking;
    for (std::size_t i = 0; i < n; ++i)
      if (needs[i].cuts == cutting) widths[i] += lack[i] * part;
    given += lacking * part;
  }
  if (given <= 0) return;
  for (std::size_t i = 0; i < n; ++i) widths[i] -= spare[i] * given / pool;
}

}  // namespace

std::vector<ColumnSpan> layoutColumns(const std::vector<TableColumn>& columns, qreal width,
                                      const std::vector<ColumnNeed>& needs) {
  std::vector<qreal> widths = plainWidths(columns, width, needs);
  shareFreeWidth(columns, needs, widths);
  std::vector<ColumnSpan> spans;
  qreal x = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) x += kColumnGap;
    spans.push_back({x, widths[i]});
    x += widths[i];
  }
  return spans;
}

TextStyle tableHeaderStyle(const NativeColors& colors) {
  return {.family = monoFont(), .size = 10, .letterSpacing = 0.8, .height = 1.0, .color = colors.inkTertiary};
}

std::vector<ColumnNeed> columnNeeds(const std::vector<TableColumn>& columns) {
  const TextStyle s = tableHeaderStyle(NativeColors::light());
  std::vector<ColumnNeed> needs;
  for (const auto& c : columns) {
    const QString label = c.label.toUpper();
    needs.push_back({.least = std::max(c.minWidth, label.isEmpty() ? 0 : std::ceil(unbreakableWidth(label, s)) + 1),
                     .label = label.isEmpty() ? 0 : std::ceil(naturalWidth(label, s)) + 1,
                     .content = c.fullWidth,
                     .cuts = c.cuts});
  }
  return needs;
}

qreal widestText(const QStringList& texts, const TextStyle& style) {
  // naturalWidth of each, with one set of metrics for the style's own face
  // (a long list's texts mostly take it).
  const QFont own = style.font();
  const QFontMetricsF ownMetrics(own);
  qreal widest = 0;
  for (const QString& t : texts) {
    const QFont face = style.fontFor(t);
    widest = std::max(widest, face == own ? ownMetrics.horizontalAdvance(t) : QFontMetricsF(face).horizontalAdvance(t));
  }
  return std::ceil(widest) + 1;
}

TableHeader::TableHeader(std::vector<TableColumn> columns, int height, std::optional<ColorRole> topRuleColor,
                         QWidget* parent)
    : QWidget(parent), columns_(std::move(columns)), topRule_(topRuleColor) {
  setFixedHeight(height);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TableHeader::setColumns(std::vector<TableColumn> columns) {
  columns_ = std::move(columns);
  update();
}

void TableHeader::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const NativeColors& c = NativeColors::of(this);
  paintRule(p, rect(), Qt::TopEdge, topRule_ ? c.*(*topRule_) : c.hairline);
  paintRule(p, rect(), Qt::BottomEdge, c.hairline);
  const TextStyle s = tableHeaderStyle(c);
  const qreal inner = width() - 60;
  const auto spans = layoutColumns(columns_, inner, columnNeeds(columns_));
  p.setClipRect(QRectF(30, 0, inner, height()));
  for (std::size_t i = 0; i < spans.size(); ++i) {
    // A label longer than its column takes a second line.
    const QRectF cell(30 + spans[i].left, 0, spans[i].width, height());
    drawLabel(p, cell, columns_[i].label.toUpper(), s, columns_[i].alignEnd ? Qt::AlignRight : Qt::AlignLeft);
  }
}

TableLine::TableLine(std::vector<TableColumn> columns, std::vector<QWidget*> cells, TableLineParams params,
                     QWidget* parent)
    : HairlineRow(new CellsBox(std::move(columns), cells, params.height, params.stretch, nullptr),
                  HairlineRowParams{.onTap = params.onTap,
                                    .padding = QMargins(30, 0, 30, 0),
                                    .minHeight = params.height,
                                    .semanticLabel = params.semanticLabel,
                                    .key = params.key},
                  parent),
      box_(child()),
      cells_(std::move(cells)) {}

void TableLine::setColumns(std::vector<TableColumn> columns) {
  static_cast<CellsBox*>(box_)->setColumns(std::move(columns));
}

}  // namespace tw::ui
