#pragma once
// The setup code as a QR code: the symbol made by libqrencode (error
// correction L, the smallest version that holds the text) and the tile it
// is drawn on. The tile is filled with the theme's ink and the modules are
// drawn in its canvas colour, so the code takes the colours of the page:
// light on dark in the light theme, dark on light in the dark theme.
//
// Modules are whole device pixels at any scale factor: the tile is composed
// pixel by pixel at the painter's device scale and placed on the device
// pixel grid, so neighbouring modules never show a seam or a blurred edge.
//
// Threading: event loop only (encodeQr itself is pure).

#include <QImage>
#include <QWidget>
#include <optional>
#include <string_view>
#include <vector>

namespace tw::ui {

struct QrMatrix {
  int size = 0;               // modules per side
  std::vector<bool> modules;  // row by row; true for a set (dark) module
  bool at(int x, int y) const { return modules[static_cast<std::size_t>(y * size + x)]; }
};

// The symbol of `text`, or none when no QR version holds it.
std::optional<QrMatrix> encodeQr(std::string_view text);

// The tile at `scale` device pixels per logical pixel, `tileSize` logical
// pixels square with a margin of `margin` around the code: `ground` under
// everything, `moduleColor` for the set modules. The module size is the
// largest whole number of device pixels that fits; the code is centred.
QImage renderQrTile(const QrMatrix& matrix, qreal scale, int tileSize, int margin, QColor ground, QColor moduleColor);

class QrTile : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kTileSize = 232;
  static constexpr int kMargin = 14;

  QrTile(QrMatrix matrix, QString accessibleLabel, QWidget* parent = nullptr);
  const QrMatrix& matrix() const { return matrix_; }
  QSize sizeHint() const override { return {kTileSize, kTileSize}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QrMatrix matrix_;
};

}  // namespace tw::ui
