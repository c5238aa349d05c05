#pragma once
// The small shared formats of the pairing page: a run's status label, a time
// as hour and minute or as month, day, hour and minute (local time), a run's
// duration and a byte count in units of 1024.

#include <QString>
#include <cstdint>

#include "app/l10n/app_localizations.h"
#include "engine/src/model/report.h"

namespace tw::ui::pairing_detail {

QString statusLabel(engine::SyncStatus status, const l10n::AppLocalizations& l10n);
// "09:05".
QString hhmm(int64_t ms);
// "03-07 09:05".
QString stamp(int64_t ms);
// "" for 0, else seconds with one decimal and " s" ("12.3 s").
QString durationText(int64_t durationMs);
// "512 B", "1.3 KB", "1.0 MB", "1.00 GB".
QString fmtBytes(int64_t bytes);

}  // namespace tw::ui::pairing_detail
