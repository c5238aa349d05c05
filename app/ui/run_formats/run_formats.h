#pragma once
// The small formats every screen that shows a run shares: the label of a
// run's outcome and what it did, a time as hour and minute or as month, day, hour and
// minute in the device's time zone, a run's duration and a byte count in
// units of 1024 bytes.
//
// Threading: pure; any thread.
#include <QString>
#include <cstdint>
#include <string_view>

#include "app/l10n/app_localizations.h"
#include "engine/src/model/report.h"

namespace tw::ui {

// "Completed", "Partial", "Needs attention" or "Failed" in the catalogue's
// language.
QString statusLabel(engine::SyncStatus status, const l10n::AppLocalizations& l10n);

// What a run did: "3 transferred · 0 deleted"; for a run the delete guard
// held back (status attention), whose report counts the plan's deletions,
// that those wait for approval ("12 deletions waiting for approval"), for
// nothing was deleted.
QString runCounts(const engine::SyncReport& report, const l10n::AppLocalizations& l10n);

// Epoch milliseconds as "09:05" (24-hour, two digits each) in the time zone
// named by `timeZoneId` (an Olson id), the device's own when empty.
QString hhmm(int64_t ms, std::string_view timeZoneId = {});
// The same time as "03-07 09:05": month and day, no year.
QString stamp(int64_t ms, std::string_view timeZoneId = {});

// A report's duration: empty for 0, else seconds with one decimal and " s"
// (12300 -> "12.3 s"; an exact half rounds away from zero).
QString durationText(int64_t durationMs);

// A byte count: "512 B", "1.3 KB", "1024.0 MB", "1.00 GB" (1024-based).
QString fmtBytes(int64_t bytes);

}  // namespace tw::ui
