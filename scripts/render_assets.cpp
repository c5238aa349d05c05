// Draws the application's own artwork: the single-colour logo mark and the
// tray icon (PNG and ICO). Two square outlines, offset on the diagonal and woven through
// each other: two folders kept in step. Built and run by scripts/render-assets.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {

// One square outline on a 48-unit grid, cut open where the other passes over.
QImage layer(int px, QRectF square, QRectF cut, QColor color) {
  QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(px / 48.0, px / 48.0);
  QPen pen(color, 5.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawRect(square);
  p.setCompositionMode(QPainter::CompositionMode_Clear);
  p.fillRect(cut, Qt::transparent);
  return img;
}

void drawMark(QPainter& p, int px, QColor color) {
  const QRectF a(6.5, 6.5, 23, 23);
  const QRectF b(18.5, 18.5, 23, 23);
  // b passes over a's right edge, a over b's left edge.
  const QRectF cutA(a.right() - 3.5, b.top() - 6, 7, 12);
  const QRectF cutB(b.left() - 3.5, a.bottom() - 6, 7, 12);
  p.drawImage(0, 0, layer(px, a, cutA, color));
  p.drawImage(0, 0, layer(px, b, cutB, color));
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("assets");

  QImage logo(256, 256, QImage::Format_ARGB32_Premultiplied);
  logo.fill(Qt::transparent);
  {
    QPainter p(&logo);
    drawMark(p, 256, Qt::black);
  }
  logo.save(dir + "/logo.png");

  QImage tray(64, 64, QImage::Format_ARGB32_Premultiplied);
  tray.fill(QColor(0x0F, 0x8A, 0x99));
  {
    QPainter p(&tray);
    drawMark(p, 64, Qt::white);
  }
  tray.save(dir + "/tray.png");
  // Windows tray and window icon; Qt's ICO writer keeps one image.
  tray.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(dir + "/tray_icon.ico", "ICO");
  return 0;
}
