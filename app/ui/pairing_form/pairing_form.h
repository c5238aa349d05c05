#pragma once
// The sheet in which a pairing is created or edited. Saving hands the
// complete pairing to the shared pairing list (which stores it, a new one
// with its recommended filter rules); the form never touches the database.
//
//   co_await showPairingForm(this, container, std::nullopt);   // new
//   co_await showPairingForm(this, container, pairing.id);     // edit

#include <qcoro/qcorotask.h>
#include <QString>
#include <optional>
#include <string>

#include "app/data/models.h"

class QWidget;

namespace tw::app {
class Container;
}

namespace tw::ui {

// Opens the form over `context`'s window: empty without an id, filled with
// the stored pairing of that id otherwise (an id the pairing list does not
// hold opens nothing and answers false). Answers true when a pairing was
// saved, false when the sheet was cancelled or dismissed.
//
// Keys: "pairing-name", "pairing-choose-folder", "pairing-folder",
// "pairing-direction" (cells "-0" push, "-1" pull, "-2" two-way),
// "pairing-explainer", "pairing-account", "pairing-remote-folder",
// "pairing-remote-field", "pairing-schedule", "pairing-concurrency",
// "pairing-cancel", "pairing-save". A refused save shows its text in the
// window's transient message (transient_message.h).
QCoro::Task<bool> showPairingForm(QWidget* context, app::Container& container, std::optional<std::string> pairingId);

// The Run field's value of a schedule: "manual", "onChange", or
// "interval:" and the minutes (60 when an interval pairing holds none).
QString scheduleValue(data::ScheduleKind kind, std::optional<int64_t> intervalMinutes);
// The folder as the push explanation names it: the part after the last
// "/" in single quotes (the whole path when it has none).
QString folderNameForExplainer(const QString& path);

}  // namespace tw::ui
