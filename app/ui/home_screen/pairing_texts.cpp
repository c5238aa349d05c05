/*
 * Turns pairings, their status and their schedules into the short texts and colours the interface
 * shows. The functions keep no state, and those that speak of time take the present moment as
 * nowMs, so equal input gives equal text. pairingStatusLine picks one state by rank and adds an
 * age through reportAge, while the schedule texts word their waiting times through
 * relativeMinutes.
 */
#include "app/ui/home_screen/pairing_texts.h"

#include <cmath>

#include "app/state/derived_views.h"
#include "app/ui/theme/localizations_scope.h"

namespace tw::ui {

QString reportAge(int64_t startedAtMs, const l10n::AppLocalizations& l, int64_t nowMs) {
  const std::string age = app::relativeSyncAge(startedAtMs, l, nowMs);
  // "Just now" stands alone, since wrapping it in the "ago" phrase would not make sense.
  if (age == l.justNow()) return qs(age);
  return qs(l.timeAgo(age));
}

// The order of the tests is the ranking: paused, open conflicts, error, attention, syncing, then
// the last report. A paused pairing with 3 open conflicts therefore reads as paused. The age is
// filled in only for an idle status with a report.
StatusLine pairingStatusLine(const data::Pairing& pairing, const app::PairingStatus& status, int64_t openConflicts,
                             const l10n::AppLocalizations& l, int64_t nowMs) {
  const auto* idle = std::get_if<app::StatusIdle>(&status);
  std::optional<QString> idleAge;
  if (idle && idle->lastReport) idleAge = reportAge(idle->lastReport->startedAtMs, l, nowMs);
  if (pairing.paused) return {&NativeColors::inkSecondary, qs(l.pausedStatus()), idleAge};
  if (openConflicts > 0) return {&NativeColors::warn, qs(l.conflictsToReview(openConflicts)), idleAge};
  if (const auto* error = std::get_if<app::StatusError>(&status))
    return {&NativeColors::danger, qs(app::humanizeSyncError(error->message, l)), std::nullopt};
  if (std::holds_alternative<app::StatusAttention>(status))
    return {&NativeColors::warn, qs(l.needsAttentionStatus()), std::nullopt};
  // Tested before plain syncing because both are the same status type; the other way round, the
  // wait would show as progress.
  if (const auto* syncing = std::get_if<app::StatusSyncing>(&status); syncing && syncing->waitingForKeyring)
    return {&NativeColors::accent, qs(l.waitingForKeyringStatus()), std::nullopt};
  if (const auto* syncing = std::get_if<app::StatusSyncing>(&status))
    return {&NativeColors::accent, qs(l.syncingStatus()),
            QString::number(syncing->done) + "/" + QString::number(syncing->total)};
  // Dereferences idle unchecked, which holds because the other kinds of status have returned
  // above. A new kind needs its own branch before this line.
  if (!idle->lastReport) return {&NativeColors::inkTertiary, qs(l.neverSyncedStatus()), std::nullopt};
  const auto& report = *idle->lastReport;
  switch (report.status) {
    case engine::SyncStatus::ok:
      return {&NativeColors::ok, qs(l.inSyncStatus()), idleAge};
    case engine::SyncStatus::partial:
      return {&NativeColors::warn, qs(l.partialStatus()), idleAge};
    case engine::SyncStatus::attention:
      return {&NativeColors::warn, qs(l.needsAttentionStatus()), idleAge};
    case engine::SyncStatus::failed:
      break;
  }
  // A failed report may list no failures; an empty message is then put into words instead of
  // reading front() of an empty list.
  const std::string first = report.failures.empty() ? std::string() : report.failures.front().message;
  return {&NativeColors::danger, qs(app::humanizeSyncError(first, l)), idleAge};
}

QString relativeMinutes(int64_t atMs, const l10n::AppLocalizations& l, int64_t nowMs) {
  // Rounds up, so 61 seconds give 2 minutes, and a time already past gives 1. From 60 minutes on
  // it counts in rounded hours: 89 minutes become 1 hour, 90 become 2.
  const double m = std::ceil(static_cast<double>(atMs - nowMs) / 60000.0);
  if (m <= 1) return qs(l.minutesShort(1));
  if (m <= 59) return qs(l.minutesShort(static_cast<int64_t>(m)));
  return qs(l.hoursShort(static_cast<int64_t>(std::round(m / 60.0))));
}

QString desktopScheduleText(const data::Pairing& pairing, const std::optional<app::ScheduleRuntime>& schedule,
                            const l10n::AppLocalizations& l, int64_t nowMs) {
  if (pairing.paused) return qs(l.pausedStatus());
  switch (pairing.scheduleKind) {
    case data::ScheduleKind::onChange:
      return qs(l.onChangeSchedule());
    case data::ScheduleKind::manual:
      return qs(l.manualSchedule());
    case data::ScheduleKind::interval:
      break;
  }
  // An interval pairing without a stored number of minutes is worded as 60.
  QString text = qs(l.intervalSchedule(pairing.intervalMinutes.value_or(60)));
  if (schedule && schedule->nextRunAtMs)
    text += " \u00B7 " + qs(l.nextIn(relativeMinutes(*schedule->nextRunAtMs, l, nowMs).toStdString()));
  return text;
}

QString pairingSummarySentence(const std::vector<data::Pairing>& pairings,
                               const std::function<app::PairingStatus(const std::string&)>& statusOf,
                               const l10n::AppLocalizations& l) {
  int64_t paused = 0, inSync = 0;
  for (const auto& p : pairings) {
    // Paused pairings skip the status lookup and are not counted as in sync, but stay in the
    // total: 5 pairings with 1 paused and 3 in sync give 5, 3 and 1.
    if (p.paused) {
      ++paused;
      continue;
    }
    const app::PairingStatus status = statusOf(p.id);
    const auto* idle = std::get_if<app::StatusIdle>(&status);
    if (idle && idle->lastReport && idle->lastReport->status == engine::SyncStatus::ok) ++inSync;
  }
  QString text = qs(l.pairingCount(static_cast<int64_t>(pairings.size()))) + " \u00B7 " + qs(l.inSyncCount(inSync));
  if (paused > 0) text += " \u00B7 " + qs(l.pausedCount(paused));
  return text;
}

std::optional<QString> nextRunLine(const app::ScheduleRuntimeMap& schedules, const l10n::AppLocalizations& l,
                                   int64_t nowMs) {
  int64_t watched = 0;
  std::optional<int64_t> next;
  for (const auto& [id, s] : schedules) {
    if (s.watching) ++watched;
    // Keeps the earliest run: with runs due in 9 and 4 minutes, the line speaks of 4. Watching is
    // counted separately, so one entry can add to both parts.
    if (s.nextRunAtMs && (!next || *s.nextRunAtMs < *next)) next = s.nextRunAtMs;
  }
  QStringList parts;
  if (next) parts << qs(l.nextScheduledRunIn(relativeMinutes(*next, l, nowMs).toStdString()));
  if (watched > 0) parts << qs(l.watchingFolders(watched));
  // With no run planned and nothing watched there is no line at all, which the caller can tell
  // from an empty text.
  if (parts.isEmpty()) return std::nullopt;
  return parts.join(" \u00B7 ");
}

QString directionMark(const data::Pairing& pairing) {
  if (pairing.direction == "push") return QStringLiteral("\u2192");
  if (pairing.direction == "pull") return QStringLiteral("\u2190");
  // Any direction other than push or pull gets the two-way arrow, an unknown one included.
  return QStringLiteral("\u21C4");
}

QString routeText(const data::Pairing& pairing, const data::Account* account) {
  // A pairing whose account is not found still gets a text. Otherwise a label "Work" with the
  // prefix "docs" gives "Work/docs", and an empty prefix leaves out the slash.
  if (!account) return QStringLiteral("?");
  QString text = QString::fromStdString(account->label);
  if (!pairing.remotePrefix.empty()) text += "/" + QString::fromStdString(pairing.remotePrefix);
  return text;
}

}  // namespace tw::ui
