// Upper-cased small headings keep the accents over their capitals: each
// block that shows one (the compact eyebrow, the desktop section title, the
// day band, a text block in the eyebrow style) draws them inside itself, in
// both themes, and the pixel rows above the capitals' height hold them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QVBoxLayout>
#include <functional>

#include "app/ui/design_kit/primitives.h"
#include "app/ui/design_kit/rows.h"
#include "app/ui/tests/support/picture_check.h"
#include "app/ui/tests/support/ui_test_support.h"
#include "app/ui/theme/text_painting.h"

namespace tw::ui {
namespace {

struct Heading {
  const char* name;
  std::function<QWidget*(const QString&)> make;
};

const Heading kHeadings[] = {
    {"eyebrow", [](const QString& t) { return new Eyebrow(t); }},
    {"prefs-section", [](const QString& t) { return new PrefsSection(t); }},
    {"day-band", [](const QString& t) { return new DayBand(t); }},
    // As the setup code's countdown and the scanner's status line: a text
    // block in the eyebrow style at 9, as tall as it asks.
    {"text-block",
     [](const QString& t) {
       return new TextBlock(t.toUpper(), [](const NativeColors& c) { return eyebrowStyle(c, std::nullopt, 9); });
     }},
};

// Headings with accents over capitals (two at least: one acute at this size
// inks a pixel or two), and one without.
const struct {
  const char* text;
  bool accents;
} kTexts[] = {
    {"Läuft ab in 4:57", true},       {"Während der Ausführung", true}, {"État élevé", true},
    {"Ère fière", true},          {"Año y contraseña", true},       {"Й и Ё", true},
    {"Lauft ab in 4:57", false},
};

TEST(EyebrowAccents, EveryUpperCasedHeadingKeepsTheAccentsOverItsCapitals) {
  testing::prepareUi();
  for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
    for (const Heading& heading : kHeadings) {
      for (const auto& c : kTexts) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(std::string(heading.name) + " " + c.text + " " + testing::brightnessName(brightness).toStdString());
        auto window = testing::makeWindow({420, 120}, brightness);
        auto* col = new QVBoxLayout(window.get());
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);
        col->addWidget(heading.make(text));
        col->addStretch();
        window->layout()->activate();
        QApplication::processEvents();
        DrawnTextRecorder recorder;
        const QImage picture = window->grab().toImage();
        const DrawnText* drawn = nullptr;
        for (const DrawnText& d : recorder.texts())
          if (d.text == text.toUpper()) drawn = &d;
        ASSERT_NE(drawn, nullptr);
        // The block holds the glyphs whole, accents inside it.
        EXPECT_EQ(testing::pictureFaults(window.get(), picture, recorder.texts(), {.minInkPixels = 20}),
                  QStringList());
        const int accentInk = testing::inkAboveCapHeight(picture, window.get(), *drawn);
        if (c.accents) {
          EXPECT_GE(accentInk, 2);
        } else {
          EXPECT_LE(accentInk, 1);
        }
      }
    }
  }
  // A picture of each block with every accent, for the eye.
  for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
    auto window = testing::makeWindow({420, 200}, brightness);
    auto* col = new QVBoxLayout(window.get());
    col->setContentsMargins(0, 0, 0, 0);
    for (const Heading& heading : kHeadings) col->addWidget(heading.make(QStringLiteral("Läuft · Été · Año · Йод")));
    col->addStretch();
    QApplication::processEvents();
    testing::saveShot(window.get(), "design_kit", "eyebrow-accents-" + testing::brightnessName(brightness));
  }
}

}  // namespace
}  // namespace tw::ui
