/*
 * Builds the light and the dark theme from their NativeColors and puts one of them on the
 * application or on a widget. The type scale, the Qt palette and the interaction tints all derive
 * from the same colours, and themeFor keeps both finished themes for the installers to take
 * palettes from. installApplicationTheme sets the application-wide style, palette, font and
 * brightness; installTheme marks one root and its completers' lists. The platform's own brightness
 * has to be read before the first application palette is set.
 */
#include "app/ui/theme/theme.h"

#include <QApplication>
#include <QAbstractItemView>
#include <QCompleter>
#include <QDirIterator>
#include <QFontDatabase>
#include <QPalette>
#include <QWidget>

#include "app/ui/theme/tarnwicker_style.h"

// Resources of a static library are only linked in when something names
// them; this has to be outside any namespace.
static void initTarnwickerResources() {
  Q_INIT_RESOURCE(tarnwicker);
}

namespace tw::ui {
namespace {

// Light until installApplicationTheme writes it; installTheme leaves it alone, so a root can
// differ from the application.
Brightness gApplicationBrightness = Brightness::light;

// Stores the line height as a factor, so a style resized later keeps its proportions:
// headlineLarge is 40 / 32 = 1.25, and at 26 px its line box becomes 32.5 px.
TextStyle baseline(qreal size, qreal lineHeightPx, qreal letterSpacing, int weight) {
  return TextStyle{.family = textFont(),
                   .size = size,
                   .weight = weight,
                   .letterSpacing = letterSpacing,
                   .height = lineHeightPx / size};
}

// Material Design 3's baseline type scale (2021), as size, line height,
// letter spacing and weight.
TextTheme baselineTypeScale() {
  return TextTheme{
      .displayLarge = baseline(57, 64, -0.25, 400),
      .displayMedium = baseline(45, 52, 0, 400),
      .displaySmall = baseline(36, 44, 0, 400),
      .headlineLarge = baseline(32, 40, 0, 400),
      .headlineMedium = baseline(28, 36, 0, 400),
      .headlineSmall = baseline(24, 32, 0, 400),
      .titleLarge = baseline(22, 28, 0, 400),
      .titleMedium = baseline(16, 24, 0.15, 500),
      .titleSmall = baseline(14, 20, 0.1, 500),
      .bodyLarge = baseline(16, 24, 0.5, 400),
      .bodyMedium = baseline(14, 20, 0.25, 400),
      .bodySmall = baseline(12, 16, 0.4, 400),
      .labelLarge = baseline(14, 20, 0.1, 500),
      .labelMedium = baseline(12, 16, 0.5, 500),
      .labelSmall = baseline(11, 16, 0.5, 500),
  };
}

// Keeps the baseline's line height factor and letter spacing; changes face,
// size and weight.
void resize(TextStyle& s, QString family, std::optional<qreal> size, std::optional<int> weight) {
  s.family = std::move(family);
  if (size) s.size = *size;
  if (weight) s.weight = *weight;
}

// Empty arguments to resize keep the baseline's value: the display styles change only their face,
// and labelMedium stays at weight 500. Letter spacing is in pixels and is not scaled with the new
// size.
TextTheme textThemeFor(const NativeColors& c) {
  TextTheme t = baselineTypeScale();
  const QString text = textFont();
  const QString display = headingFont();
  resize(t.displayLarge, display, {}, {});
  resize(t.displayMedium, display, {}, {});
  resize(t.displaySmall, display, {}, {});
  resize(t.headlineLarge, display, 26, {});
  resize(t.headlineMedium, display, 22, {});
  resize(t.headlineSmall, display, 18, {});
  resize(t.titleLarge, display, 15, 600);
  resize(t.titleMedium, text, 13, 600);
  resize(t.titleSmall, text, 12, 600);
  resize(t.bodyLarge, text, 13, {});
  resize(t.bodyMedium, text, 13, {});
  resize(t.bodySmall, text, 11, {});
  resize(t.labelLarge, text, 13, 600);
  resize(t.labelMedium, text, 11, {});
  resize(t.labelSmall, text, 11, {});
  // The baseline sets no colour, so a style added to TextTheme has to be listed here too or its
  // colour stays invalid.
  for (TextStyle* s : {&t.displayLarge, &t.displayMedium, &t.displaySmall, &t.headlineLarge, &t.headlineMedium,
                       &t.headlineSmall, &t.titleLarge, &t.titleMedium, &t.titleSmall, &t.bodyLarge, &t.bodyMedium,
                       &t.bodySmall, &t.labelLarge, &t.labelMedium, &t.labelSmall}) {
    s->color = c.ink;
  }
  return t;
}

// The three groups differ only in WindowText, Text and ButtonText, which turn to the tertiary ink
// when disabled.
QPalette paletteFor(const NativeColors& c) {
  QPalette p;
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool off = group == QPalette::Disabled;
    p.setColor(group, QPalette::Window, c.canvas);
    p.setColor(group, QPalette::WindowText, off ? c.inkTertiary : c.ink);
    p.setColor(group, QPalette::Base, c.field);
    p.setColor(group, QPalette::AlternateBase, c.sidebar);
    p.setColor(group, QPalette::Text, off ? c.inkTertiary : c.ink);
    p.setColor(group, QPalette::PlaceholderText, c.inkTertiary);
    p.setColor(group, QPalette::Button, c.surface);
    p.setColor(group, QPalette::ButtonText, off ? c.inkTertiary : c.ink);
    p.setColor(group, QPalette::BrightText, c.onAccent);
    p.setColor(group, QPalette::Highlight, c.accent);
    p.setColor(group, QPalette::HighlightedText, c.onAccent);
    p.setColor(group, QPalette::Link, c.accent);
    p.setColor(group, QPalette::LinkVisited, c.accent);
    // Tooltips are inverted: the ink is their background and the surface colour their text.
    p.setColor(group, QPalette::ToolTipBase, c.ink);
    p.setColor(group, QPalette::ToolTipText, c.surface);
    p.setColor(group, QPalette::Light, c.surface);
    p.setColor(group, QPalette::Midlight, c.hairline);
    p.setColor(group, QPalette::Mid, c.fieldBorder);
    p.setColor(group, QPalette::Dark, c.fieldBorder);
    p.setColor(group, QPalette::Shadow, c.scrim);
  }
  return p;
}

}  // namespace

