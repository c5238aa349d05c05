/*
 * Turns text into a matrix of modules, paints that matrix into an image and shows the image as a
 * widget. The matrix holds no colours or pixel sizes, so the same symbol can be rendered at
 * different scales and with either polarity. The widget keeps the matrix and renders the image
 * again on each paint, which lets it follow the theme and the scale of the device it is painted
 * on.
 */
#include "app/ui/setup_code_screen/qr_tile.h"

#include <qrencode.h>

#include <QPainter>
#include <cmath>
#include <memory>
#include <string>

#include "app/ui/theme/native_colors.h"

namespace tw::ui {

std::optional<QrMatrix> encodeQr(std::string_view text) {
  const std::string data(text);
  // Version 0: the smallest that holds the text; case-sensitive so that
  // Base64 keeps its letters.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(data.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1), &QRcode_free);
  if (!code) return std::nullopt;
  QrMatrix matrix;
  matrix.size = code->width;
  matrix.modules.resize(static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width));
  // libqrencode gives one byte per module; its lowest bit is the colour and the higher bits tell
  // the module's role, so they are masked off.
  for (std::size_t i = 0; i < matrix.modules.size(); ++i) matrix.modules[i] = (code->data[i] & 1) != 0;
  return matrix;
}

QImage renderQrTile(const QrMatrix& matrix, qreal scale, int tileSize, int margin, QColor ground, QColor moduleColor) {
  const int tile = std::max(1, static_cast<int>(std::lround(tileSize * scale)));
  const int inner = std::max(0, tile - 2 * static_cast<int>(std::ceil(margin * scale)));
  QImage image(tile, tile, QImage::Format_RGB32);
  image.fill(ground);
  if (matrix.size <= 0) return image;
  // With a 33-module symbol at scale 1, the tile is 232, inner is 232 - 28 = 204 and a module gets
  // 204 / 33 = 6 pixels. The code is then 198 wide and the offset 17; the division's remainder
  // widens the margin.
  const int module = std::max(1, inner / matrix.size);
  const int offset = (tile - module * matrix.size) / 2;
  const QRgb set = moduleColor.rgb();
  for (int y = 0; y < matrix.size; ++y) {
    for (int x = 0; x < matrix.size; ++x) {
      if (!matrix.at(x, y)) continue;
      for (int dy = 0; dy < module; ++dy) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(offset + y * module + dy));
        std::fill(line + offset + x * module, line + offset + (x + 1) * module, set);
      }
    }
  }
  return image;
}

QrTile::QrTile(QrMatrix matrix, QString accessibleLabel, QWidget* parent) : QWidget(parent), matrix_(std::move(matrix)) {
  setObjectName(QStringLiteral("setup-code-qr"));
  setAccessibleName(accessibleLabel);
  setFixedSize(kTileSize, kTileSize);
}

void QrTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const NativeColors& c = NativeColors::of(this);
  // The painter's device scale: the window's pixel ratio, or that of the
  // picture the page is rendered into.
  const QTransform device = p.deviceTransform();
  const bool plainScale = device.type() <= QTransform::TxScale && device.m11() > 0 && device.m11() == device.m22();
  const qreal scale = plainScale ? device.m11() : devicePixelRatioF();
  QImage image = renderQrTile(matrix_, scale, kTileSize, kMargin, c.ink, c.canvas);
  image.setDevicePixelRatio(scale);
  QPointF at(0, 0);
  if (plainScale) {
    // Onto the device pixel grid, however the widget itself falls on it.
    const QPointF origin = device.map(QPointF(0, 0));
    // The shift is computed in device pixels and divided by the scale because the painter works in
    // logical ones: an origin at 10.5 with scale 1.5 moves by 0.5 / 1.5, a third of a logical
    // pixel.
    at = QPointF((std::round(origin.x()) - origin.x()) / scale, (std::round(origin.y()) - origin.y()) / scale);
  }
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  p.drawImage(at, image);
}

}  // namespace tw::ui
