/*
 * Paints Qt's standard controls from the palette found at each widget and leaves the rest to
 * Fusion. The draw methods look the colours up on every call, so a repaint is enough to show
 * another theme. Geometry and painting are tied together: the combo box arrow and the scroll bar
 * handle are drawn in the rectangles that subControlRect returns, and the frame width from
 * pixelMetric matches the one-pixel outlines drawn here. Elements, metrics and hints not handled
 * here go on to QProxyStyle.
 */
#include "app/ui/theme/tarnwicker_style.h"

#include <algorithm>

#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

#include "app/ui/theme/icons.h"
#include "app/ui/theme/native_colors.h"
#include "app/ui/theme/theme.h"

namespace tw::ui {
namespace {

const NativeColors& colorsFor(const QWidget* widget) {
  return NativeColors::of(widget);
}

// The square input frame: field fill, 1-pixel fieldBorder at rest, 1.5-pixel
// accent when focused.
void drawFieldFrame(QPainter* p, QRectF r, const NativeColors& c, bool focused, bool enabled) {
  p->save();
  p->setRenderHint(QPainter::Antialiasing, false);
  p->fillRect(r, c.field);
  // The focused pen has a fractional width, which is why antialiasing is switched on below for
  // that case only; the fill and the one-pixel border stay crisp without it.
  const qreal w = focused ? 1.5 : 1.0;
  QPen pen(focused ? c.accent : (enabled ? c.fieldBorder : c.hairline), w);
  pen.setJoinStyle(Qt::MiterJoin);
  p->setRenderHint(QPainter::Antialiasing, focused);
  p->setPen(pen);
  p->setBrush(Qt::NoBrush);
  // A pen is centred on its path, so the path moves in by half the width, 0.75 for the focused
  // frame, to keep the whole stroke inside r.
  p->drawRect(r.adjusted(w / 2, w / 2, -w / 2, -w / 2));
  p->restore();
}

// A scroll bar: its track in `sidebar`, its handle a square bar inset 3
// pixels in `fieldBorder`, `inkTertiary` while under the pointer or
// dragged; it stands out as much on the page's canvas as on a sheet's
// surface, in both themes.
void drawScrollBar(const QStyle* style, const QStyleOptionSlider* bar, QPainter* p, const QWidget* widget,
                   const NativeColors& c) {
  p->save();
  p->setRenderHint(QPainter::Antialiasing, false);
  p->fillRect(bar->rect, c.sidebar);
  // With nothing to scroll, only the track is painted.
  if (bar->maximum > bar->minimum) {
    const QRect handle = style->subControlRect(QStyle::CC_ScrollBar, bar, QStyle::SC_ScrollBarSlider, widget);
    // Hover or press counts only when the handle is the active part, so pointing at the track does
    // not darken it.
    const bool active = (bar->activeSubControls & QStyle::SC_ScrollBarSlider) &&
                        (bar->state & (QStyle::State_MouseOver | QStyle::State_Sunken));
    const int inset = 3;
    // The inset of 3 applies across the bar; along it the handle gives up just 1 pixel at each
    // end.
    const QRect body = bar->orientation == Qt::Vertical ? handle.adjusted(inset, 1, -inset, -1)
                                                        : handle.adjusted(1, inset, -1, -inset);
    p->fillRect(body, active ? c.inkTertiary : c.fieldBorder);
  }
  p->restore();
}

// The parts of a scroll bar without arrow buttons: the track is the whole
// bar, the handle as long as the visible share of the range (at least
// `minLength`) and placed by the value, the pages on either side of it.
QRect scrollBarRect(const QStyleOptionSlider* bar, QStyle::SubControl sub, int minLength) {
  const bool vertical = bar->orientation == Qt::Vertical;
  const QRect r = bar->rect;
  const int length = vertical ? r.height() : r.width();
  if (sub == QStyle::SC_ScrollBarSubLine || sub == QStyle::SC_ScrollBarAddLine || sub == QStyle::SC_ScrollBarFirst ||
      sub == QStyle::SC_ScrollBarLast)
    return {};
  if (sub == QStyle::SC_ScrollBarGroove) return r;
  // Widened to 64 bits before subtracting, as the difference of two ints, and the product with the
  // length below, may not fit an int.
  const qint64 range = static_cast<qint64>(bar->maximum) - bar->minimum;
  // Stays the full length when there is no range. Otherwise a track of 200 with a range of 300 and
  // a page step of 100 gives 200 * 100 / 400 = 50. The lower bound is capped at the track's length
  // because std::clamp needs its bounds in order.
  int handle = length;
  if (range > 0)
    handle = std::clamp(static_cast<int>(length * static_cast<qint64>(bar->pageStep) / (range + bar->pageStep)),
                        std::min(minLength, length), length);
  // The value is mapped onto the travel left beside the handle, not the whole track: in the
  // example above, position 150 of 0..300 over a travel of 150 starts the handle at 75.
  const int start = QStyle::sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - handle,
                                                    bar->upsideDown);
  const auto span = [&](int from, int size) {
    return vertical ? QRect(r.x(), r.y() + from, r.width(), size) : QRect(r.x() + from, r.y(), size, r.height());
  };
  if (sub == QStyle::SC_ScrollBarSlider) return span(start, handle);
  if (sub == QStyle::SC_ScrollBarSubPage) return span(0, start);
  // The rest of the track after the handle, 200 - 75 - 50 = 75 in that example, so both pages and
  // the handle together cover it without gap or overlap.
  if (sub == QStyle::SC_ScrollBarAddPage) return span(start + handle, length - start - handle);
  return {};
}

}  // namespace

