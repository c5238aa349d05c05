#pragma once
// Drawing and measuring text in a TextStyle: line boxes of the style's
// height, at most a number of lines with an ellipsis on the last, and
// letter spacing from the font.

#include <QRectF>
#include <QSizeF>
#include <QString>

#include "app/ui/theme/text_style.h"

class QPainter;

namespace tw::ui {

struct TextLayoutOptions {
  int maxLines = 0;  // 0: as many as the text needs
  Qt::Alignment align = Qt::AlignLeft;
  bool wrap = true;  // false: one line, cut with an ellipsis
};

// The size the text needs at `width` (its widest line, its line count times
// the line box).
QSizeF measureText(const QString& text, const TextStyle& style, qreal width, TextLayoutOptions options = {});
// The width of the text on one line.
qreal naturalWidth(const QString& text, const TextStyle& style);
// Draws the text from the top of `rect`, aligned horizontally in it.
void drawText(QPainter& painter, const QRectF& rect, const QString& text, const TextStyle& style,
              TextLayoutOptions options = {});

}  // namespace tw::ui
