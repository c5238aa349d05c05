/*
 * Builds a colour scheme by walking a generated colour table and a list of member pointers in
 * step: entry i of the table goes into the role at place i of the list. The two orders must
 * therefore agree, since a swapped pair still compiles and merely exchanges two colours.
 */
#include "app/ui/theme/color_scheme.h"

namespace tw::ui {
namespace {

using S = ColorScheme;
// The order of the generated table.
constexpr std::array<QColor S::*, S::roleCount> kRoles = {
    &S::primary,
    &S::onPrimary,
    &S::primaryContainer,
    &S::onPrimaryContainer,
    &S::inversePrimary,
    &S::secondary,
    &S::onSecondary,
    &S::secondaryContainer,
    &S::onSecondaryContainer,
    &S::tertiary,
    &S::onTertiary,
    &S::tertiaryContainer,
    &S::onTertiaryContainer,
    &S::error,
    &S::onError,
    &S::errorContainer,
    &S::onErrorContainer,
    &S::background,
    &S::onBackground,
    &S::surface,
    &S::onSurface,
    &S::surfaceVariant,
    &S::onSurfaceVariant,
    &S::surfaceDim,
    &S::surfaceBright,
    &S::surfaceContainerLowest,
    &S::surfaceContainerLow,
    &S::surfaceContainer,
    &S::surfaceContainerHigh,
    &S::surfaceContainerHighest,
    &S::inverseSurface,
    &S::inverseOnSurface,
    &S::outline,
    &S::outlineVariant,
    &S::shadow,
    &S::scrim,
    &S::surfaceTint,
};

}  // namespace

// The brightness picks the table, and roleCount bounds both arrays. QColor::fromRgb ignores alpha,
// so each role comes out opaque.
ColorScheme ColorScheme::tonalSpot(Brightness brightness) {
  const auto& table = brightness == Brightness::dark ? kTonalSpotDark : kTonalSpotLight;
  ColorScheme scheme;
  for (std::size_t i = 0; i < roleCount; ++i) scheme.*kRoles[i] = QColor::fromRgb(table[i]);
  return scheme;
}

}  // namespace tw::ui
