/*
 * Shows a panel over a dimmed window, keeps keyboard focus inside it and reports one answer.
 * NativeSheet::open builds the sheet as a child of the window and starts the transition. A single
 * progress value from 0 to 1 drives scrim, fade and slide through setProgress, while relayout also
 * follows window and keyboard changes. Closing sends the answer through the waiter and runs the
 * transition backwards. The sheet deletes itself only when both the answer is out and the
 * transition is over.
 */
#include "app/ui/native_sheet/native_sheet.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QInputMethod>
#include <QKeyEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/metrics.h"

namespace tw::ui {

// Reaches an open sheet without a pointer to it: NativeSheet::eventFilter sees the LayoutRequest
// on the window and runs relayout. The timer is bound to the window, so it does nothing once that
// is gone.
void requestSheetLayout(QWidget* window) {
  if (window == nullptr) return;
  // After the content's own layouts have settled.
  QTimer::singleShot(0, window, [window] { QCoreApplication::postEvent(window, new QEvent(QEvent::LayoutRequest)); });
}

namespace {

constexpr int kTransitionMs = 200;
constexpr int kDesktopWidth = 470;

// The sheet's surface with its edge rules.
class SheetPanel : public QWidget {
 public:
  SheetPanel(const SheetOptions& options, const NativeSheet* sheet, QWidget* parent)
      : QWidget(parent), options_(options), sheet_(sheet) {
    setObjectName(QStringLiteral("sheetPanel"));
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(1, 1, 1, 0);
    l->setSpacing(0);
  }
  // The margins reserve one pixel for each rule that paintEvent draws, so the content does not
  // cover them. Compact panels keep only the top one.
  void setCompact(bool compact) {
    layout()->setContentsMargins(compact ? 0 : 1, 1, compact ? 0 : 1, compact ? 0 : 1);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const NativeColors& c = NativeColors::of(this);
    p.fillRect(rect(), c.surface);
    const QColor edge = options_.edgeColor ? c.*(*options_.edgeColor) : c.hairline;
    if (!sheet_->compact()) {
      paintRule(p, rect(), Qt::LeftEdge, c.hairline);
      paintRule(p, rect(), Qt::RightEdge, c.hairline);
      paintRule(p, rect(), Qt::BottomEdge, c.hairline);
    }
    // Drawn last, so the top edge colour also wins in the corners.
    paintRule(p, rect(), Qt::TopEdge, edge);
  }

