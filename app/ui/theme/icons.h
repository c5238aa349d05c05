#pragma once
// Our outline icon set, drawn with the painter in any colour and size.

#include <QColor>
#include <QRectF>

class QPainter;

namespace tw::ui {

enum class Icon {
  none,
  chevronLeft,
  chevronRight,
  chevronDown,
  more,
  pairings,
  settings,
  sync,
  add,
  edit,
  trash,
  folder,
  eye,
  check,
  warning,
  filter,
  qr,
  inbox,
  pause,
  play,
  preview,
  swap,
  cloud,
  clock,
};

// Draws `icon` `size` logical pixels square, centred in `box`.
void paintIcon(QPainter& painter, Icon icon, QRectF box, qreal size, QColor color);

}  // namespace tw::ui
