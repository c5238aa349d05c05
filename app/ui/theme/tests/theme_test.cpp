// The theme: the generated colour roles and the six taken from the palette,
// the palettes themselves, the type scale, the shared styles, the metrics
// and the bundled faces.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QPixmap>
#include <QRawFont>
#include <QTextLayout>
#include <QWidget>

#include "app/l10n/app_localizations.h"
#include "app/ui/tests/support/ui_test_support.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/theme_transition.h"

#include <QTest>
#include "app/state/tests/support/qt_wait.h"

namespace tw::ui {
namespace {

// SetUp runs before each test, so the UI set-up is in place by the time a test body asks for
// fonts, themes or windows. The fixture also serves the switching test in the second namespace
// block at the end.
class Theme : public ::testing::Test {
 protected:
  void SetUp() override { testing::prepareUi(); }
};

TEST_F(Theme, SixRolesComeFromThePaletteAndTheRestStayGenerated) {
  for (Brightness b : {Brightness::light, Brightness::dark}) {
    const TarnwickerTheme t = tarnwickerTheme(b);
    const NativeColors& c = NativeColors::forBrightness(b);
    // Built apart from the theme for the same brightness, so that a role nobody replaced can be
    // compared with exactly what the generator gives.
    const ColorScheme generated = ColorScheme::tonalSpot(b);
    EXPECT_EQ(t.colorScheme.primary, c.accent);
    EXPECT_EQ(t.colorScheme.onPrimary, c.onAccent);
    EXPECT_EQ(t.colorScheme.surface, c.surface);
    EXPECT_EQ(t.colorScheme.onSurface, c.ink);
    EXPECT_EQ(t.colorScheme.error, c.danger);
    EXPECT_EQ(t.colorScheme.outline, c.hairline);
    // Overridden roles differ from the generated ones, so the override is
    // visible; the others are untouched.
    EXPECT_NE(generated.primary, c.accent);
    EXPECT_EQ(t.colorScheme.secondary, generated.secondary);
    EXPECT_EQ(t.colorScheme.primaryContainer, generated.primaryContainer);
    EXPECT_EQ(t.colorScheme.surfaceVariant, generated.surfaceVariant);
    EXPECT_EQ(t.colorScheme.outlineVariant, generated.outlineVariant);
    // The canvas colour has to reach the theme's own field and Qt's palette alike, or widgets
    // painted by Qt would stand on a different background.
    EXPECT_EQ(t.pageBackground, c.canvas);
    EXPECT_EQ(t.palette.color(QPalette::Window), c.canvas);
    EXPECT_EQ(t.palette.color(QPalette::Highlight), c.accent);
    EXPECT_TRUE(t.material3);
  }
  // Tonal spot of 0F8A99: a teal primary tone 40 in light, 80 in dark.
  EXPECT_EQ(ColorScheme::tonalSpot(Brightness::light).primary, QColor(0x00, 0x68, 0x74));
  EXPECT_EQ(ColorScheme::tonalSpot(Brightness::dark).primary, QColor(0x82, 0xD3, 0xE1));
}

// Samples are held as literal values, so changing one of these colours means changing it here as
// well.
TEST_F(Theme, PalettesHoldTheirTwentyColours) {
  const NativeColors& l = NativeColors::light();
  const NativeColors& d = NativeColors::dark();
  EXPECT_EQ(l.canvas, QColor(0xF5, 0xF5, 0xF7));
  EXPECT_EQ(d.canvas, QColor(0x1E, 0x1E, 0x20));
  EXPECT_EQ(l.accent, QColor(0x0C, 0x72, 0x80));
  EXPECT_EQ(d.accent, QColor(0x4D, 0xB6, 0xC2));
  EXPECT_EQ(d.knobOff, QColor(0x6A, 0x6A, 0x6E));
  EXPECT_EQ(l.surface, QColor(Qt::white));
  // Light tertiary ink is a shade darker than the secondary one.
  EXPECT_LT(l.inkTertiary.lightness(), l.inkSecondary.lightness());
  // lightness() is the HSL one, the mean of the largest and smallest channel: (0x72 + 0x6C) / 2 =
  // 111. The secondary ink therefore has to be at 112 or more for the comparison above to hold.
  EXPECT_EQ(l.inkTertiary, QColor(0x6C, 0x6C, 0x72));
}

TEST_F(Theme, ThemeAnimationSwitchesPalettesWholeAtTheMidpoint) {
  const NativeColors& l = NativeColors::light();
  const NativeColors& d = NativeColors::dark();
  // Addresses are compared, not colours: lerp hands back one of the two palettes itself and never
  // a mixture. The flip includes 0.5, and with no second palette the first one stays, even at 0.9.
  EXPECT_EQ(&NativeColors::lerp(l, &d, 0.0), &l);
  EXPECT_EQ(&NativeColors::lerp(l, &d, 0.49), &l);
  EXPECT_EQ(&NativeColors::lerp(l, &d, 0.5), &d);
  EXPECT_EQ(&NativeColors::lerp(l, &d, 1.0), &d);
  EXPECT_EQ(&NativeColors::lerp(l, nullptr, 0.9), &l);
}

TEST_F(Theme, TypeScaleFacesSizesAndWeights) {
  const TextTheme& t = themeFor(Brightness::dark).textTheme;
  struct Row {
    const TextStyle* style;
    QString family;
    qreal size;
    int weight;
  } rows[] = {
      {&t.displayLarge, headingFont(), 57, 400},   {&t.displayMedium, headingFont(), 45, 400},
      {&t.displaySmall, headingFont(), 36, 400},   {&t.headlineLarge, headingFont(), 26, 400},
      {&t.headlineMedium, headingFont(), 22, 400}, {&t.headlineSmall, headingFont(), 18, 400},
      {&t.titleLarge, headingFont(), 15, 600},     {&t.titleMedium, textFont(), 13, 600},
      {&t.titleSmall, textFont(), 12, 600},        {&t.bodyLarge, textFont(), 13, 400},
      {&t.bodyMedium, textFont(), 13, 400},        {&t.bodySmall, textFont(), 11, 400},
      {&t.labelLarge, textFont(), 13, 600},        {&t.labelMedium, textFont(), 11, 500},
      {&t.labelSmall, textFont(), 11, 500},
  };
  // The theme was taken dark, so all fifteen styles must carry the dark ink; a style left with the
  // light one fails here.
  for (const Row& r : rows) {
    EXPECT_EQ(r.style->family, r.family);
    EXPECT_EQ(r.style->size, r.size);
    EXPECT_EQ(r.style->weight, r.weight);
    EXPECT_EQ(r.style->color, NativeColors::dark().ink);
  }
  // Line heights and letter spacing stay the baseline's.
  EXPECT_DOUBLE_EQ(*t.bodyMedium.height, 20.0 / 14.0);
  // Height is a factor of the size, not a pixel count. The factor above keeps 14 as its divisor
  // although the table sets bodyMedium to 13: resizing a style leaves its factor and its spacing
  // alone.
  EXPECT_DOUBLE_EQ(t.bodyMedium.letterSpacing, 0.25);
  EXPECT_DOUBLE_EQ(*t.displayLarge.height, 64.0 / 57.0);
}

TEST_F(Theme, SharedTextStyles) {
  const NativeColors& c = NativeColors::light();
  // Spacing is an absolute length: 0.72 at size 9 is 0.08 of the size. For the screen title below,
  // -0.96 at size 32 is -0.03 of it, and the minus sign draws the letters together.
  EXPECT_DOUBLE_EQ(eyebrowStyle(c, {}, 9).letterSpacing, 0.72);
  EXPECT_DOUBLE_EQ(eyebrowStyle(c).size, 10);
  EXPECT_EQ(eyebrowStyle(c).color, c.inkTertiary);
  EXPECT_DOUBLE_EQ(*eyebrowStyle(c).height, 1.0);
  EXPECT_DOUBLE_EQ(screenTitleStyle(c, 32).letterSpacing, -0.96);
  EXPECT_EQ(screenTitleStyle(c, 32).weight, 700);
  EXPECT_DOUBLE_EQ(*screenTitleStyle(c, 32).height, 1.05);
  EXPECT_DOUBLE_EQ(*sheetTitleStyle(c, 18).height, 1.1);
  EXPECT_EQ(sheetTitleStyle(c, 18).family, headingFont());
  EXPECT_DOUBLE_EQ(proseStyle(c).size, 12.5);
  EXPECT_DOUBLE_EQ(*proseStyle(c).height, 1.6);
  EXPECT_TRUE(monoStyle(c, 11).tabular);
  EXPECT_EQ(monoStyle(c, 11).color, c.inkTertiary);
  EXPECT_EQ(monoStyle(c, 11, c.accent).color, c.accent);
  // Without a fourth argument the mono style has no height at all, so test the optional before
  // dereferencing it. The {} in the next call skips the colour and leaves its default.
  EXPECT_FALSE(monoStyle(c, 11).height.has_value());
  EXPECT_DOUBLE_EQ(*monoStyle(c, 11, {}, 1.4).height, 1.4);
}

TEST_F(Theme, CompactBelow640AndTheInsets) {
  // The limit itself is not compact: 639 is the last compact width.
  EXPECT_TRUE(isCompactWidth(639));
  EXPECT_FALSE(isCompactWidth(640));
  // 34 and 12 stand in only when the system reports no inset. A reported one replaces them even
  // when smaller: 20 wins over 34, so this is not a maximum.
  EXPECT_EQ(bottomInsetFor(true, 0), 34);
  EXPECT_EQ(bottomInsetFor(false, 0), 12);
  EXPECT_EQ(bottomInsetFor(true, 20), 20);
  EXPECT_EQ(bottomInsetFor(false, 20), 20);
  // Each result clears the 24 passed in, by 17, 11 and 8; giving the second argument brings it
  // closer.
  EXPECT_EQ(compactTopInsetFor(24), 41);
  EXPECT_EQ(compactTopInsetFor(24, 70), 35);
  EXPECT_EQ(compactTopInsetFor(24, 60), 32);

  // One window on each side of the limit, to show that the widget versions agree with the plain
  // functions above.
  auto narrow = testing::makeWindow({639, 500});
  auto wide = testing::makeWindow({640, 500});
  EXPECT_TRUE(isCompact(narrow.get()));
  EXPECT_FALSE(isCompact(wide.get()));
  EXPECT_EQ(bottomInset(narrow.get()), 34);
  // QMarginsF takes left, top, right, bottom, so 24 is the top and 20 the bottom. The top inset is
  // then 41, as for compactTopInsetFor(24), although this window is not compact.
  setSafeArea(wide.get(), QMarginsF(0, 24, 0, 20));
  EXPECT_EQ(bottomInset(wide.get()), 20);
  EXPECT_EQ(compactTopInset(wide.get()), 41);
}

TEST_F(Theme, InstalledBrightnessIsReadBelowTheRoot) {
  auto dark = testing::makeWindow({300, 200}, Brightness::dark);
  // Neither descendant gets a theme of its own, so the lookup has to find the window's. Their
  // parents own and delete them.
  auto* child = new QWidget(dark.get());
  auto* grandchild = new QWidget(child);
  EXPECT_EQ(&NativeColors::of(grandchild), &NativeColors::dark());
  // Installing again on the root must show in descendants that already exist, so a widget should
  // ask for its palette when it needs it rather than keep the reference.
  installTheme(dark.get(), Brightness::light);
  EXPECT_EQ(&NativeColors::of(grandchild), &NativeColors::light());
  // With no parent and no theme installed, the application's brightness decides.
  QWidget orphan;
  EXPECT_EQ(&NativeColors::of(&orphan), &NativeColors::forBrightness(applicationBrightness()));
}

TEST_F(Theme, BundledFacesAndTheLogoLoad) {
  // An assertion that stops the test, since the checks on the faces mean nothing when registration
  // fails.
  ASSERT_TRUE(registerFonts());
  const QStringList families = QFontDatabase::families();
  for (const QString& f : {textFont(), headingFont(), monoFont()}) {
    EXPECT_TRUE(families.contains(f)) << f.toStdString();
    // QFontInfo tells which face Qt resolved; QFont would merely repeat the requested name, even
    // for a face that is absent.
    EXPECT_EQ(QFontInfo(TextStyle{.family = f, .size = 13}.font()).family(), f);
  }
  EXPECT_TRUE(QFontDatabase::isFixedPitch(monoFont()));
  // QPixmap reports a failed load only by being null, so a resource left out of the build would
  // otherwise go unnoticed.
  const QPixmap logo(QStringLiteral(":/assets/logo.png"));
  EXPECT_FALSE(logo.isNull());
  EXPECT_FALSE(QPixmap(QStringLiteral(":/assets/tray.png")).isNull());
}

// A text is drawn whole in one face: the style's own when it has every
// character, else the text face (Cyrillic, which the heading face lacks),
// else a Noto CJK face of the text's script; a lone sign no text face has
// stays with the style. Qt then takes every glyph from that one face.
TEST_F(Theme, ATextIsDrawnWholeInOneFaceThatHasItsScript) {
  auto of = [](const char* code) { return l10n::lookupAppLocalizations({code}); };
  const NativeColors& c = NativeColors::light();
  const TextStyle title = screenTitleStyle(c, 24);
  const TextStyle body = plainStyle(13, c.ink);
  const TextStyle mono = monoStyle(c, 10);
  // The same script can end in different faces: a Russian title falls to the text face, while a
  // Russian mono text stays in the mono face. A Japanese title takes the CJK face for its Latin
  // "WebDAV" too.
  const struct {
    QString text;
    TextStyle style;
    QString face;
  } cases[] = {
      {qs(of("en").addAccountTitle("WebDAV")), title, headingFont()},
      {qs(of("de").addAccountTitle("WebDAV")), title, headingFont()},
      {qs(of("fr").addAccountTitle("WebDAV")), title, headingFont()},
      {qs(of("ru").addAccountTitle("WebDAV")), title, textFont()},
      {qs(of("ru").accountsTitle()), title, textFont()},
      {qs(of("ja").addAccountTitle("WebDAV")), title, "Noto Sans CJK JP"},
      {qs(of("ko").accountsTitle()), title, "Noto Sans CJK KR"},
      {qs(of("ru").credentialsStorageNote()), body, textFont()},
      {qs(of("ja").filterRuleCount(3)), body, "Noto Sans CJK JP"},
      {qs(of("ru").credentialsSection()).toUpper(), mono, monoFont()},
      {qs(of("ja").credentialsSection()), mono, "Noto Sans Mono CJK JP"},
      {QStringLiteral("⇄"), mono, monoFont()},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text.toStdString());
    const QFont font = k.style.fontFor(k.text);
    EXPECT_EQ(font.family(), k.face);
    // Only the family may change with the text; weight and size stay the style's.
    EXPECT_EQ(font.weight(), k.style.font().weight());
    EXPECT_EQ(font.pointSizeF(), k.style.font().pointSizeF());
    // A lone sign keeps the style's face even where that face lacks it, so its glyph may come from
    // another one and the run check would not hold.
    if (k.text.size() == 1) continue;
    // Glyph runs exist only after a layout pass; a line given no width takes the whole text.
    QTextLayout layout(k.text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    // The raw font names the face that supplied the glyphs, so a single character borrowed from a
    // fallback face shows up as a run of its own.
    for (const QGlyphRun& run : layout.glyphRuns()) EXPECT_EQ(run.rawFont().familyName(), k.face);
  }
}

}  // namespace
}  // namespace tw::ui

