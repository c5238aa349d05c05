#pragma once
// The recent runs of a pairing: the one-line summary of a run, the desktop
// runs table, the collapsed run row of the desktop bulk review and the rows
// of the compact layout.

#include <QString>
#include <QWidget>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/ui/design_kit/actions.h"
#include "engine/src/model/report.h"

namespace tw::ui::pairing_detail {

// A resolution note ("resolved 3 conflicts") in the user's language; any
// other note unchanged.
QString localizedNote(const std::string& note, const l10n::AppLocalizations& l10n);
// What the run did ("3 transferred · 0 deleted", runCounts), then the first
// note and the first failure.
QString runDetail(const engine::SyncReport& report, const l10n::AppLocalizations& l10n);

// The desktop runs table: its header followed by one line per report.
std::vector<QWidget*> runsTable(const std::vector<engine::SyncReport>& reports, const l10n::AppLocalizations& l10n);

// The collapsed "Recent runs" row of the desktop bulk review.
QWidget* collapsedRuns(const std::vector<engine::SyncReport>& reports, bool expanded, Action onToggle,
                       const l10n::AppLocalizations& l10n);

// One run of the compact layout; `first` carries a rule above it.
QWidget* compactRunRow(const engine::SyncReport& report, bool first, const l10n::AppLocalizations& l10n);

}  // namespace tw::ui::pairing_detail
