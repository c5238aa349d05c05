#pragma once
// The destructive confirmation of the interface and the removal of a
// pairing behind it.

#include <qcoro/qcorotask.h>
#include <QString>
#include <QWidget>

#include "app/data/models.h"
#include "app/state/container.h"

namespace tw::ui {

// A sheet with the title, the body as its intro, and stacked cancel and
// `actionLabel` (danger) actions. True only when the action was chosen.
QCoro::Task<bool> confirmDelete(QWidget* context, QString title, QString body, QString actionLabel);

// Asks, then removes the pairing with its activity, conflicts, rules and
// index rows. A failed removal shows "Could not delete pairing. Try again."
// and goes no further.
QCoro::Task<> deletePairing(QWidget* context, app::Container& container, data::Pairing pairing);

}  // namespace tw::ui
