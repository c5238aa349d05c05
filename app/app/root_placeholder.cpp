/*
 * Paints a themed page with the logo above the product name, centred as one block. The constructor
 * applies the theme once and again on each settings change, reading the mode from the container
 * and installing it on this widget. Painting then takes its colours from that widget, so it holds
 * no colour state of its own.
 */
#include "app/app/root_placeholder.h"

#include <QPainter>

#include "app/state/settings_notifier.h"
#include "app/ui/launch_screen/launch_screen.h"
#include "app/ui/theme/text_painting.h"
#include "app/ui/theme/text_style.h"
#include "app/ui/theme/theme.h"

namespace tw::ui {

Brightness brightnessFor(data::AppThemeMode mode) {
  switch (mode) {
    case data::AppThemeMode::light:
      return Brightness::light;
    case data::AppThemeMode::dark:
      return Brightness::dark;
    case data::AppThemeMode::system:
      // Leaves the switch for the platform's brightness, read at each call and not kept.
      break;
  }
  return platformBrightness();
}

InterfaceRootPlaceholder::InterfaceRootPlaceholder(app::Container& container, QWidget* parent)
    : QWidget(parent), container_(container) {
  setObjectName(QStringLiteral("interfaceRootPlaceholder"));
  container_.listen(app::settingsProvider, this, [this] { applyTheme(); });
  applyTheme();
}

void InterfaceRootPlaceholder::applyTheme() {
  installTheme(this, brightnessFor(container_.read(app::settingsProvider).themeMode));
}

void InterfaceRootPlaceholder::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const NativeColors& c = NativeColors::of(this);
  p.fillRect(rect(), c.canvas);
  const TextStyle name{.family = headingFont(), .size = 23, .weight = 600, .letterSpacing = -0.92, .color = c.ink};
  const qreal block = 46 + 22 + name.lineBox();
  // Whole pixels keep the logo sharp: with a height of 601 and a block of 96, 252.5 becomes 252.
  // In a window lower than the block, top turns negative and both ends are cut.
  const qreal top = std::floor((height() - block) / 2);
  const qreal centre = std::floor(width() / 2.0);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawPixmap(QPointF(centre - 23, top), tintedLogo(c.accent, 46, devicePixelRatioF()));
  drawText(p, QRectF(0, top + 46 + 22, width(), name.lineBox()), QStringLiteral("Tarnwicker"), name,
           {.align = Qt::AlignHCenter, .wrap = false});
}

}  // namespace tw::ui
