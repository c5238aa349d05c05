#pragma once
// The destructive confirmation of the interface.

#include <qcoro/qcorotask.h>
#include <QString>
#include <QWidget>

namespace tw::ui {

// A sheet with the title, the body as its intro, and stacked cancel and
// `actionLabel` (danger) actions. True only when the action was chosen.
QCoro::Task<bool> confirmDelete(QWidget* context, QString title, QString body, QString actionLabel);

}  // namespace tw::ui
