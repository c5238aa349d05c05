/*
 * Paints the start-up page by hand and hosts it in a themed, localized root window. LaunchApp
 * installs theme and localizations on itself and lets a LaunchScreen fill it. paintEvent then
 * draws from back to front: canvas, squares, cross, logo, name and, if set, the version. Colours,
 * size and device pixel ratio are read again on each paint, so a resize needs no extra bookkeeping
 * here.
 */
#include "app/ui/launch_screen/launch_screen.h"

#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/native_colors.h"
#include "app/ui/theme/text_painting.h"
#include "app/ui/theme/theme.h"

namespace tw::ui {
namespace {

// The outlines and the cross keep these colours in both themes.
const QColor kOuter(0x23, 0x23, 0x25);
const QColor kMiddle(0x26, 0x26, 0x2A);
const QColor kInner(0x2A, 0x2A, 0x2E);

void launchSquare(QPainter& p, QPointF centre, qreal size, QColor color) {
  // A 1-pixel outline inside the square.
  p.setPen(QPen(color, 1));
  p.setBrush(Qt::NoBrush);
  // The half-pixel inset puts the 1-pixel pen exactly on one pixel column. With centre x 400 and
  // size 600 the left edge is at 100.5, so the line fills column 100.
  p.drawRect(QRectF(centre.x() - size / 2 + 0.5, centre.y() - size / 2 + 0.5, size - 1, size - 1));
}

}  // namespace

QPixmap tintedLogo(const QColor& color, int size, qreal devicePixelRatio) {
  registerFonts();  // also makes the resources available
  const int px = static_cast<int>(size * devicePixelRatio);
  QPixmap pixmap(px, px);
  // The area around the logo must start transparent, because the tint below keeps whatever alpha
  // it finds.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawPixmap(QRect(0, 0, px, px), QPixmap(QStringLiteral(":/assets/logo.png")));
  // SourceIn takes the colour from the fill and the alpha from the logo already drawn, so only the
  // logo's shape is tinted.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(QRect(0, 0, px, px), color);
  p.end();
  // Set only after painting, so that the coordinates above count physical pixels. Size 46 at ratio
  // 1.5 gives a 69-pixel image that still draws as 46 logical pixels.
  pixmap.setDevicePixelRatio(devicePixelRatio);
  return pixmap;
}

LaunchScreen::LaunchScreen(QString version, QWidget* parent) : QWidget(parent), version_(std::move(version)) {
  setObjectName(QStringLiteral("launchScreen"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

void LaunchScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const NativeColors& c = NativeColors::of(this);
  const QRectF page = rect();
  p.setClipRect(page);
  p.fillRect(page, c.canvas);
  // Whole numbers keep the 1-pixel lines sharp: a page 701 high has its centre at 350, not 350.5.
  const QPointF centre(std::floor(page.width() / 2), std::floor(page.height() / 2));

  launchSquare(p, centre, 600, kOuter);
  launchSquare(p, centre, 424, kMiddle);
  launchSquare(p, centre, 248, kInner);
  p.fillRect(QRectF(0, centre.y(), page.width(), 1), kOuter);
  p.fillRect(QRectF(centre.x(), 0, 1, page.height()), kOuter);
  p.fillRect(QRectF(centre.x() - 124, centre.y() - 124, 248, 248), c.canvas);

  // Logo, 22 of space and the name, centred as one block.
  const TextStyle name{.family = headingFont(), .size = 23, .weight = 600, .letterSpacing = -0.92, .color = c.ink};
  const qreal nameHeight = name.lineBox();
  // The 46 is the logo's height and the 22 the gap. With a line box of 28 the block is 96 high and
  // starts 48 above the centre.
  const qreal block = 46 + 22 + nameHeight;
  const qreal top = centre.y() - block / 2;
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawPixmap(QPointF(centre.x() - 23, top), tintedLogo(c.accent, 46, devicePixelRatioF()));
  drawText(p, QRectF(0, top + 46 + 22, page.width(), nameHeight), QStringLiteral("Tarnwicker"), name,
           {.align = Qt::AlignHCenter, .wrap = false});

  // The version line hangs from the bottom edge, not from the centre: on a page 700 high its box
  // ends at 646.
  if (!version_.isEmpty()) {
    const TextStyle line{.family = monoFont(), .size = 10.5, .color = c.fieldBorder};
    const qreal h = line.lineBox();
    drawText(p, QRectF(0, page.height() - 54 - h, page.width(), h), version_, line,
             {.align = Qt::AlignHCenter, .wrap = false});
  }
}

LaunchApp::LaunchApp(QString version, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("launchApp"));
  setWindowTitle(QStringLiteral("Tarnwicker"));
  installTheme(this, platformBrightness());
  installLocalizations(this, l10n::screenLocalizations(data::AppLocale::system));
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  screen_ = new LaunchScreen(std::move(version), this);
  l->addWidget(screen_);
}

}  // namespace tw::ui
