/*
 * Looks at every event of the application before its receiver does and, at those that start a
 * turn, tests the screen's widget tree. eventFilter() picks the events and asks complete(), which
 * names the first missing part for gaps_. Events are only observed: each goes on to its receiver.
 */
#include "app/ui/tests/support/content_watch.h"

#include <QCoreApplication>
#include <QEvent>

namespace tw::ui::testing {

ContentWatch::ContentWatch(QWidget* screen, QStringList keys, bool oneContent)
    : screen_(screen), keys_(std::move(keys)), oneContent_(oneContent) {
  // The application object must exist before a watch is made and outlive it, as the destructor
  // uses it too.
  QCoreApplication::instance()->installEventFilter(this);
}

ContentWatch::~ContentWatch() {
  QCoreApplication::instance()->removeEventFilter(this);
}

bool ContentWatch::complete(QString* missing) const {
  // A hidden or destroyed screen counts as complete, so it adds no gap.
  if (!screen_ || !screen_->isVisible()) return true;
  const QRect area = screen_->rect();
  QWidget* content = oneContent_ ? nullptr : screen_.data();
  // If several children cover the screen, the last one found is searched for the keys.
  for (auto* child : screen_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (oneContent_ && child->isVisible() && !child->isWindow() && child->geometry().contains(area)) content = child;
  if (!content) {
    if (missing) *missing = QStringLiteral("content");
    return false;
  }
  for (const auto& key : keys_) {
    // Widgets may share a key; one visible with a non-empty size is enough.
    bool shown = false;
    for (auto* w : content->findChildren<QWidget*>(key))
      shown = shown || (w->isVisible() && !w->size().isEmpty());
    if (!shown) {
      if (missing) *missing = key;
      return false;
    }
  }
  return true;
}

namespace {

// The events a turn of the loop starts with (queued calls, timers, layout
// requests, paints); others are sent while a widget tree is being changed
// or torn down, where walking it is not safe.
bool startsATurn(QEvent::Type type) {
  switch (type) {
    case QEvent::MetaCall:
    case QEvent::Timer:
    case QEvent::ZeroTimerEvent:
    case QEvent::LayoutRequest:
    case QEvent::UpdateRequest:
    case QEvent::Paint:
    case QEvent::Expose:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool ContentWatch::eventFilter(QObject* watched, QEvent* event) {
  if (checking_ || !screen_ || !startsATurn(event->type())) return QObject::eventFilter(watched, event);
  checking_ = true;
  ++checks_;
  QString missing;
  // checks_ keeps counting once gaps_ is full.
  if (!complete(&missing) && gaps_.size() < 20)
    gaps_ << QString::number(static_cast<int>(event->type())) + " " + missing;
  checking_ = false;
  return QObject::eventFilter(watched, event);
}

}  // namespace tw::ui::testing
