#pragma once
// The rules that turn pairings and their states into the short texts of the
// pairings view (and of the pairing detail screen): status line, schedule
// text, summary sentence and the next-run line.
//
// Threading: pure; any thread. `nowMs` is the current time in epoch
// milliseconds.

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/data/models.h"
#include "app/l10n/app_localizations.h"
#include "app/services/sync_coordinator/sync_coordinator.h"
#include "app/state/pairing_status.h"
#include "app/ui/design_kit/actions.h"

namespace tw::ui {

struct StatusLine {
  ColorRole color = &NativeColors::inkTertiary;
  QString label;
  std::optional<QString> detail;
  bool operator==(const StatusLine&) const = default;
};

// The age of a report as the list shows it: "just now" or "7m ago".
QString reportAge(int64_t startedAtMs, const l10n::AppLocalizations& l10n, int64_t nowMs);

StatusLine pairingStatusLine(const data::Pairing& pairing, const app::PairingStatus& status, int64_t openConflicts,
                             const l10n::AppLocalizations& l10n, int64_t nowMs);

// "1m" .. "59m", then whole hours (halves away from zero) until `atMs`.
QString relativeMinutes(int64_t atMs, const l10n::AppLocalizations& l10n, int64_t nowMs);

// "Paused", "When files change", "Manual" or "Every 15m · next in 7m".
QString desktopScheduleText(const data::Pairing& pairing, const std::optional<app::ScheduleRuntime>& schedule,
                            const l10n::AppLocalizations& l10n, int64_t nowMs);

// "3 pairings · 2 in sync · 1 paused".
QString pairingSummarySentence(const std::vector<data::Pairing>& pairings,
                               const std::function<app::PairingStatus(const std::string&)>& statusOf,
                               const l10n::AppLocalizations& l10n);

// "Next scheduled run in 5m · watching 1 folder"; none when there is nothing
// scheduled.
std::optional<QString> nextRunLine(const app::ScheduleRuntimeMap& schedules, const l10n::AppLocalizations& l10n,
                                   int64_t nowMs);

// The direction mark: "→" push, "←" pull, "⇄" otherwise.
QString directionMark(const data::Pairing& pairing);
// "Home/docs", "Home", or "?" without an account.
QString routeText(const data::Pairing& pairing, const data::Account* account);

}  // namespace tw::ui
