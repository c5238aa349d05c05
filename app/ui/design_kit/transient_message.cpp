/*
 * Shows a short message along the bottom edge of a window and removes it after a set time. The
 * message is a direct child of the window, found again by its object name, so no list of messages
 * is kept: showing one retires the children with that name, and the query looks for a visible one
 * among them. The widget filters its window's events to follow resizes and to stay above children
 * added later.
 */
#include "app/ui/design_kit/transient_message.h"

#include <QEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "app/ui/theme/metrics.h"
#include "app/ui/theme/text_painting.h"
#include "app/ui/theme/text_style.h"

namespace tw::ui {
namespace {

constexpr const char* kKey = "transient-message";

class TransientMessage : public QWidget {
 public:
  TransientMessage(QWidget* window, QString text, int durationMs) : QWidget(window), text_(std::move(text)) {
    setObjectName(kKey);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(text_);
    window->installEventFilter(this);
    place();
    show();
    raise();
    // The widget is the timer's context, so a message that is replaced early takes its pending
    // callback with it.
    QTimer::singleShot(durationMs, this, [this] { deleteLater(); });
  }
  QString text() const { return text_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent() && event->type() == QEvent::Resize) place();
    // Raised on the next turn of the event loop, after the code that is adding the child has gone
    // on to show and raise it.
    if (watched == parent() && event->type() == QEvent::ChildAdded) QTimer::singleShot(0, this, [this] { raise(); });
    return false;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const NativeColors& c = NativeColors::of(this);
    p.fillRect(rect(), c.ink);
    drawText(p, QRectF(rect()).adjusted(16, 14, -16, -14), text_, plainStyle(13, c.surface));
  }

 private:
  void place() {
    auto* window = parentWidget();
    const bool compact = isCompact(window);
    const int margin = compact ? 12 : 24;
    const int width = compact ? window->width() - 2 * margin : std::min(window->width() - 2 * margin, 520);
    // The 32 is the 16 left and right in paintEvent, the 28 below its 14 top and bottom. A window
    // 800 wide, not compact, gives a width of 520, text measured at 488 and x at 140.
    const QSizeF text = measureText(text_, plainStyle(13, QColor()), width - 32);
    const int height = static_cast<int>(std::ceil(text.height())) + 28;
    const int bottom = static_cast<int>(bottomInset(window)) + margin;
    setGeometry((window->width() - width) / 2, window->height() - bottom - height, width, height);
  }
  QString text_;
};

}  // namespace

void showTransientMessage(QWidget* context, const QString& text, int durationMs) {
  QWidget* window = context->window();
  for (auto* old : window->findChildren<QWidget*>(kKey, Qt::FindDirectChildrenOnly)) {
    // deleteLater() leaves the old widget among the children for now; hiding it makes
    // transientMessageOf() pass over it.
    old->hide();
    old->deleteLater();
  }
  new TransientMessage(window, text, durationMs);
}

QString transientMessageOf(const QWidget* context) {
  for (auto* m : context->window()->findChildren<QWidget*>(kKey, Qt::FindDirectChildrenOnly)) {
    if (m->isVisible()) return m->accessibleName();
  }
  return {};
}

}  // namespace tw::ui
