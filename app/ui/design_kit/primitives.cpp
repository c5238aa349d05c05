/*
 * Implements a painted text widget, a tappable area with its accessibility interface, and a helper
 * for 1-pixel lines. TextBlock resolves its style from the palette whenever it measures or paints,
 * and reuses measured sizes until the text or something other than the colour changes. In
 * Tappable, mouse, keys and accessibility actions all end in activate(), which does nothing
 * without an action. The hover, press and focus flags set by the event handlers feed
 * paintFeedback.
 */
#include "app/ui/design_kit/primitives.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace tw::ui {
namespace {

// Answers from the widget's current state at each query, so nothing here has to be kept in step
// with setTapRole or setChecked.
class TappableAccessible : public QAccessibleWidget {
 public:
  explicit TappableAccessible(Tappable* w) : QAccessibleWidget(w, QAccessible::Button) {}

  QAccessible::Role role() const override { return roleOf(static_cast<Tappable*>(widget())); }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    auto* t = static_cast<Tappable*>(widget());
    // A block without an action is announced as disabled even while the widget itself is enabled.
    if (!t->tappable()) s.disabled = true;
    // checked() is one flag with two meanings: on or off for a toggle, chosen or not for a tab or
    // cell. Other roles do not report it.
    if (t->tapRole() == TapRole::toggle) {
      s.checkable = true;
      s.checked = t->checked();
    } else if (t->tapRole() == TapRole::tab || t->tapRole() == TapRole::cell) {
      s.selectable = true;
      s.selected = t->checked();
    }
    return s;
  }

  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    if (name == pressAction()) static_cast<Tappable*>(widget())->activate();
  }

 private:
  static QAccessible::Role roleOf(Tappable* w) {
    switch (w->tapRole()) {
      case TapRole::toggle:
        return QAccessible::CheckBox;
      case TapRole::tab:
        return QAccessible::PageTab;
      case TapRole::cell:
        return QAccessible::RadioButton;
      case TapRole::text:
        return QAccessible::StaticText;
      case TapRole::button:
        break;
    }
    return QAccessible::Button;
  }
};

// Returning null for other objects lets Qt go on to its other factories; the interface returned
// here is owned by Qt's accessibility cache.
QAccessibleInterface* tappableFactory(const QString& key, QObject* object) {
  Q_UNUSED(key);
  if (auto* t = qobject_cast<Tappable*>(object)) return new TappableAccessible(t);
  return nullptr;
}

// Called by each Tappable constructor; the static local makes the installation happen once, with
// the first one.
void installAccessibleFactory() {
  static const bool installed = [] {
    QAccessible::installFactory(tappableFactory);
    return true;
  }();
  Q_UNUSED(installed);
}

}  // namespace

TextBlock::TextBlock(QString text, StyleFn style, TextLayoutOptions options, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), style_(std::move(style)), options_(options) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAccessibleName(text_);
  // Mouse events pass through to the widget underneath, so a text placed inside a Tappable does
  // not swallow its taps.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TextBlock::setText(const QString& text) {
  text_ = text;
  // The kept sizes are matched by style alone, which would not notice a new text; dropping the
  // style makes the next measurement start afresh.
  measuredStyle_.reset();
  setAccessibleName(text_);
  updateGeometry();
  update();
}

void TextBlock::setStyleFn(StyleFn style) {
  style_ = std::move(style);
  measuredStyle_.reset();
  updateGeometry();
  update();
}

// Needs a callable style_: an empty std::function would throw here.
TextStyle TextBlock::currentStyle() const {
  return style_(NativeColors::of(this));
}

// Drops the kept sizes if the style differs in more than colour. The colour is blanked before
// comparing because it does not affect the layout, so a theme change that only recolours the text
// costs no new measuring.
void TextBlock::keepMeasuresFor(const TextStyle& style) const {
  TextStyle measure = style;
  measure.color = QColor();
  if (measuredStyle_ == measure) return;
  measuredStyle_ = measure;
  naturalWidth_.reset();
  heightsKept_ = nextHeight_ = 0;
}

QSize TextBlock::sizeHint() const {
  const TextStyle s = currentStyle();
  keepMeasuresFor(s);
  // Rounded up plus one pixel: a text 57.2 wide gives 59. The heightForWidth call below sees the
  // same style, so it does not reset this value.
  if (!naturalWidth_) naturalWidth_ = static_cast<int>(std::ceil(naturalWidth(text_, s))) + 1;
  return {*naturalWidth_, heightForWidth(*naturalWidth_)};
}

// Lets a layout squeeze the block to 24 pixels, or to its natural width if that is less, and to
// the height of one line with its overhang.
QSize TextBlock::minimumSizeHint() const {
  const TextStyle s = currentStyle();
  const InkOverhang over = inkOverhang(s);
  return {std::min(sizeHint().width(), 24), static_cast<int>(std::ceil(s.lineBox() + over.above + over.below))};
}

bool TextBlock::hasHeightForWidth() const {
  return true;
}

int TextBlock::heightForWidth(int width) const {
  const TextStyle s = currentStyle();
  keepMeasuresFor(s);
  // Only the first heightsKept_ slots hold results for the current style; the rest may be left
  // over from an earlier one.
  for (std::size_t i = 0; i < heightsKept_; ++i)
    if (heights_[i].first == width) return heights_[i].second;
  // The lines' boxes and the room their accents and descenders take
  // beyond them, which the block would otherwise cut off.
  const InkOverhang over = inkOverhang(s);
  const int height =
      static_cast<int>(std::ceil(measureText(text_, s, width, options_).height() + over.above + over.below));
  // The slots form a ring in which the oldest answer is overwritten: with two slots, asking for
  // widths 100, 200 and 150 replaces the one for 100.
  heights_[nextHeight_] = {width, height};
  nextHeight_ = (nextHeight_ + 1) % heights_.size();
  heightsKept_ = std::min(heightsKept_ + 1, heights_.size());
  return height;
}

