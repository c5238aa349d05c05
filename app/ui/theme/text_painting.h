#pragma once
// Drawing and measuring text in a TextStyle: line boxes of the style's
// height, lines broken where the Unicode line-breaking rules (ICU) allow,
// at most a number of lines with an ellipsis on the last, and letter
// spacing from the font.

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
  bool wrap = true;  // false: one line, cut with an ellipsis
  // Lines end only where a word ends too (a label; see drawLabel).
  bool wholeWords = false;
};

// The size the text needs at `width` (its widest line, its line count times
// the line box).
QSizeF measureText(const QString& text, const TextStyle& style, qreal width, TextLayoutOptions options = {});
// The width of the text on one line.
qreal naturalWidth(const QString& text, const TextStyle& style);
// The width of the widest piece the text cannot be broken inside (its
// longest word, or the longest run of characters that keep together).
qreal unbreakableWidth(const QString& text, const TextStyle& style);
// Draws the text from the top of `rect`, aligned horizontally in it.
void drawText(QPainter& painter, const QRectF& rect, const QString& text, const TextStyle& style,
              TextLayoutOptions options = {});

// A label of a button, a cell or a column header: centred vertically in
// `rect` on one line, or on up to `maxLines` broken between words when one
// is too short (long languages; Chinese and Japanese words by ICU's
// dictionary); set a little smaller when even that does not hold it, then
// broken wherever the line rules allow, and only then cut with an ellipsis. `atMost`: the
// size of the group of controls the label stands in (label_group.h),
// never exceeded.
void drawLabel(QPainter& painter, const QRectF& rect, const QString& text, const TextStyle& style,
               Qt::Alignment align = Qt::AlignLeft, int maxLines = 2, std::optional<qreal> atMost = std::nullopt);
// The size drawLabel sets the label at in `rect` on its own: the style's
// when it holds, else the largest smaller one that does (down to seven
// tenths; that one when none does).
qreal labelFitSize(const QRectF& rect, const QString& text, const TextStyle& style, int maxLines = 2);

// One call of drawText as it was painted, for checks of what the user sees.
struct DrawnText {
  QString text;       // the whole text asked for
  QStringList lines;  // the lines drawn, an ellipsis included
  // In the coordinates of the painted device (a grabbed picture: its
  // pixels at ratio 1).
  QRectF rect;   // the rectangle given
  QRectF inked;  // the advance boxes of the drawn lines
  QRectF clip;   // the painter's clip; null when it has none
  QFont font;
  bool elided = false;        // part of the text was left out
  bool brokenInside = false;  // a line was broken where the rules allow no break
  bool splitsWord = false;    // a line starts inside a word (ICU's word boundaries)
  QPointer<QWidget> widget;   // the widget painting, when a widget was painted

  // The face and size (logical pixels) it is drawn in are `font` and
  // `size`; a label's (drawLabel) `labelSize` is the size its style asks
  // for, before the label is set smaller to fit (0 for other texts).
  qreal size = 0;
  qreal labelSize = 0;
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
