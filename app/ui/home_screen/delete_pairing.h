#pragma once
// The removal of a pairing behind the destructive confirmation.

#include <qcoro/qcorotask.h>
#include <QWidget>

#include "app/data/models.h"
#include "app/state/container.h"

namespace tw::ui {

// Asks with confirmDelete, then removes the pairing with its activity,
// conflicts, rules and index rows. A failed removal shows "Could not delete
// pairing. Try again." and goes no further.
QCoro::Task<> deletePairing(QWidget* context, app::Container& container, data::Pairing pairing);

}  // namespace tw::ui
