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

// The spacing the screens share, named as their colours are: a screen says
// which space it means rather than repeating a number. In logical pixels.
namespace Metrics {
// Side padding of a compact screen's rows and blocks.
inline constexpr int gutter = 20;
// Side padding of the desktop detail page.
inline constexpr int pageGutter = 28;
// Side padding of the desktop lists and tables (accounts, pairings).
inline constexpr int tableGutter = 30;
// Top and bottom padding of a row or note.
inline constexpr int rowPadding = 14;
// Between lines set closely (a two-line entry).
inline constexpr int hairGap = 2;
// Between the lines of a row's texts.
inline constexpr int lineGap = 4;
// Between a label and what it names.
inline constexpr int smallGap = 6;
// Between the members of a group.
inline constexpr int groupGap = 8;
// Between the controls of one line.
inline constexpr int controlGap = 10;
// Between the parts of a row (icon, texts, actions).
inline constexpr int itemGap = 12;
// Between the blocks of a card.
inline constexpr int blockGap = 16;
// Below a compact screen's header.
inline constexpr int headerGap = 20;
// Below a title that opens the page's body.
inline constexpr int titleGap = 22;
// Between the sections of a page.
inline constexpr int sectionGap = 24;
}  // namespace Metrics

// The type sizes the screens share, in logical pixels.
namespace TypeSize {
// Small print: counters, version lines.
inline constexpr qreal fine = 11;
// Help and facts under a field or a rule.
inline constexpr qreal note = 11.5;
// Captions, figures, secondary lines.
inline constexpr qreal caption = 12;
// Prose and a path or address in a field.
inline constexpr qreal prose = 12.5;
// Running text and table cells.
inline constexpr qreal body = 13;
// A row's value, an emphasised line.
inline constexpr qreal lead = 14;
// The title of a list row.
inline constexpr qreal rowTitle = 15;
}  // namespace TypeSize

}  // namespace tw::ui
