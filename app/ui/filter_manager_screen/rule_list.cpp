/*
 * Stacks the rule rows from top to bottom and turns the mouse events on them into a tap, a reorder
 * or a removal. Each RuleEntry filters the events of its row's widgets and keeps one gesture
 * state, which a press begins, movement or the long-press timer decides and the release ends. A
 * drag is handed to the RuleList as dragStarted, dragMoved and dragEnded, in that order, and
 * place() lays the rows out afresh at each step. The list never reorders its own entries: it
 * reports indices through the callbacks and leaves the change to their owner.
 */
#include "app/ui/filter_manager_screen/rule_list.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>
#include <QTimer>
#include <algorithm>
#include <optional>

#include "app/ui/design_kit/primitives.h"
#include "app/ui/form_controls/form_controls.h"
#include "app/ui/theme/icons.h"

namespace tw::ui {
namespace {

// One value for the whole process, so an override reaches lists that already exist from their next
// press on.
std::optional<int>& intervalOverride() {
  static std::optional<int> ms;
  return ms;
}

constexpr int kSlop = 8;  // pointer travel before a press counts as a move

}  // namespace

void RuleList::setLongPressInterval(std::optional<int> ms) {
  intervalOverride() = ms;
}
int RuleList::longPressInterval() {
  return intervalOverride().value_or(QGuiApplication::styleHints()->mousePressAndHoldInterval());
}

RuleList::RuleList(std::vector<QWidget*> rows, bool swipe, Callbacks callbacks, QWidget* parent)
    : QWidget(parent), swipe_(swipe), callbacks_(std::move(callbacks)) {
  setObjectName("rule-list");
  for (QWidget* row : rows) entries_.push_back(new RuleEntry(row, this));
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int RuleList::heightForWidth(int width) const {
  int h = 0;
  for (const RuleEntry* e : entries_) h += e->heightAt(width);
  return h;
}

QSize RuleList::sizeHint() const {
  // An unshown widget has no meaningful width yet, so 360 stands in until the layout has set one.
  return {360, heightForWidth(isVisible() ? width() : 360)};
}

void RuleList::resizeEvent(QResizeEvent*) {
  place();
}

int RuleList::indexOf(const RuleEntry* entry) const {
  auto it = std::find(entries_.begin(), entries_.end(), entry);
  return it == entries_.end() ? -1 : static_cast<int>(it - entries_.begin());
}

int RuleList::dropIndex() const {
  if (dragged_ == nullptr) return -1;
  // The dragged row goes before the first other row whose middle, with the
  // dragged row's height above it, lies below the dragged row's middle: a
  // row changes place once it has passed half of its neighbour.
  const int w = width();
  // With three rows 50 high and the first dragged, its middle is dragTop_ + 25 and the next row's
  // limit is 0 + 25 + 25 = 50. At dragTop_ 24 the result is still 0, at 25 it becomes 1.
  const int dragHeight = dragged_->heightAt(w);
  const int middle = dragTop_ + dragHeight / 2;
  int y = 0;
  int index = 0;
  for (const RuleEntry* e : entries_) {
    if (e == dragged_) continue;
    const int h = e->heightAt(w);
    if (middle < y + h / 2 + dragHeight / 2) break;
    y += h;
    ++index;
  }
  // Counted without the dragged row, so it is the row's index after it has been taken out and
  // inserted again.
  return index;
}

void RuleList::place() {
  const int w = width();
  // Without a drag this is -1, which no slot equals, so no gap is left and dragged_ is not
  // dereferenced.
  const int drop = dropIndex();
  int y = 0;
  int slot = 0;
  for (RuleEntry* e : entries_) {
    if (e == dragged_) continue;
    if (slot == drop) y += dragged_->heightAt(w);
    const int h = e->heightAt(w);
    e->setGeometry(0, y, w, h);
    y += h;
    ++slot;
  }
  if (dragged_ != nullptr) {
    dragged_->setGeometry(0, dragTop_, w, dragged_->heightAt(w));
    dragged_->raise();
  }
}

void RuleList::dragStarted(RuleEntry* entry, int pointerY) {
  dragged_ = entry;
  dragTop_ = entry->y();
  // Keeps the grabbed point of the row under the pointer for the whole drag.
  grabOffset_ = pointerY - entry->y();
  place();
}

void RuleList::dragMoved(int pointerY) {
  if (dragged_ == nullptr) return;
  // The inner max keeps the upper bound from falling below 0, which std::clamp does not allow.
  dragTop_ = std::clamp(pointerY - grabOffset_, 0, std::max(0, height() - dragged_->height()));
  place();
}

void RuleList::dragEnded() {
  if (dragged_ == nullptr) return;
  const int from = indexOf(dragged_);
  // Must be read before dragged_ is cleared, since dropIndex() answers -1 without a dragged row.
  const int to = dropIndex();
  dragged_ = nullptr;
  place();
  // A drop on the row's own place stores nothing.
  if (to != from && callbacks_.onMove) callbacks_.onMove(from, to);
}

void RuleList::swiped(RuleEntry* entry) {
  if (callbacks_.onRemove) callbacks_.onRemove(indexOf(entry));
}

RuleEntry::RuleEntry(QWidget* row, RuleList* list) : QWidget(list), row_(row), list_(list) {
  row_->setParent(this);
  longPress_ = new QTimer(this);
  longPress_->setSingleShot(true);
  connect(longPress_, &QTimer::timeout, this, [this] {
    // The timer starts a drag only while the press is undecided; a swipe or a move has already
    // claimed the gesture otherwise.
    if (gesture_ != Gesture::pressed) return;
    gesture_ = Gesture::dragging;
    list_->dragStarted(this, list_->mapFromGlobal(lastGlobal_).y());
  });
  watch(row_);
}

void RuleEntry::watch(QObject* object) {
  // The switch keeps its own taps; everything else of the row is ours.
  if (qobject_cast<NativeSwitch*>(object) != nullptr) return;
  // Other tappable parts inside the row keep their own clicks, while the row itself is watched
  // although it may be a Tappable.
  if (auto* t = qobject_cast<Tappable*>(object); t != nullptr && object != row_) return;
  object->installEventFilter(this);
  for (QObject* child : object->children()) {
    if (child->isWidgetType()) watch(child);
  }
}

int RuleEntry::heightAt(int width) const {
  const int h = row_->hasHeightForWidth() ? row_->heightForWidth(width) : row_->sizeHint().height();
  return std::max(h, row_->minimumSizeHint().height());
}

void RuleEntry::resizeEvent(QResizeEvent*) {
  row_->setGeometry(offset_, 0, width(), height());
}

void RuleEntry::setOffset(int offset) {
  offset_ = offset;
  row_->setGeometry(offset_, 0, width(), height());
  update();
}

void RuleEntry::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const NativeColors& c = NativeColors::of(this);
  // The row keeps the page's canvas; the strip shows only where the row has
  // moved away from the trailing edge.
  p.fillRect(QRect(offset_, 0, width(), height()), c.canvas);
  if (offset_ < 0) {
    // For a width of 390 and an offset of -110 this is the strip from x = 280, 110 wide.
    const QRect uncovered(width() + offset_, 0, -offset_, height());
    QColor strip = c.danger;
    strip.setAlphaF(0.18f);
    p.fillRect(uncovered, c.canvas);
    p.fillRect(uncovered, strip);
    p.setClipRect(uncovered);
    paintIcon(p, Icon::trash, QRectF(width() - 48, 0, 28, height()), 18, c.danger);
  }
}

bool RuleEntry::eventFilter(QObject* watched, QEvent* event) {
  Q_UNUSED(watched);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton) return false;
      gesture_ = Gesture::pressed;
      pressAt_ = e->globalPosition().toPoint();
      lastGlobal_ = pressAt_;
      longPress_->start(RuleList::longPressInterval());
      // Consumed, so the row does not react to the press itself; its tap is triggered on release.
      return true;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      // Global coordinates, because the row moves under the pointer and its local ones would shift
      // with it.
      lastGlobal_ = e->globalPosition().toPoint();
      const QPoint d = lastGlobal_ - pressAt_;
      if (gesture_ == Gesture::dragging) {
        list_->dragMoved(list_->mapFromGlobal(lastGlobal_).y());
      } else if (gesture_ == Gesture::pressed && d.manhattanLength() > kSlop) {
        longPress_->stop();
        // Only towards the leading edge, and only where swiping removes.
        gesture_ = (list_->swipeEnabled() && d.x() < 0 && std::abs(d.x()) > std::abs(d.y())) ? Gesture::swiping
                                                                                             : Gesture::moved;
      }
      // Moving back past the starting point stops at 0, so the row never slides to the trailing
      // side.
      if (gesture_ == Gesture::swiping) setOffset(std::min(0, d.x()));
      return gesture_ != Gesture::none;
    }
    case QEvent::MouseButtonRelease: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton || gesture_ == Gesture::none) return false;
      longPress_->stop();
      const Gesture g = gesture_;
      // Reset before the list is told, so the entry is idle when the callbacks run.
      gesture_ = Gesture::none;
      if (g == Gesture::dragging) {
        list_->dragEnded();
      } else if (g == Gesture::swiping) {
        // At a width of 390 the limit is 156, so the row must have moved at least 157 to be
        // removed.
        if (-offset_ > width() * 2 / 5) {
          setOffset(-width());
          list_->swiped(this);
        } else {
          setOffset(0);
        }
      } else if (g == Gesture::pressed) {
        if (auto* row = qobject_cast<Tappable*>(row_)) row->activate();
      }
      return true;
    }
    case QEvent::MouseButtonDblClick:
      // Swallowed, so the second press of a double click starts no new gesture.
      return true;
    default:
      return false;
  }
}

}  // namespace tw::ui