TarnwickerTheme tarnwickerTheme(Brightness brightness) {
  TarnwickerTheme theme;
  theme.brightness = brightness;
  theme.colors = NativeColors::forBrightness(brightness);
  // Refers into the theme being built, so colors has to be assigned before anything below reads c.
  const NativeColors& c = theme.colors;

  // Fills every role first; the assignments after it replace single roles and would be lost if
  // they came before.
  theme.colorScheme = ColorScheme::tonalSpot(brightness);
  theme.colorScheme.primary = c.accent;
  theme.colorScheme.onPrimary = c.onAccent;
  theme.colorScheme.surface = c.surface;
  theme.colorScheme.onSurface = c.ink;
  theme.colorScheme.error = c.danger;
  theme.colorScheme.outline = c.hairline;

  theme.textTheme = textThemeFor(c);
  theme.palette = paletteFor(c);
  theme.pageBackground = c.canvas;
  theme.pressedHighlight = withOpacity(c.ink, 0.06);
  theme.hoverTint = withOpacity(c.ink, 0.04);
  theme.focusTint = withOpacity(c.accent, 0.12);
  return theme;
}

const TarnwickerTheme& themeFor(Brightness brightness) {
  // Both themes are built on the first call, whichever is asked for, and the returned references
  // stay valid until the process ends.
  static const TarnwickerTheme light = tarnwickerTheme(Brightness::light);
  static const TarnwickerTheme dark = tarnwickerTheme(Brightness::dark);
  return brightness == Brightness::dark ? dark : light;
}

bool registerFonts() {
  // The initialiser runs once, so a failed first attempt is also what later calls return.
  static const bool loaded = [] {
    initTarnwickerResources();
    bool ok = true;
    int count = 0;
    QDirIterator it(QStringLiteral(":/assets/fonts"));
    while (it.hasNext()) {
      const QString path = it.next();
      if (!path.endsWith(".ttf") && !path.endsWith(".otf")) continue;
      // addApplicationFont returns -1 on failure. The call stands left of the && so that one face
      // that fails does not keep the remaining ones from being loaded.
      ok = QFontDatabase::addApplicationFont(path) >= 0 && ok;
      ++count;
    }
    // A folder without any font file counts as a failure too.
    return ok && count > 0;
  }();
  return loaded;
}

Brightness platformBrightness() {
  // Read once, before our own palette replaces the platform's.
  static const Brightness brightness = [] {
    // Dark means that the window colour is darker than the text on it, for example lightness 40
    // under 230; equal values give light.
    const QPalette p = QGuiApplication::palette();
    return p.color(QPalette::Window).lightness() < p.color(QPalette::WindowText).lightness() ? Brightness::dark
                                                                                             : Brightness::light;
  }();
  return brightness;
}

Brightness applicationBrightness() {
  return gApplicationBrightness;
}

void installApplicationTheme(Brightness brightness) {
  // Called for its side effect: it fixes the platform's answer before setPalette below overwrites
  // the palette it is read from.
  platformBrightness();
  registerFonts();
  gApplicationBrightness = brightness;
  // The application takes ownership of the style. Later theme changes keep the installed one and
  // only exchange the palette.
  if (qobject_cast<TarnwickerStyle*>(QApplication::style()) == nullptr) QApplication::setStyle(new TarnwickerStyle);
  QApplication::setPalette(themeFor(brightness).palette);
  // 13 logical pixels become 13 * 72 / 96 = 9.75 points.
  QApplication::setFont(plainStyle(13, {}).font());
}

void installTheme(QWidget* root, Brightness brightness) {
  // Set before the palette, because setPalette sends its change event at once and a handler
  // reading the property should find the new brightness.
  root->setProperty(kBrightnessProperty, static_cast<int>(brightness));
  root->setPalette(themeFor(brightness).palette);
  root->update();
  // A completer's list (a file dialog's path completer) is a window without
  // a parent: it takes the theme of the root it completes in.
  for (QCompleter* completer : root->findChildren<QCompleter*>())
    installTheme(completer->popup(), brightness);
}

}  // namespace tw::ui
