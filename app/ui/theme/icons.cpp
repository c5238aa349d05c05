/*
 * Draws each icon as strokes on a 24-unit grid that the painter's transform moves and scales into
 * the caller's box. The switch collects an icon's lines in one path, which is stroked once at the
 * end with a shared pen; the dots of one icon are painted directly instead. The painter's state is
 * saved before and restored after, so callers keep their own pen, brush and transform.
 */
#include "app/ui/theme/icons.h"

#include <QPainter>
#include <QPainterPath>

namespace tw::ui {

void paintIcon(QPainter& p, Icon icon, QRectF box, qreal size, QColor color) {
  // Returning before save keeps the save and restore calls paired.
  if (icon == Icon::none) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // Drawn on a 24-unit grid with a 1.6-unit stroke.
  p.translate(box.center().x() - size / 2, box.center().y() - size / 2);
  // The translation comes first, so it counts in the caller's units and only the drawing is
  // scaled. A size of 48 gives a factor of 2: grid point (12, 12) lands on the box's centre and
  // the stroke becomes 3.2 wide.
  p.scale(size / 24.0, size / 24.0);
  // Square caps lengthen each open end by half the stroke, 0.8 units, so paths stay clear of the
  // grid's edge.
  QPen pen(color, 1.6, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  QPainterPath path;
  switch (icon) {
    case Icon::none:
      break;
    case Icon::chevronLeft:
      path.moveTo(15, 5);
      path.lineTo(8, 12);
      path.lineTo(15, 19);
      break;
    case Icon::chevronRight:
      path.moveTo(9, 5);
      path.lineTo(16, 12);
      path.lineTo(9, 19);
      break;
    case Icon::chevronDown:
      path.moveTo(5, 9);
      path.lineTo(12, 16);
      path.lineTo(19, 9);
      break;
    case Icon::more:
      // Filled dots need a brush and no pen, unlike the outlines. The path stays empty, so the
      // final drawPath adds nothing.
      p.setBrush(color);
      p.setPen(Qt::NoPen);
      for (qreal x : {5.0, 12.0, 19.0}) p.drawEllipse(QPointF(x, 12), 1.7, 1.7);
      break;
    case Icon::pairings:
      path.addRect(3, 4, 10, 10);
      path.addRect(11, 10, 10, 10);
      break;
    case Icon::settings:
      path.addEllipse(QPointF(12, 12), 3, 3);
      // Eight spokes, 45 degrees apart. Points are turned about the origin first and then moved to
      // the centre: for i = 2, (0, -6.5) becomes (18.5, 12) and the outer end (21.5, 12). The
      // inner ends touch the ring of radius 6.5 added below.
      for (int i = 0; i < 8; ++i) {
        QTransform t;
        t.translate(12, 12);
        t.rotate(i * 45);
        path.moveTo(t.map(QPointF(0, -6.5)));
        path.lineTo(t.map(QPointF(0, -9.5)));
      }
      path.addEllipse(QPointF(12, 12), 6.5, 6.5);
      break;
    case Icon::sync:
      // Angles run counter-clockwise from three o'clock. This arc goes from 30 to 180 degrees and
      // ends at (4, 12), the corner of the arrowhead that follows.
      path.arcMoveTo(4, 4, 16, 16, 30);
      path.arcTo(4, 4, 16, 16, 30, 150);
      path.moveTo(4, 8);
      path.lineTo(4, 12);
      path.lineTo(8, 12);
      // arcTo joins the current point to the arc's start with a line, so the path must first jump
      // there. This half ends at 360 degrees, (20, 12), again the arrowhead's corner.
      path.arcMoveTo(4, 4, 16, 16, 210);
      path.arcTo(4, 4, 16, 16, 210, 150);
      path.moveTo(20, 16);
      path.lineTo(20, 12);
      path.lineTo(16, 12);
      break;
    case Icon::add:
      path.moveTo(12, 4);
      path.lineTo(12, 20);
      path.moveTo(4, 12);
      path.lineTo(20, 12);
      break;
    case Icon::edit:
      path.moveTo(4, 20);
      path.lineTo(5, 15);
      path.lineTo(16, 4);
      path.lineTo(20, 8);
      path.lineTo(9, 19);
      path.closeSubpath();
      break;
    case Icon::trash:
      path.moveTo(4, 6);
      path.lineTo(20, 6);
      path.moveTo(9, 6);
      path.lineTo(9, 3);
      path.lineTo(15, 3);
      path.lineTo(15, 6);
      path.addRect(6, 6, 12, 15);
      break;
    case Icon::folder:
      path.moveTo(3, 5);
      path.lineTo(10, 5);
      path.lineTo(12, 8);
      path.lineTo(21, 8);
      path.lineTo(21, 19);
      path.lineTo(3, 19);
      path.closeSubpath();
      break;
    case Icon::eye:
      path.moveTo(2, 12);
      // The curve gets only halfway to its control point: the lids peak at y = 7 and y = 17,
      // leaving room for the circle of radius 3.
      path.quadTo(12, 2, 22, 12);
      path.quadTo(12, 22, 2, 12);
      path.addEllipse(QPointF(12, 12), 3, 3);
      break;
    case Icon::check:
      path.moveTo(5, 12);
      path.lineTo(10, 17);
      path.lineTo(19, 7);
      break;
    case Icon::warning:
      path.moveTo(12, 3);
      path.lineTo(22, 20);
      path.lineTo(2, 20);
      path.closeSubpath();
      path.moveTo(12, 9);
      path.lineTo(12, 14);
      // The mark's dot is a one-unit stroke; with the caps it covers 15.7 to 18.3, clear of the
      // bar, which ends at 14.8.
      path.moveTo(12, 16.5);
      path.lineTo(12, 17.5);
      break;
    case Icon::filter:
      path.moveTo(3, 5);
      path.lineTo(21, 5);
      path.moveTo(6, 12);
      path.lineTo(18, 12);
      path.moveTo(9, 19);
      path.lineTo(15, 19);
      break;
    case Icon::qr:
      path.addRect(3, 3, 7, 7);
      path.addRect(14, 3, 7, 7);
      path.addRect(3, 14, 7, 7);
      path.addRect(14, 14, 3, 3);
      path.addRect(18, 18, 3, 3);
      break;
    case Icon::inbox:
      path.moveTo(3, 13);
      path.lineTo(8, 13);
      path.lineTo(9.5, 16);
      path.lineTo(14.5, 16);
      path.lineTo(16, 13);
      path.lineTo(21, 13);
      path.addRect(3, 5, 18, 14);
      break;
    case Icon::pause:
      path.moveTo(9, 5);
      path.lineTo(9, 19);
      path.moveTo(15, 5);
      path.lineTo(15, 19);
      break;
    case Icon::play:
      path.moveTo(7, 5);
      path.lineTo(19, 12);
      path.lineTo(7, 19);
      path.closeSubpath();
      break;
    case Icon::preview:
      // A page with a magnifier over its lower corner.
      path.moveTo(14, 3);
      path.lineTo(5, 3);
      path.lineTo(5, 21);
      path.lineTo(11, 21);
      path.moveTo(14, 3);
      path.lineTo(19, 8);
      path.lineTo(19, 11);
      path.moveTo(14, 3);
      path.lineTo(14, 8);
      path.lineTo(19, 8);
      path.addEllipse(QPointF(16, 16), 3, 3);
      path.moveTo(18.2, 18.2);
      path.lineTo(21, 21);
      break;
    case Icon::swap:
      // Two opposite arrows.
      path.moveTo(4, 8);
      path.lineTo(20, 8);
      path.moveTo(16, 4);
      path.lineTo(20, 8);
      path.lineTo(16, 12);
      path.moveTo(20, 16);
      path.lineTo(4, 16);
      path.moveTo(8, 12);
      path.lineTo(4, 16);
      path.lineTo(8, 20);
      break;
    case Icon::cloud:
      path.moveTo(7, 18);
      // Negative sweeps run clockwise: up the left side, over the top, then down the right side to
      // (18, 18). Closing the path draws the flat base.
      path.arcTo(QRectF(2, 10, 8, 8), 270, -180);
      path.arcTo(QRectF(6, 5, 11, 11), 160, -150);
      path.arcTo(QRectF(14, 10, 8, 8), 90, -180);
      path.closeSubpath();
      break;
    case Icon::clock:
      path.addEllipse(QRectF(3, 3, 18, 18));
      path.moveTo(12, 7.5);
      path.lineTo(12, 12);
      path.lineTo(15.5, 14);
      break;
  }
  p.drawPath(path);
  p.restore();
}

}  // namespace tw::ui