namespace tw::ui {
namespace {

TEST_F(Theme, SwitchingThemesFlipsThePaletteAtTheMidpointAndBlendsQtsColours) {
  auto root = testing::makeWindow({200, 100}, Brightness::light);
  ThemeTransition* t = ThemeTransition::start(root.get(), Brightness::dark);
  ASSERT_NE(t, nullptr);
  const QColor light = NativeColors::light().canvas;
  const QColor dark = NativeColors::dark().canvas;
  // At a quarter the app's palette is still wholly light, while Qt's window colour is already
  // strictly between the two canvases.
  t->setProgress(0.25);
  EXPECT_EQ(&NativeColors::of(root.get()), &NativeColors::light());
  const QColor quarter = root->palette().color(QPalette::Window);
  EXPECT_LT(quarter.lightness(), light.lightness());
  EXPECT_GT(quarter.lightness(), dark.lightness());
  // At exactly one half the app's palette has flipped, but Qt's colour is still on its way.
  t->setProgress(0.5);
  EXPECT_EQ(&NativeColors::of(root.get()), &NativeColors::dark());
  EXPECT_NE(root->palette().color(QPalette::Window), dark);
  // Left to run, it ends on the dark theme.
  TW_WAIT_EQ(root->palette().color(QPalette::Window), dark);
  // The transition hangs below the root and goes away when done, so t must not be used from here
  // on. Starting again towards the brightness already shown gives null, which callers have to
  // expect.
  TW_WAIT(root->findChild<ThemeTransition*>() == nullptr);
  EXPECT_EQ(ThemeTransition::start(root.get(), Brightness::dark), nullptr);
}

}  // namespace
}  // namespace tw::ui
