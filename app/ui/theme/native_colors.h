#pragma once
// The palette of twenty named colours that every component paints with, one
// for each brightness.

#include <QColor>

class QWidget;

namespace tw::ui {

enum class Brightness { light, dark };

struct NativeColors {
  QColor canvas{};
  QColor sidebar{};
  QColor selection{};
  QColor surface{};
  QColor hairline{};
  QColor ink{};
  QColor inkSecondary{};
  QColor inkTertiary{};
  QColor accentSoft{};
  QColor field{};
  QColor fieldBorder{};
  QColor accent{};
  QColor onAccent{};
  QColor ok{};
  QColor warn{};
  QColor warnSoft{};
  QColor warnBorder{};
  QColor danger{};
  QColor scrim{};
  QColor knobOff{};

  bool operator==(const NativeColors&) const = default;

  static const NativeColors& light();
  static const NativeColors& dark();
  static const NativeColors& forBrightness(Brightness brightness);

  // The palette in force at `widget`: the brightness installed on the
  // nearest ancestor by installTheme (theme.h), else the application's.
  // Read it while painting; keep no copy, so a theme change shows on the
  // next repaint.
  static const NativeColors& of(const QWidget* widget);
  static Brightness brightnessOf(const QWidget* widget);

  // A theme animation switches palettes whole at its midpoint: `from` below
  // t = 0.5, `to` from 0.5 on; no colour is blended. Towards no palette the
  // starting one holds.
  static const NativeColors& lerp(const NativeColors& from, const NativeColors* to, double t);
};

// `color` with its alpha replaced by `opacity` (0..1).
QColor withOpacity(QColor color, double opacity);

}  // namespace tw::ui
