#include "app/ui/design_kit/lazy_rows.h"

#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>

namespace tw::ui {

LazyRows::LazyRows(int count, std::function<QWidget*(int)> make, QWidget* parent)
    : QWidget(parent), count_(count), make_(std::move(make)), made_(static_cast<std::size_t>(count), nullptr) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  if (count_ > 0) {
    QWidget* first = make_(0);
    rowHeight_ = std::max(1, first->sizeHint().height());
    place(0, first);
  }
  setFixedHeight(count_ * rowHeight_);
}

LazyRows::~LazyRows() = default;

void LazyRows::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!area_) {
    for (QWidget* p = parentWidget(); p && !area_; p = p->parentWidget()) area_ = qobject_cast<QScrollArea*>(p);
    if (area_) connect(area_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { fill(); });
  }
  fill();
}

void LazyRows::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  for (std::size_t i = 0; i < made_.size(); ++i)
    if (made_[i]) made_[i]->setGeometry(0, static_cast<int>(i) * rowHeight_, width(), rowHeight_);
  fill();
}

void LazyRows::place(int i, QWidget* row) {
  row->setParent(this);
  row->setGeometry(0, i * rowHeight_, width(), rowHeight_);
  if (isVisible()) row->show();
  made_[static_cast<std::size_t>(i)] = row;
}

void LazyRows::fill() {
  if (count_ == 0 || !isVisible()) return;
  // Without a scroll area around it, the window's height from the top.
  int top = 0;
  int seen = window()->height();
  if (area_ && area_->viewport()->height() > 0) {
    top = mapFrom(area_->viewport(), QPoint(0, 0)).y();
    seen = area_->viewport()->height();
  }
  const int first = std::clamp((top - seen / 2) / rowHeight_, 0, count_ - 1);
  const int last = std::clamp((top + seen + seen / 2) / rowHeight_, 0, count_ - 1);
  for (int i = first; i <= last; ++i)
    if (!made_[static_cast<std::size_t>(i)]) place(i, make_(i));
}

}  // namespace tw::ui
