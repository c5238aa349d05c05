#pragma once
// The light and the dark theme: palette, Material colour roles, type scale,
// interaction tints, and how a theme is installed on the application or on
// one window.

#include <QColor>
#include <QPalette>

#include "app/ui/theme/color_scheme.h"
#include "app/ui/theme/native_colors.h"
#include "app/ui/theme/text_style.h"

class QWidget;

namespace tw::ui {

struct TextTheme {
  TextStyle displayLarge, displayMedium, displaySmall;
  TextStyle headlineLarge, headlineMedium, headlineSmall;
  TextStyle titleLarge, titleMedium, titleSmall;
  TextStyle bodyLarge, bodyMedium, bodySmall;
  TextStyle labelLarge, labelMedium, labelSmall;
  bool operator==(const TextTheme&) const = default;
};

struct TarnwickerTheme {
  Brightness brightness = Brightness::light;
  NativeColors colors{};
  // Tonal-spot roles with primary, on-primary, surface, on-surface, error
  // and outline taken from the palette.
  ColorScheme colorScheme{};
  TextTheme textTheme{};
  // The palette that Qt's own controls paint with.
  QPalette palette{};
  QColor pageBackground{};
  QColor pressedHighlight{};  // ink at 6 %
  QColor hoverTint{};         // ink at 4 %
  QColor focusTint{};         // accent at 12 %
  bool material3 = true;
};

// Builds the complete theme for a brightness.
TarnwickerTheme tarnwickerTheme(Brightness brightness);
// The theme for a brightness, built once and kept for the process.
const TarnwickerTheme& themeFor(Brightness brightness);

// Adds the bundled faces (Inter, Space Grotesk, Geist Mono) to the font
// database from the application's resources. Call once after the
// application object exists and before the first window; later calls do
// nothing. False when a face could not be loaded (Qt then falls back).
bool registerFonts();

// Installs the theme on the whole application: the style, the palette, the
// text face and the brightness that NativeColors::of falls back to.
void installApplicationTheme(Brightness brightness);
// Installs a brightness on one window or subtree (its palette and the
// brightness its components read); the application's style must already be
// installed.
void installTheme(QWidget* root, Brightness brightness);

Brightness applicationBrightness();
// The brightness of the toolkit's palette when the application started: what
// the theme follows where the desktop's settings portal gives no preference
// (PortalAppearance asks it).
Brightness platformBrightness();

// The dynamic property installTheme sets.
inline constexpr const char* kBrightnessProperty = "twBrightness";

}  // namespace tw::ui
