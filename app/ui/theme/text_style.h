#pragma once
// Text styles: a face, a size in logical pixels, weight, letter spacing, an
// optional line height (a factor of the size) and a colour; and the shared
// styles every screen uses.

#include <QColor>
#include <QFont>
#include <QString>
#include <optional>

#include "app/ui/theme/native_colors.h"

namespace tw::ui {

struct TextStyle {
  QString family{};
  qreal size = 13;
  int weight = 400;
  qreal letterSpacing = 0;
  // Line height as a factor of the size; none keeps the face's own.
  std::optional<qreal> height{};
  QColor color{};
  // Tabular figures. Qt 6.4 sets no font features, so this is kept for the
  // record; the monospaced face has fixed-width figures of its own.
  bool tabular = false;

  // The style's own face.
  QFont font() const;
  // The face `text` is drawn in: the style's own when it has a glyph for
  // every character of the text, otherwise the first face that has them
  // all (the text face, then a Chinese, Japanese or Korean one), so that
  // one text never mixes faces. The heading face has no Cyrillic and none
  // of the bundled faces has Chinese characters or kana; a text no face
  // covers keeps the style's own face and Qt's fallback per character.
  QFont fontFor(const QString& text) const;
  // The height of one line box in logical pixels.
  qreal lineBox() const;

  TextStyle withSize(qreal px) const {
    TextStyle s = *this;
    s.size = px;
    return s;
  }
  bool operator==(const TextStyle&) const = default;
};

// Family names of the three faces (as the font files name them).
QString textFont();
QString headingFont();
QString monoFont();

// A text-face style: the building block of most labels.
TextStyle plainStyle(qreal size, QColor color, int weight = 400);

TextStyle monoStyle(const NativeColors& colors, qreal size, std::optional<QColor> color = {},
                    std::optional<qreal> height = {});
// Callers upper-case the text themselves.
TextStyle eyebrowStyle(const NativeColors& colors, std::optional<QColor> color = {}, qreal size = 10);
TextStyle proseStyle(const NativeColors& colors, qreal size = 12.5);
TextStyle screenTitleStyle(const NativeColors& colors, qreal size);
TextStyle sheetTitleStyle(const NativeColors& colors, qreal size);

}  // namespace tw::ui
