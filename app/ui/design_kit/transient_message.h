#pragma once
// The transient message at the bottom of a window: ink background, surface
// text, square, floating above the content, gone after its time. One at a
// time per window: a new message replaces the one shown.

#include <QString>

class QWidget;

namespace tw::ui {

inline constexpr int kTransientMessageMs = 4000;

// Shows `text` over `context`'s window; key "transient-message".
void showTransientMessage(QWidget* context, const QString& text, int durationMs = kTransientMessageMs);
// The message shown over `context`'s window, or empty.
QString transientMessageOf(const QWidget* context);

}  // namespace tw::ui
