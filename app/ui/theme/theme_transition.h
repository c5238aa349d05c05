#pragma once
// The 200 ms change from one theme to the other on a root: Qt's own colours
// (the palette) blend throughout, while the named palette the components
// paint with switches whole at the midpoint.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "app/ui/theme/native_colors.h"

class QVariantAnimation;

namespace tw::ui {

class ThemeTransition : public QObject {
  Q_OBJECT
 public:
  static constexpr int kDurationMs = 200;

  // Starts the change on `root` (which owns the transition). A change to
  // the brightness already installed does nothing and returns none; a new
  // change replaces one under way, starting from what is shown.
  static ThemeTransition* start(QWidget* root, Brightness to);

  Brightness from() const { return from_; }
  Brightness to() const { return to_; }
  // Shows the state at `t` (0..1); the animation drives it.
  void setProgress(qreal t);

 signals:
  void finished();

 private:
  ThemeTransition(QWidget* root, Brightness from, Brightness to);
  QPointer<QWidget> root_;
  Brightness from_;
  Brightness to_;
  QVariantAnimation* animation_;
};

// A palette between two, each colour mixed by `t`.
QPalette blendPalettes(const QPalette& a, const QPalette& b, qreal t);

}  // namespace tw::ui
