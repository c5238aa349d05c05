#pragma once
// Drawing and measuring text in a TextStyle: line boxes of the style's
// height, lines broken where the Unicode line-breaking rules (ICU) allow
// and a word ends (ICU's word boundaries, by dictionary in Chinese and
// Japanese), at most a number of lines with an ellipsis on the last, and
// letter spacing from the font.

#include <QFont>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "app/ui/theme/text_style.h"

class QPainter;
class QWidget;

namespace tw::ui {

struct TextLayoutOptions {
  int maxLines = 0;  // 0: as many as the text needs
  Qt::Alignment align = Qt::AlignLeft;
  // false: one line, cut with an ellipsis. A wrapped text breaks where a
  // word ends; a word wider than the line where the line rules allow.
  bool wrap = true;
};

// The size the text needs at `width` (its widest line, its line count times
// the line box).
QSizeF measureText(const QString& text, const TextStyle& style, qreal width, TextLayoutOptions options = {});
// How far the style's face reaches above the first line box and below the
// last one: the accents over capitals (Ä, É, Й) in a style whose line box
// is no taller than its size. A block showing a text keeps this room so
// that they are not cut off.
struct InkOverhang {
  qreal above = 0;
  qreal below = 0;
};
InkOverhang inkOverhang(const TextStyle& style);
// The width of the text on one line.
qreal naturalWidth(const QString& text, const TextStyle& style);
// The width of the widest piece the text cannot be broken inside (its
// longest word, or the longest run of characters that keep together).
qreal unbreakableWidth(const QString& text, const TextStyle& style);
// Draws the text from the top of `rect`, aligned horizontally in it.
void drawText(QPainter& painter, const QRectF& rect, const QString& text, const TextStyle& style,
              TextLayoutOptions options = {});

// A label of a button, a cell or a column header, at its style's size:
// centred vertically in `rect` on one line, or on up to `maxLines` broken
// where a word ends when one is too short (long languages), then where the
// line rules allow, and only then cut with an ellipsis. A label is never
// set smaller to fit: its control takes the width its text needs.
void drawLabel(QPainter& painter, const QRectF& rect, const QString& text, const TextStyle& style,
               Qt::Alignment align = Qt::AlignLeft, int maxLines = 2);

// One call of drawText as it was painted, for checks of what the user sees.
struct DrawnText {
  QString text;       // the whole text asked for
  QStringList lines;  // the lines drawn, an ellipsis included
  // In the coordinates of the painted device (a grabbed picture: its
  // pixels at ratio 1).
  QRectF rect;   // the rectangle given
  QRectF inked;  // the advance boxes of the drawn lines
  QRectF ink;    // the glyphs' own outlines, accents and descenders included
  qreal baseline = 0;  // of the first line
  QRectF clip;   // the painter's clip; null when it has none
  QFont font;
  bool elided = false;        // part of the text was left out
  bool brokenInside = false;  // a line was broken where the rules allow no break
  bool splitsWord = false;    // a line starts inside a word (ICU's word boundaries)
  QPointer<QWidget> widget;   // the widget painting, when a widget was painted

  // The face and size (logical pixels) it is drawn in.
  qreal size = 0;
  bool label = false;  // drawn by drawLabel
};

// While one exists on the thread, every drawText call is recorded.
class DrawnTextRecorder {
 public:
  DrawnTextRecorder();
  ~DrawnTextRecorder();
  DrawnTextRecorder(const DrawnTextRecorder&) = delete;
  DrawnTextRecorder& operator=(const DrawnTextRecorder&) = delete;
  const std::vector<DrawnText>& texts() const { return texts_; }
  void add(DrawnText text) { texts_.push_back(std::move(text)); }

 private:
  std::vector<DrawnText> texts_;
  DrawnTextRecorder* previous_;
};

}  // namespace tw::ui