 private:
  SheetOptions options_;
  const NativeSheet* sheet_;
};

// Measures from the keyboard's top to the window's bottom, in window coordinates. In a window 800
// high, a keyboard starting at 500 takes 300; one starting below the window takes 0.
qreal keyboardHeight(const QWidget* window) {
  const QInputMethod* im = QGuiApplication::inputMethod();
  if (im == nullptr || !im->isVisible()) return 0;
  const QRectF kb = im->keyboardRectangle();
  if (kb.isEmpty()) return 0;
  const QRectF inWindow(window->mapFromGlobal(kb.topLeft().toPoint()), kb.size());
  return std::max<qreal>(0, window->height() - inWindow.top());
}

}  // namespace

// A window of 800 with a scrim of 240 and a keyboard of 300 leaves 260. If less than 240 is left,
// the minimum of 240 wins.
qreal compactSheetHeight(qreal windowHeight, qreal scrimHeight, qreal keyboard) {
  return std::max<qreal>(240, windowHeight - scrimHeight - keyboard);
}

// A 1000 by 800 window gives left 265, top 54 and height 690; at 1000 by 600 the top is 12 and the
// height 576. The height is an upper limit that restingPanelGeometry may reduce.
QRectF desktopPanelBounds(qreal windowWidth, qreal windowHeight) {
  const qreal top = windowHeight > 600 ? 54 : 12;
  const qreal maxHeight = std::min<qreal>(690, windowHeight - top - 12);
  return {(windowWidth - kDesktopWidth) / 2, top, kDesktopWidth, std::max<qreal>(0, maxHeight)};
}

NativeSheet::NativeSheet(QWidget* window, SheetOptions options) : QWidget(window), options_(options) {
  setObjectName(QStringLiteral("nativeSheet"));
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  setAccessibleName(qs(localizationsOf(window).dismissLabel()));
  panel_ = new SheetPanel(options_, this, this);
  waiter_ = new SheetWaiter;
  window->installEventFilter(this);
  if (auto* im = QGuiApplication::inputMethod()) {
    connect(im, &QInputMethod::keyboardRectangleChanged, this, &NativeSheet::relayout);
    connect(im, &QInputMethod::visibleChanged, this, &NativeSheet::relayout);
  }
}

NativeSheet* NativeSheet::open(QWidget* context, const Builder& builder, SheetOptions options) {
  QWidget* window = context->window();
  auto* sheet = new NativeSheet(window, options);
  // Remembered before the sheet moves the focus, so that close can give it back.
  sheet->previousFocus_ = QApplication::focusWidget();
  // Settled before the builder runs, so content that asks for compact() while being built gets the
  // right answer.
  sheet->compact_ = isCompact(window);
  sheet->content_ = builder(*sheet);
  static_cast<QVBoxLayout*>(sheet->panel_->layout())->addWidget(sheet->content_);
  for (SheetPart* part : sheet->findChildren<SheetPart*>()) part->applyLayout(sheet->compact_);
  static_cast<SheetPanel*>(sheet->panel_)->setCompact(sheet->compact_);
  sheet->setGeometry(window->rect());
  sheet->show();
  sheet->raise();

  const QList<QWidget*> order = sheet->focusables();
  // With nothing to tab to, the panel itself takes the focus, so that keys still bubble up to the
  // sheet's keyPressEvent and not to the page.
  if (!order.isEmpty())
    order.first()->setFocus(Qt::TabFocusReason);
  else
    sheet->panel_->setFocus(Qt::OtherFocusReason);

  sheet->animation_ = new QPropertyAnimation(sheet, "progress", sheet);
  sheet->animation_->setEasingCurve(QEasingCurve::OutCubic);
  sheet->animation_->setDuration(sheet->animationDuration());
  sheet->animation_->setStartValue(0.0);
  sheet->animation_->setEndValue(1.0);
  // The signal also fires at the end of the opening run; closing_ tells the two apart.
  connect(sheet->animation_, &QPropertyAnimation::finished, sheet, [sheet] {
    if (sheet->closing_) sheet->finishClosing();
  });
  if (sheet->animationDuration() == 0) {
    sheet->setProgress(1.0);
  } else {
    sheet->fade_ = new QGraphicsOpacityEffect(sheet->panel_);
    sheet->panel_->setGraphicsEffect(sheet->fade_);
    // Puts the panel at its starting offset and fully transparent before the first frame.
    sheet->setProgress(0.0);
    sheet->animation_->start();
  }
  return sheet;
}

NativeSheet::~NativeSheet() {
  if (!emitted_) {
    // The window went away under the sheet: the caller still gets its
    // answer, none.
    emitted_ = true;
    if (waiter_) emit waiter_->done(SheetResult{});
  }
}

// Zero means no transition: callers then jump straight to the end state and create no opacity
// effect.
int NativeSheet::animationDuration() const {
  return prefersReducedMotion() ? 0 : kTransitionMs;
}

void NativeSheet::setProgress(qreal p) {
  progress_ = p;
  if (fade_) {
    fade_->setOpacity(p);
    // An open panel needs no effect. Removing it deletes the object, so fade_ must be cleared with
    // it. While closing it has to stay, since that run may itself start at 1.0.
    if (p >= 1.0 && !closing_) {
      panel_->setGraphicsEffect(nullptr);
      fade_ = nullptr;
    }
  }
  relayout();
  update();
}

// Where the panel sits when fully open, without the slide. A compact panel stands on the keyboard:
// window 800, scrim 240 and keyboard 300 give top 240 and bottom 500. A desktop panel is as high
// as its content, up to the limit of desktopPanelBounds.
QRect NativeSheet::restingPanelGeometry() const {
  const QWidget* window = parentWidget();
  const qreal w = window->width();
  const qreal h = window->height();
  if (compact_) {
    const qreal kb = keyboardHeight(window);
    const qreal sh = compactSheetHeight(h, options_.scrimHeight, kb);
    return QRectF(0, h - kb - sh, w, sh).toRect();
  }
  const QRectF bounds = desktopPanelBounds(w, h);
  int need = 0;
  if (auto* part = qobject_cast<SheetPart*>(content_)) {
    // The 2 stands for the panel's one-pixel margins, left and right in the width, top and bottom
    // in the height. Content of 300 gives a panel of 302.
    need = part->preferredHeight(kDesktopWidth - 2) + 2;
  } else if (content_) {
    need =
        (content_->hasHeightForWidth() ? content_->heightForWidth(kDesktopWidth - 2) : content_->sizeHint().height()) +
        2;
  }
  return QRectF(bounds.left(), bounds.top(), bounds.width(), std::min<qreal>(bounds.height(), need)).toRect();
}

void NativeSheet::relayout() {
  QWidget* window = parentWidget();
  if (window == nullptr) return;
  if (geometry() != window->rect()) setGeometry(window->rect());
  const bool compact = isCompact(window);
  // Parts are switched to the new layout before the geometry is computed, because their preferred
  // height is read there.
  if (compact != compact_) {
    compact_ = compact;
    for (SheetPart* part : findChildren<SheetPart*>()) part->applyLayout(compact_);
    static_cast<SheetPanel*>(panel_)->setCompact(compact_);
  }
  QRect r = restingPanelGeometry();
  // Slides by 5 % of its height: from below on compact layouts, from above
  // on the desktop.
  const qreal offset = (compact_ ? 0.05 : -0.05) * r.height() * (1.0 - progress_);
  // A panel 400 high starts 20 pixels away from its resting place and is 10 away at progress 0.5.
  r.translate(0, static_cast<int>(std::round(offset)));
  panel_->setGeometry(r);
}

bool NativeSheet::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
    relayout();
  }
  // The filter only listens; the window still handles the event itself.
  return QWidget::eventFilter(watched, event);
}

