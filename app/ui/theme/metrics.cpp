/*
 * Answers layout questions from the window a widget sits in: its width decides between compact and
 * desktop, and a property on it carries the safe area. The insets combine both.
 */
#include "app/ui/theme/metrics.h"

#include <QApplication>
#include <QVariant>
#include <QWidget>
#include <algorithm>

namespace tw::ui {
namespace {

constexpr const char* kSafeAreaProperty = "twSafeArea";
std::optional<bool> gReducedMotion;

}  // namespace

bool isCompactWidth(qreal windowWidth) {
  return windowWidth < kCompactBreakpoint;
}

bool isCompact(const QWidget* widget) {
  // The window's width counts, not the widget's, so a narrow panel in a wide window is not
  // compact.
  return widget != nullptr && isCompactWidth(widget->window()->width());
}

QMarginsF safeAreaOf(const QWidget* widget) {
  if (widget == nullptr) return {};
  const QVariant v = widget->window()->property(kSafeAreaProperty);
  return v.isValid() ? v.value<QMarginsF>() : QMarginsF{};
}

void setSafeArea(QWidget* window, QMarginsF insets) {
  window->setProperty(kSafeAreaProperty, QVariant::fromValue(insets));
}

qreal bottomInsetFor(bool compact, qreal safeBottom) {
  // A safe area replaces the default inset and is not added to it.
  if (safeBottom > 0) return safeBottom;
  return compact ? 34 : 12;
}

qreal bottomInset(const QWidget* widget) {
  return bottomInsetFor(isCompact(widget), safeAreaOf(widget).bottom());
}

qreal compactTopInsetFor(qreal safeTop, qreal design) {
  // With design 70 and a safe top of 20 the result is 20 + 11 = 31; a design of 60 adds the
  // minimum, 8. The design must be at least 8, as std::clamp needs ordered bounds.
  return safeTop + std::clamp(design - 59, qreal(8), design);
}

qreal compactTopInset(const QWidget* widget, qreal design) {
  return compactTopInsetFor(safeAreaOf(widget).top(), design);
}

bool prefersReducedMotion() {
  if (gReducedMotion) return *gReducedMotion;
#ifdef Q_OS_WIN
  // Windows' "show animations" switch reaches Qt as its UI effects.
  return !QApplication::isEffectEnabled(Qt::UI_General);
#else
  // No portable reading of the desktop's setting here; absent means no.
  return false;
#endif
}

void setReducedMotionOverride(std::optional<bool> reduced) {
  gReducedMotion = reduced;
}

}  // namespace tw::ui