// QProxyStyle takes ownership of the Fusion instance.
TarnwickerStyle::TarnwickerStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void TarnwickerStyle::polish(QWidget* widget) {
  QProxyStyle::polish(widget);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    // Content padding 11 left and right; 12 above and below a 13-pixel line.
    edit->setTextMargins(10, 0, 10, 0);
    edit->setMinimumHeight(40);
  } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    combo->setMinimumHeight(40);
  }
}

void TarnwickerStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                    const QWidget* widget) const {
  const NativeColors& c = colorsFor(widget);
  switch (element) {
    case PE_PanelLineEdit:
      // Draws fill and border together, which is why PE_FrameLineEdit below paints nothing.
      drawFieldFrame(painter, option->rect, c, option->state & State_HasFocus, option->state & State_Enabled);
      return;
    case PE_FrameLineEdit:
    case PE_FrameFocusRect:
      return;
    case PE_PanelMenu:
    case PE_FrameMenu:
      painter->save();
      painter->fillRect(option->rect, c.surface);
      painter->setPen(QPen(c.hairline, 1));
      // Half a pixel in on each side puts the one-pixel pen on pixel centres, inside the
      // rectangle.
      painter->drawRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5));
      painter->restore();
      return;
    case PE_Frame:
      // The frame of a drop-down's list: the outline of the other menus.
      if (widget != nullptr && widget->isWindow() && qobject_cast<const QComboBox*>(widget->parentWidget())) {
        painter->save();
        painter->setPen(QPen(c.hairline, 1));
        painter->drawRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5));
        painter->restore();
        return;
      }
      QProxyStyle::drawPrimitive(element, option, painter, widget);
      return;
    case PE_PanelTipLabel:
      painter->fillRect(option->rect, c.ink);
      return;
    case PE_PanelButtonCommand: {
      painter->save();
      // The checked cast comes first and guards the static_cast: an option of another type yields
      // null and counts as not default.
      const bool isDefault =
          qstyleoption_cast<const QStyleOptionButton*>(option) &&
          (static_cast<const QStyleOptionButton*>(option)->features & QStyleOptionButton::DefaultButton);
      QRectF r = option->rect;
      if (isDefault) {
        painter->fillRect(r, c.accent);
      } else {
        painter->fillRect(r, c.surface);
        painter->setPen(QPen(c.hairline, 1));
        painter->drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
      }
      // Pressed is tested before hovered because a button held down under the pointer has both
      // states; only the stronger tint is laid over the fill.
      if (option->state & State_Sunken)
        painter->fillRect(r, withOpacity(c.ink, 0.06));
      else if (option->state & State_MouseOver)
        painter->fillRect(r, withOpacity(c.ink, 0.04));
      painter->restore();
      return;
    }
    default:
      QProxyStyle::drawPrimitive(element, option, painter, widget);
  }
}

void TarnwickerStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const {
  if (element == CE_MenuItem) {
    if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
      const NativeColors& c = colorsFor(widget);
      // The incoming option is const, so the palette change is made on a copy that lives for this
      // one call. The base style still lays out and paints the item; the selected row gets the
      // sidebar colour and keeps the normal text colour.
      QStyleOptionMenuItem copy = *item;
      copy.palette.setColor(QPalette::Highlight, c.sidebar);
      copy.palette.setColor(QPalette::HighlightedText, copy.palette.color(QPalette::Text));
      QProxyStyle::drawControl(element, &copy, painter, widget);
      return;
    }
  }
  QProxyStyle::drawControl(element, option, painter, widget);
}

void TarnwickerStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                         const QWidget* widget) const {
  if (control == CC_ComboBox) {
    if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option)) {
      const NativeColors& c = colorsFor(widget);
      drawFieldFrame(painter, combo->rect, c, combo->state & State_HasFocus, combo->state & State_Enabled);
      // Asked through subControlRect so that the icon stays inside the arrow area reported to Qt.
      const QRect arrow = subControlRect(CC_ComboBox, combo, SC_ComboBoxArrow, widget);
      paintIcon(*painter, Icon::chevronDown, arrow, 15, c.inkTertiary);
      return;
    }
  }
  if (control == CC_ScrollBar) {
    if (const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option)) {
      drawScrollBar(this, bar, painter, widget, colorsFor(widget));
      return;
    }
  }
  QProxyStyle::drawComplexControl(control, option, painter, widget);
}

QRect TarnwickerStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                      const QWidget* widget) const {
  if (control == CC_ComboBox) {
    const QRect r = option->rect;
    // QRect::right() is left + width - 1. For a box 200 wide at 0 the arrow covers 167 to 194, and
    // the edit field below, 200 - 11 - 36 = 153 wide from 11, ends at 163, clear of it.
    if (sub == SC_ComboBoxArrow) return QRect(r.right() - 32, r.top(), 28, r.height());
    if (sub == SC_ComboBoxEditField) return QRect(r.left() + 11, r.top() + 1, r.width() - 11 - 36, r.height() - 2);
    if (sub == SC_ComboBoxFrame) return r;
  }
  // scrollBarRect works left to right; visualRect mirrors its result within the bar for
  // right-to-left layouts. drawScrollBar takes the handle from here too.
  if (control == CC_ScrollBar)
    if (const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option))
      return visualRect(bar->direction, bar->rect,
                        scrollBarRect(bar, sub, pixelMetric(PM_ScrollBarSliderMin, option, widget)));
  return QProxyStyle::subControlRect(control, option, sub, widget);
}

int TarnwickerStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
  switch (metric) {
    case PM_MenuPanelWidth:
    case PM_DefaultFrameWidth:
      // Room for the one-pixel outline that drawPrimitive paints around menus and frames.
      return 1;
    case PM_MenuHMargin:
    case PM_MenuVMargin:
      return 0;
    default:
      return QProxyStyle::pixelMetric(metric, option, widget);
  }
}

int TarnwickerStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                               QStyleHintReturn* returnData) const {
  switch (hint) {
    case SH_ComboBox_Popup:
      // The list opens as a drop-down instead of a menu-like popup laid over the box.
      return 0;
    case SH_ComboBox_PopupFrameStyle:
      // A styled panel leaves its frame to the style, which brings the list to the PE_Frame case
      // in drawPrimitive.
      return QFrame::StyledPanel | QFrame::Plain;
    case SH_Menu_Scrollable:
      // A menu taller than the screen scrolls instead of breaking into columns.
      return 1;
    default:
      return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
}

}  // namespace tw::ui
