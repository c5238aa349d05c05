#pragma once
// The Material Design 3 colour roles of the theme: the tonal-spot scheme of
// the seed colour 0F8A99, generated once by scripts/gen-colour-scheme.mjs
// into color_scheme_table.cpp.

#include <QColor>
#include <array>
#include <cstddef>

#include "app/ui/theme/native_colors.h"

namespace tw::ui {

struct ColorScheme {
  QColor primary, onPrimary, primaryContainer, onPrimaryContainer, inversePrimary;
  QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
  QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
  QColor error, onError, errorContainer, onErrorContainer;
  QColor background, onBackground;
  QColor surface, onSurface, surfaceVariant, onSurfaceVariant;
  QColor surfaceDim, surfaceBright, surfaceContainerLowest, surfaceContainerLow;
  QColor surfaceContainer, surfaceContainerHigh, surfaceContainerHighest;
  QColor inverseSurface, inverseOnSurface, outline, outlineVariant;
  QColor shadow, scrim, surfaceTint;

  static constexpr std::size_t roleCount = 37;

  bool operator==(const ColorScheme&) const = default;

  // The generated scheme for the brightness, before the theme's overrides.
  static ColorScheme tonalSpot(Brightness brightness);
};

extern const std::array<QRgb, ColorScheme::roleCount> kTonalSpotLight;
extern const std::array<QRgb, ColorScheme::roleCount> kTonalSpotDark;

}  // namespace tw::ui
