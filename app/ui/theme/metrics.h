#pragma once
// Layout metrics: compact (phone-like) or desktop layout, the safe-area
// insets, and whether the platform asks for reduced motion.

#include <QMarginsF>
#include <optional>

class QWidget;

namespace tw::ui {

inline constexpr qreal kCompactBreakpoint = 640;

// True when the window is narrower than 640 logical pixels (640 itself is
// the desktop layout).
bool isCompactWidth(qreal windowWidth);
bool isCompact(const QWidget* widget);

// The platform's safe-area padding of the window `widget` is in. Desktop
// platforms have none; a platform layer that knows one sets it with
// setSafeArea on the window.
QMarginsF safeAreaOf(const QWidget* widget);
void setSafeArea(QWidget* window, QMarginsF insets);

// The bottom padding below a compact sheet's footer or tab bar: the safe
// area when it is greater than 0, else 34 compact and 12 on the desktop.
qreal bottomInsetFor(bool compact, qreal safeBottom);
qreal bottomInset(const QWidget* widget);

// The space above a compact screen's header: the top safe area plus
// design - 59 clamped to 8..design. Top-level sections pass 76 (the
// default); pages pushed on top of them pass 70.
qreal compactTopInsetFor(qreal safeTop, qreal design = 76);
qreal compactTopInset(const QWidget* widget, qreal design = 76);

// Whether the platform's accessibility setting disables animations; absent
// counts as no. Tests (and a settings page, later) can force an answer.
bool prefersReducedMotion();
void setReducedMotionOverride(std::optional<bool> reduced);

}  // namespace tw::ui