void TextBlock::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  const TextStyle s = currentStyle();
  QRectF r = rect();
  const InkOverhang over = inkOverhang(s);
  // Vertically centred when the block is given more height than it needs.
  const qreal need = measureText(text_, s, r.width(), options_).height() + over.above + over.below;
  // A block 40 high that needs 24, 2 of it above the line, starts its text at 8 + 2 = 10. If there
  // is too little height, max keeps the offset from going negative, so the start of the text stays
  // visible.
  r.setTop(r.top() + std::max<qreal>(0, (r.height() - need) / 2) + over.above);
  drawText(p, r, text_, s, options_);
}

Tappable::Tappable(QWidget* parent) : QWidget(parent) {
  installAccessibleFactory();
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::NoFocus);
}

// Having an action decides whether the block can take the focus and which cursor it shows, so both
// follow each change, including removal.
void Tappable::setOnTap(std::function<void()> onTap) {
  onTap_ = std::move(onTap);
  setFocusPolicy(onTap_ ? Qt::StrongFocus : Qt::NoFocus);
  setCursor(onTap_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
  // Clearing the flags keeps an old tint from returning with a later action, and a press begun
  // before the removal from counting as a tap.
  if (!onTap_) {
    hovered_ = false;
    pressed_ = false;
  }
  update();
}

void Tappable::activate() {
  if (!onTap_) return;
  // The action may destroy this block (a screen rebuilding itself), so
  // nothing of it is used after the call.
  auto action = onTap_;
  // The signal goes out before the action. As the action is a local copy, it still runs if a slot
  // replaces onTap_.
  emit tapped();
  action();
}

void Tappable::paintFeedback(QPainter& painter, const QRectF& rect) const {
  if (!tappable()) return;
  const NativeColors& c = NativeColors::of(this);
  // A press replaces the hover tint rather than adding to it; the focus tint below is laid over
  // either.
  if (pressed_)
    painter.fillRect(rect, withOpacity(c.ink, 0.06));
  else if (hovered_)
    painter.fillRect(rect, withOpacity(c.ink, 0.04));
  if (keyboardFocus_ && hasFocus() && (focusPolicy() & Qt::TabFocus))
    painter.fillRect(rect, withOpacity(c.accent, 0.12));
}

void Tappable::paintEvent(QPaintEvent*) {
  if (!paintsFeedback_) return;
  QPainter p(this);
  paintFeedback(p, rect());
}

void Tappable::enterEvent(QEnterEvent* event) {
  if (tappable()) {
    hovered_ = true;
    update();
  }
  QWidget::enterEvent(event);
}

// Leaving also drops the press, so a release that arrives afterwards does not activate.
void Tappable::leaveEvent(QEvent* event) {
  hovered_ = false;
  pressed_ = false;
  update();
  QWidget::leaveEvent(event);
}

void Tappable::mousePressEvent(QMouseEvent* event) {
  // A press that is not taken goes to QWidget, which ignores it so that it can reach the parent.
  if (!tappable() || event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  pressed_ = true;
  update();
  event->accept();
}

void Tappable::mouseReleaseEvent(QMouseEvent* event) {
  if (!pressed_ || event->button() != Qt::LeftButton) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  pressed_ = false;
  update();
  event->accept();
  // Comes last because activate() may destroy this block. A release outside the bounds, say at x =
  // -3, ends the press without a tap.
  if (rect().contains(event->position().toPoint())) activate();
}

void Tappable::keyPressEvent(QKeyEvent* event) {
  if (tappable() &&
      (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    // Accepted before the action runs, and followed by a return, since neither the block nor a
    // further handler may be used after it.
    event->accept();
    activate();
    return;
  }
  QWidget::keyPressEvent(event);
}

void Tappable::focusInEvent(QFocusEvent* event) {
  const Qt::FocusReason reason = event->reason();
  // Set anew with each focus gain, so focus from a click clears what an earlier Tab had set.
  keyboardFocus_ =
      reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
  update();
  QWidget::focusInEvent(event);
}

void Tappable::focusOutEvent(QFocusEvent* event) {
  keyboardFocus_ = false;
  update();
  QWidget::focusOutEvent(event);
}

// The line lies inside `rect`. QRectF's bottom and right are the true edges, unlike QRect's, hence
// the - 1: for a height of 44 from 0, the bottom line covers 43 to 44.
void paintRule(QPainter& painter, const QRectF& rect, Qt::Edge edge, QColor color) {
  switch (edge) {
    case Qt::TopEdge:
      painter.fillRect(QRectF(rect.left(), rect.top(), rect.width(), 1), color);
      break;
    case Qt::BottomEdge:
      painter.fillRect(QRectF(rect.left(), rect.bottom() - 1, rect.width(), 1), color);
      break;
    case Qt::LeftEdge:
      painter.fillRect(QRectF(rect.left(), rect.top(), 1, rect.height()), color);
      break;
    case Qt::RightEdge:
      painter.fillRect(QRectF(rect.right() - 1, rect.top(), 1, rect.height()), color);
      break;
  }
}

}  // namespace tw::ui
