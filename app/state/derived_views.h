#pragma once
// Values the screens read that are derived from other state, and the short
// texts of the pairing list.
//
// Threading: every routine here is pure and may run on any thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/l10n/app_localizations.h"

namespace tw::app {

// The age of a sync time as the pairing list shows it: "just now" below 90
// seconds (also for a time in the future), then whole minutes below an hour,
// whole hours below a day and whole days, each rounded to the nearest whole
// number with halves going up. `nowMs` is the current time in milliseconds
// since the epoch; the two-argument form reads the system clock (a Clock
// of its own: callers with a container pass its clock's reading).
std::string relativeSyncAge(int64_t timeMs, const l10n::AppLocalizations& l10n, int64_t nowMs);
std::string relativeSyncAge(int64_t timeMs, const l10n::AppLocalizations& l10n);

// One of three short status texts for a pairing's error, found in the text
// as it stands (no prefix removed, no whole text recognised): an unreachable
// folder, an unreachable remote, or the general error text. Never the
// error's own words.
std::string humanizeSyncError(std::string_view error, const l10n::AppLocalizations& l10n);

// The build label of the settings: "Tarnwicker 1.4.0 (27) · release". The
// product name is fixed; the platform's application name is not used.
std::string buildLabel(std::string_view version, std::string_view buildNumber);

// The container values of the derived views are in derived_values.h; the
// schedule view (scheduleRuntimeProvider) is beside the coordinator.

}  // namespace tw::app
