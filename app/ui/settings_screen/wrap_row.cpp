/*
 * Lays child widgets out left to right, wrapping at the right edge. The height queries and
 * resizeEvent() share place(), which moves the items only when `apply` is true, so the height
 * reported for a width matches the layout made at it.
 */
#include "app/ui/settings_screen/wrap_row.h"

#include <algorithm>

namespace tw::ui {

WrapRow::WrapRow(int gap, QWidget* parent) : QWidget(parent), gap_(gap) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void WrapRow::add(QWidget* item) {
  item->setParent(this);
  items_.append(item);
  item->show();
  updateGeometry();
}

QSize WrapRow::sizeHint() const {
  int width = 0;
  int height = 0;
  for (const QWidget* item : items_) {
    const QSize hint = item->sizeHint();
    width += hint.width() + (width > 0 ? gap_ : 0);
    height = std::max(height, hint.height());
  }
  return {width, height};
}

QSize WrapRow::minimumSizeHint() const {
  int width = 0;
  for (const QWidget* item : items_) width = std::max(width, item->sizeHint().width());
  return {width, place(width, false)};
}

void WrapRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place(width(), true);
}

int WrapRow::place(int width, bool apply) const {
  int x = 0;
  int y = 0;
  int rowHeight = 0;
  for (QWidget* item : items_) {
    const QSize hint = item->sizeHint();
    const int w = std::min(hint.width(), std::max(width, 1));
    // `x > 0` keeps a row's first item from wrapping, which would leave an empty row above it.
    // With gap 8 and width 100, items 60 and 40 wide would end at 108, so the second wraps.
    if (x > 0 && x + w > width) {
      x = 0;
      y += rowHeight + gap_;
      rowHeight = 0;
    }
    if (apply) item->setGeometry(x, y, w, hint.height());
    x += w + gap_;
    rowHeight = std::max(rowHeight, hint.height());
  }
  return y + rowHeight;
}

}  // namespace tw::ui
