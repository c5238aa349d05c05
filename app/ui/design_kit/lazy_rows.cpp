#include "app/ui/design_kit/lazy_rows.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <map>

namespace tw::ui {

LazyRows::LazyRows(int count, std::function<QWidget*(int)> make, QWidget* parent)
    : LazyRows(std::vector<int>(static_cast<std::size_t>(std::max(count, 0)), 0), std::move(make), parent) {}

LazyRows::LazyRows(const std::vector<int>& kinds, std::function<QWidget*(int)> make, QWidget* parent)
    : QWidget(parent), make_(std::move(make)), made_(kinds.size(), nullptr), heights_(kinds.size(), 0) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // The first row of each kind is made now and gives its kind's height.
  std::map<int, int> heights;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (heights.contains(kinds[i])) continue;
    QWidget* first = make_(static_cast<int>(i));
    heights[kinds[i]] = heightOf(first);
    made_[i] = first;
  }
  top_.reserve(kinds.size() + 1);
  top_.push_back(0);
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    heights_[i] = heights[kinds[i]];
    top_.push_back(top_.back() + heights_[i]);
  }
  for (std::size_t i = 0; i < made_.size(); ++i)
    if (made_[i]) place(static_cast<int>(i), made_[i]);
  setFixedHeight(top_.back());
}

LazyRows::~LazyRows() = default;

bool LazyRows::event(QEvent* event) {
  // A row asks for another size (new text, a detail shown): Qt tells the
  // parent, which has no layout to do it.
  if (event->type() == QEvent::LayoutRequest) {
    measureMade();
    fill();
  }
  return QWidget::event(event);
}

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
  measureMade();
  fill();
}

int LazyRows::heightOf(QWidget* row) const {
  const int h = row->hasHeightForWidth() && width() > 0 ? row->heightForWidth(width()) : row->sizeHint().height();
  // As a layout would: a fixed height holds (a block without a layout has
  // no size hint).
  return std::max(1, std::clamp(h, row->minimumHeight(), row->maximumHeight()));
}

namespace {

// The widgets of `root`'s part of the focus chain that take the keyboard, in
// their order (a subtree follows its root there).
std::vector<QWidget*> focusableChain(QWidget* root) {
  std::vector<QWidget*> out;
  QWidget* w = root;
  do {
    if (w->focusPolicy() & Qt::TabFocus) out.push_back(w);
    w = w->nextInFocusChain();
  } while (w != root && root->isAncestorOf(w));
  return out;
}

}  // namespace

void LazyRows::place(int i, QWidget* row) {
  const auto at = static_cast<std::size_t>(i);
  row->setParent(this);
  made_[at] = row;
  // A new child joins the focus chain at the end of ours: the keyboard
  // would reach a row made after the ones below it out of order. Its
  // widgets go after those of the row made before it. (Qt orders only
  // widgets that take focus.)
  const std::vector<QWidget*> chain = focusableChain(row);
  QWidget* previous = nullptr;
  for (std::size_t j = at; !chain.empty() && j-- > 0 && !previous;)
    if (made_[j])
      if (const auto before = focusableChain(made_[j]); !before.empty()) previous = before.back();
  if (previous) {
    for (QWidget* w : chain) {
      QWidget::setTabOrder(previous, w);
      previous = w;
    }
  }
  measureMade(at);
  if (isVisible()) row->show();
}

void LazyRows::measureMade(std::optional<std::size_t> only) {
  // Where the view's top is in the list, to keep it on the same row.
  const int seenTop = area_ && isVisible() ? mapFrom(area_->viewport(), QPoint(0, 0)).y() : -1;
  int shiftAbove = 0;
  int shift = 0;
  for (std::size_t i = only.value_or(0); i < made_.size(); ++i) {
    top_[i] += shift;
    if (!made_[i] || (only && i != *only)) continue;
    const int h = heightOf(made_[i]);
    if (h != heights_[i]) {
      if (seenTop >= 0 && top_[i] - shift + heights_[i] <= seenTop) shiftAbove += h - heights_[i];
      shift += h - heights_[i];
      heights_[i] = h;
    }
  }
  top_.back() += shift;
  for (std::size_t i = only.value_or(0); i < made_.size(); ++i)
    if (made_[i] && made_[i]->geometry() != QRect(0, top_[i], width(), heights_[i]))
      made_[i]->setGeometry(0, top_[i], width(), heights_[i]);
  if (height() != top_.back()) setFixedHeight(top_.back());
  if (shiftAbove != 0 && area_ && area_->widget()) {
    // The scroll bar's range takes the new height now, not on a later turn.
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(area_->widget(), &request);
    area_->verticalScrollBar()->setValue(area_->verticalScrollBar()->value() + shiftAbove);
  }
}

void LazyRows::fill() {
  if (made_.empty() || !isVisible()) return;
  // Rows made with another height than counted move the rest; the range
  // is worked out again until every row in it is made.
  for (bool madeAny = true; madeAny;) {
    madeAny = false;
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
    for (auto it = std::upper_bound(top_.begin() + 1, top_.end(), from); it != top_.end() && *(it - 1) <= to; ++it) {
      const auto i = static_cast<int>(it - top_.begin() - 1);
      if (made_[static_cast<std::size_t>(i)]) continue;
      place(i, make_(i));
      madeAny = true;
      break;
    }
  }
}

}  // namespace tw::ui
