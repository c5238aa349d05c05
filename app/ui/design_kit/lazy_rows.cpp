#include "app/ui/design_kit/lazy_rows.h"

#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <map>

namespace tw::ui {

LazyRows::LazyRows(int count, std::function<QWidget*(int)> make, QWidget* parent)
    : LazyRows(std::vector<int>(static_cast<std::size_t>(std::max(count, 0)), 0), std::move(make), parent) {}

LazyRows::LazyRows(const std::vector<int>& kinds, std::function<QWidget*(int)> make, QWidget* parent)
    : QWidget(parent), make_(std::move(make)), made_(kinds.size(), nullptr) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // The first row of each kind is made now and gives its kind's height.
  std::map<int, int> heights;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (heights.contains(kinds[i])) continue;
    QWidget* first = make_(static_cast<int>(i));
    heights[kinds[i]] = std::max(1, first->sizeHint().height());
    made_[i] = first;
  }
  top_.reserve(kinds.size() + 1);
  top_.push_back(0);
  for (int kind : kinds) top_.push_back(top_.back() + heights[kind]);
  for (std::size_t i = 0; i < made_.size(); ++i)
    if (made_[i]) place(static_cast<int>(i), made_[i]);
  setFixedHeight(top_.back());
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
    if (made_[i]) made_[i]->setGeometry(0, top_[i], width(), top_[i + 1] - top_[i]);
  fill();
}

void LazyRows::place(int i, QWidget* row) {
  const auto at = static_cast<std::size_t>(i);
  row->setParent(this);
  row->setGeometry(0, top_[at], width(), top_[at + 1] - top_[at]);
  if (isVisible()) row->show();
  made_[at] = row;
}

void LazyRows::fill() {
  if (made_.empty() || !isVisible()) return;
  // Without a scroll area around it, the window's height from the top.
  int top = 0;
  int seen = window()->height();
  if (area_ && area_->viewport()->height() > 0) {
    top = mapFrom(area_->viewport(), QPoint(0, 0)).y();
    seen = area_->viewport()->height();
  }
  const int from = top - seen / 2;
  const int to = top + seen + seen / 2;
  // The first row that ends below `from`, then every row that starts
  // above `to`.
  auto first = std::upper_bound(top_.begin() + 1, top_.end(), from);
  for (auto it = first; it != top_.end() && *(it - 1) <= to; ++it) {
    const auto i = static_cast<int>(it - top_.begin() - 1);
    if (!made_[static_cast<std::size_t>(i)]) place(i, make_(i));
  }
}

}  // namespace tw::ui