void NativeSheet::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const NativeColors& c = NativeColors::of(this);
  const QColor scrim = compact_ ? c.scrim : withOpacity(QColor(Qt::black), 0.22);
  // Multiplies the scrim's own alpha, so at progress 0.5 the desktop scrim of 0.22 shows as 0.11.
  p.setOpacity(std::clamp(progress_, 0.0, 1.0));
  p.fillRect(rect(), scrim);
}

void NativeSheet::mousePressEvent(QMouseEvent* event) {
  // Presses that the panel's controls ignore (a disabled button) bubble up
  // to here too; only the scrim dismisses.
  event->accept();
  if (panel_ && panel_->geometry().contains(event->position().toPoint())) return;
  dismiss();
}

void NativeSheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    dismiss();
    return;
  }
  // Arrives here only if the focused control left the key unhandled. The first control marked as
  // primary is activated; without one the key is swallowed.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    for (auto* t : findChildren<Tappable*>()) {
      if (t->property(kSheetPrimaryProperty).toBool()) {
        event->accept();
        t->activate();
        return;
      }
    }
  }
  // Keys never reach the page under the sheet.
  event->accept();
}

// The focus chain is a ring through the whole window, so the walk starts at the panel, skips
// widgets outside it and ends on returning to it. The result is in tab order.
QList<QWidget*> NativeSheet::focusables() const {
  QList<QWidget*> out;
  QWidget* w = panel_;
  for (;;) {
    w = w->nextInFocusChain();
    if (w == panel_ || w == nullptr) break;
    if (!panel_->isAncestorOf(w)) continue;
    if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(panel_)) out.append(w);
  }
  return out;
}

// Children pass Tab up to this override. It returns true even when there is nothing to focus, so
// Qt does not look further and the focus stays in the sheet.
bool NativeSheet::focusNextPrevChild(bool next) {
  // Tab cycles inside the sheet.
  const QList<QWidget*> order = focusables();
  if (order.isEmpty()) return true;
  const int at = order.indexOf(QApplication::focusWidget());
  // Adding the size keeps the index from going negative: with three controls, back from 0 gives 2
  // and forward from 2 gives 0. If the focus is elsewhere, the first control gets it.
  int to = at < 0 ? 0 : (at + (next ? 1 : -1) + order.size()) % order.size();
  order[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void NativeSheet::dismiss() {
  if (options_.dismissible) close(std::nullopt);
}

void NativeSheet::close(std::optional<std::any> value) {
  // The first call decides the answer; later ones are ignored while the sheet fades out.
  if (closing_) return;
  closing_ = true;
  if (previousFocus_) previousFocus_->setFocus(Qt::OtherFocusReason);
  // Clicks go through the fading sheet to the page, so its buttons cannot be pressed again.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // The answer goes out once the current event is done, so that the
  // caller never runs inside the content's own handler.
  QTimer::singleShot(0, this, [this, value = std::move(value)] {
    emitted_ = true;
    if (waiter_) emit waiter_->done(SheetResult{value});
    // Covers the cases where no finished signal is still to come: no transition, or one that ended
    // before this timer ran. Otherwise the finished handler ends the sheet.
    if (progress_ <= 0.0 || animation_->state() != QAbstractAnimation::Running) finishClosing();
  });
  if (animationDuration() == 0) {
    setProgress(0.0);
    return;
  }
  // An effect is still there if the sheet is closed while opening, and is then reused.
  if (!fade_) {
    fade_ = new QGraphicsOpacityEffect(panel_);
    panel_->setGraphicsEffect(fade_);
  }
  animation_->stop();
  // Starts from the current progress so that nothing jumps. Closing at 0.6 runs from 0.6 to 0 in
  // 120 ms.
  animation_->setStartValue(progress_);
  animation_->setEndValue(0.0);
  animation_->setDuration(static_cast<int>(kTransitionMs * progress_));
  animation_->start();
}

void NativeSheet::finishClosing() {
  hide();
  // If the transition ends before the answer is out, the sheet is only hidden, and the timer in
  // close calls this again to delete it. Deletion is deferred because the call can come from the
  // sheet's own animation.
  if (emitted_) deleteLater();
}

}  // namespace tw::ui
