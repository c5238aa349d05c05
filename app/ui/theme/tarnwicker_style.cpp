#include "app/ui/theme/tarnwicker_style.h"

#include <QComboBox>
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
  const qreal w = focused ? 1.5 : 1.0;
  QPen pen(focused ? c.accent : (enabled ? c.fieldBorder : c.hairline), w);
  pen.setJoinStyle(Qt::MiterJoin);
  p->setRenderHint(QPainter::Antialiasing, focused);
  p->setPen(pen);
  p->setBrush(Qt::NoBrush);
  p->drawRect(r.adjusted(w / 2, w / 2, -w / 2, -w / 2));
  p->restore();
}

}  // namespace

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
      painter->drawRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5));
      painter->restore();
      return;
    case PE_PanelTipLabel:
      painter->fillRect(option->rect, c.ink);
      return;
    case PE_PanelButtonCommand: {
      painter->save();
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
      const QRect arrow = subControlRect(CC_ComboBox, combo, SC_ComboBoxArrow, widget);
      paintIcon(*painter, Icon::chevronDown, arrow, 15, c.inkTertiary);
      return;
    }
  }
  QProxyStyle::drawComplexControl(control, option, painter, widget);
}

QRect TarnwickerStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                      const QWidget* widget) const {
  if (control == CC_ComboBox) {
    const QRect r = option->rect;
    if (sub == SC_ComboBoxArrow) return QRect(r.right() - 32, r.top(), 28, r.height());
    if (sub == SC_ComboBoxEditField) return QRect(r.left() + 11, r.top() + 1, r.width() - 11 - 36, r.height() - 2);
    if (sub == SC_ComboBoxFrame) return r;
  }
  return QProxyStyle::subControlRect(control, option, sub, widget);
}

int TarnwickerStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
  switch (metric) {
    case PM_MenuPanelWidth:
    case PM_DefaultFrameWidth:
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
      return 0;
    case SH_Menu_Scrollable:
      return 1;
    default:
      return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
}

}  // namespace tw::ui
