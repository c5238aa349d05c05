#include "app/ui/theme/text_style.h"

#include <QFontMetricsF>

namespace tw::ui {

QFont TextStyle::font() const {
  QFont f(family);
  // Sizes are logical pixels; Qt takes fractional sizes only in points.
  f.setPointSizeF(size * 72.0 / 96.0);
  f.setWeight(static_cast<QFont::Weight>(weight));
  if (letterSpacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

qreal TextStyle::lineBox() const {
  if (height) return size * *height;
  const QFontMetricsF m(font());
  return m.ascent() + m.descent();
}

QString textFont() {
  return QStringLiteral("Inter");
}
QString headingFont() {
  return QStringLiteral("Space Grotesk");
}
QString monoFont() {
  return QStringLiteral("Geist Mono");
}

TextStyle plainStyle(qreal size, QColor color, int weight) {
  return TextStyle{.family = textFont(), .size = size, .weight = weight, .color = color};
}

TextStyle monoStyle(const NativeColors& colors, qreal size, std::optional<QColor> color, std::optional<qreal> height) {
  return TextStyle{.family = monoFont(),
                   .size = size,
                   .height = height,
                   .color = color.value_or(colors.inkTertiary),
                   .tabular = true};
}

TextStyle eyebrowStyle(const NativeColors& colors, std::optional<QColor> color, qreal size) {
  return TextStyle{.family = monoFont(),
                   .size = size,
                   .letterSpacing = 0.08 * size,
                   .height = 1.0,
                   .color = color.value_or(colors.inkTertiary)};
}

TextStyle proseStyle(const NativeColors& colors, qreal size) {
  return TextStyle{.family = textFont(), .size = size, .height = 1.6, .color = colors.inkTertiary};
}

TextStyle screenTitleStyle(const NativeColors& colors, qreal size) {
  return TextStyle{.family = headingFont(),
                   .size = size,
                   .weight = 700,
                   .letterSpacing = -0.03 * size,
                   .height = 1.05,
                   .color = colors.ink};
}

TextStyle sheetTitleStyle(const NativeColors& colors, qreal size) {
  TextStyle s = screenTitleStyle(colors, size);
  s.height = 1.1;
  return s;
}

}  // namespace tw::ui
