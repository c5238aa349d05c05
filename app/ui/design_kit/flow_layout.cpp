/*
 * Keeps the items in insertion order and flows them into right-aligned rows. One routine, place,
 * serves both questions Qt asks: heightForWidth runs it as a dry run, setGeometry runs it to move
 * the items, so the height promised and the rows laid out agree.
 */
#include "app/ui/design_kit/flow_layout.h"

#include <QWidget>
#include <algorithm>
#include <vector>

namespace tw::ui {

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), gap_(spacing) {
  setContentsMargins(0, 0, 0, 0);
}

// A layout owns its items, but the widgets inside them belong to their parent.
FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
  items_.append(item);
}

QLayoutItem* FlowLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

QSize FlowLayout::minimumSize() const {
  QSize s;
  for (auto* item : items_) s = s.expandedTo(item->minimumSize());
  return s;
}

// The preferred width is that of all items on a single row; wrapping starts only when less is
// given.
QSize FlowLayout::sizeHint() const {
  int w = 0, h = 0;
  for (auto* item : items_) {
    w += item->sizeHint().width() + (w > 0 ? gap_ : 0);
    h = std::max(h, item->sizeHint().height());
  }
  return {w, h};
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  place(rect, true);
}

int FlowLayout::place(const QRect& rect, bool apply) const {
  // Break into rows first, then align each row to the end.
  std::vector<std::vector<QLayoutItem*>> rows(1);
  int used = 0;
  for (auto* item : items_) {
    const int w = std::min(item->sizeHint().width(), rect.width());
    // An empty row takes its item whatever the width. With width 100 and gap 10, items of 40 and
    // 50 fill a row exactly and a following 30 wraps, starting at x = 70.
    if (!rows.back().empty() && used + gap_ + w > rect.width()) {
      rows.emplace_back();
      used = 0;
    }
    used += (rows.back().empty() ? 0 : gap_) + w;
    rows.back().push_back(item);
  }
  int y = rect.top();
  for (const auto& row : rows) {
    if (row.empty()) continue;
    int rowWidth = 0, rowHeight = 0;
    for (auto* item : row) {
      rowWidth += std::min(item->sizeHint().width(), rect.width()) + (rowWidth > 0 ? gap_ : 0);
      rowHeight = std::max(rowHeight, item->sizeHint().height());
    }
    // QRect::right() is left + width - 1, hence the 1 added back.
    int x = rect.right() + 1 - rowWidth;
    for (auto* item : row) {
      const int w = std::min(item->sizeHint().width(), rect.width());
      if (apply) item->setGeometry(QRect(x, y, w, item->sizeHint().height()));
      x += w + gap_;
    }
    y += rowHeight + gap_;
  }
  return y - gap_ - rect.top();
}

}  // namespace tw::ui
