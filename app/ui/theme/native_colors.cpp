/*
 * Holds one fixed palette per brightness and decides which of the two applies to a widget. A
 * lookup climbs from the widget through its parents until one carries the brightness property, and
 * ends at the application's brightness when none does. Callers get references to the same two
 * constants, so nothing is allocated or freed.
 */
#include "app/ui/theme/native_colors.h"

#include <QApplication>
#include <QVariant>
#include <QWidget>

#include "app/ui/theme/theme.h"

namespace tw::ui {
namespace {

QColor rgb(QRgb value) {
  return QColor::fromRgb(value);
}

// The values are positional and follow the field order of NativeColors, so a field added or moved
// there needs the same change in both palettes.
const NativeColors kLight{
    rgb(0xF5F5F7), rgb(0xECECEE), rgb(0xDCDEE2), rgb(0xFFFFFF), rgb(0xE3E4E8), rgb(0x1D1D1F), rgb(0x6E6E73),
    rgb(0x6C6C72), rgb(0xE7F4F6), rgb(0xFFFFFF), rgb(0xCFD1D6), rgb(0x0C7280), rgb(0xFFFFFF), rgb(0x30B350),
    rgb(0x9A5B10), rgb(0xFFFBF2), rgb(0xF2DFB3), rgb(0xC04540), rgb(0x2B2B2E), rgb(0xFFFFFF),
};

const NativeColors kDark{
    rgb(0x1E1E20), rgb(0x252528), rgb(0x39393D), rgb(0x2C2C2E), rgb(0x3A3A3C), rgb(0xF5F5F7), rgb(0x98989D),
    rgb(0x9A9AA0), rgb(0x12383D), rgb(0x1B1B1D), rgb(0x48484C), rgb(0x4DB6C2), rgb(0x06272B), rgb(0x32D158),
    rgb(0xE8B45A), rgb(0x2E2717), rgb(0x574722), rgb(0xE5756F), rgb(0x141415), rgb(0x6A6A6E),
};

}  // namespace

const NativeColors& NativeColors::light() {
  return kLight;
}

const NativeColors& NativeColors::dark() {
  return kDark;
}

const NativeColors& NativeColors::forBrightness(Brightness brightness) {
  return brightness == Brightness::dark ? kDark : kLight;
}

Brightness NativeColors::brightnessOf(const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    const QVariant v = w->property(kBrightnessProperty);
    // The nearest valid property ends the climb; whatever does not convert to dark counts as
    // light.
    if (v.isValid()) return v.toInt() == static_cast<int>(Brightness::dark) ? Brightness::dark : Brightness::light;
  }
  return applicationBrightness();
}

const NativeColors& NativeColors::of(const QWidget* widget) {
  return forBrightness(brightnessOf(widget));
}

const NativeColors& NativeColors::lerp(const NativeColors& from, const NativeColors* to, double t) {
  if (to == nullptr || t < 0.5) return from;
  return *to;
}

QColor withOpacity(QColor color, double opacity) {
  color.setAlphaF(static_cast<float>(opacity));
  return color;
}

}  // namespace tw::ui
