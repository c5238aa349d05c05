#pragma once
// The check every picture test makes of what a screen shows: the picture
// holds more than its background, no text is cut by an ellipsis, broken
// inside a word or drawn past its box (but where a control is meant to
// shorten a value the user gave: paths, routes, file and pairing names),
// no glyph is cut off above or below (an accent over a capital), every
// character drawn has a glyph in its font or a fallback, and a text is
// drawn in one face (not partly in a fallback).
//
// Texts are learnt from the painting itself (every drawText call while a
// DrawnTextRecorder is active) and from Qt's own labels and buttons.

#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/ui/theme/native_colors.h"
#include "app/ui/theme/text_painting.h"

namespace tw::ui::testing {

struct PictureCheck {
  // Keys (object names) of the controls that may shorten their text; a
  // text drawn by such a control or inside one passes when it is cut. A
  // key ending in '*' stands for every key it begins.
  QStringList shortening = userValueKeys();
  // The least number of pixels that differ from the picture's background.
  int minInkPixels = 400;
  // Whether a picture without any text is a fault (a page is never only
  // pictures; a logo alone is).
  bool requireText = true;

  // The controls of the interface that show a value the user gave.
  static QStringList userValueKeys();
};

// What is wrong with `picture` of `root`, given the texts painted for it;
// empty when nothing is.
QStringList pictureFaults(QWidget* root, const QImage& picture, const std::vector<DrawnText>& texts,
                          const PictureCheck& check = {});

// The faults of user values (PictureCheck::shortening) cut in a table row
// while the row has width to spare: each other cell needs its column's
// widest text, whole on one line, in any row or the header; what a cell has
// beyond that (and a few pixels of rounding) is spare.
void checkShortenedWithRoom(QWidget* root, const std::vector<DrawnText>& texts, const PictureCheck& check,
                            QStringList& faults);

// Paints `root` into a picture and checks it (a test failure per fault),
// then writes it as <name>.png into the screenshot group; the picture's
// path. `grabFromScreen` takes the picture from the display server (a real
// X server) after painting the window, instead of rendering the widgets.
QString checkShot(QWidget* root, const QString& group, const QString& name, const PictureCheck& check = {},
                  bool grabFromScreen = false);

// The pixels of `text` in `picture` of `root` (grabbed at ratio 1) that hold ink in
// the two pixel rows just above its capitals' height: the accents of Ä, É,
// Ñ, Й. An upper-case text without accents has none there; one whose
// accents were cut off neither.
int inkAboveCapHeight(const QImage& picture, const QWidget* root, const DrawnText& text);

// One picture of the matrix every screen is checked in: five languages (a
// short one, three long ones and one of Chinese characters), both themes,
// compact and desktop.
struct ShotCase {
  QString language;  // "en", "de", "fr", "ru", "ja"
  Brightness brightness;
  bool compact;
  const l10n::AppLocalizations& localizations() const;
  // "light-compact-de"
  QString suffix() const;
};
const std::vector<ShotCase>& shotMatrix();
// The matrix's catalogues, in its order.
std::vector<const l10n::AppLocalizations*> shotLanguages();

}  // namespace tw::ui::testing
