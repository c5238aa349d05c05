/*
 * Turns a run's status, times, duration and byte counts into short display text. Nothing here
 * keeps state. Times are shown in the local time zone, and scaled numbers go through one rounding
 * helper, so durations and sizes treat a half the same way.
 */
#include "app/ui/pairing_detail_screen/run_formats.h"

#include <QDateTime>
#include <cmath>

#include "app/ui/theme/localizations_scope.h"

namespace tw::ui::pairing_detail {
namespace {

// One or two decimals with an exact half rounded away from zero (QString's
// own rounding goes to even).
QString fixed(double value, int decimals) {
  const double scale = decimals == 2 ? 100.0 : 10.0;
  // Rounded before formatting, so QString only prints an already settled value: 1.25 becomes 12.5,
  // then 13, then "1.3".
  const double rounded = std::round(value * scale) / scale;
  return QString::number(rounded, 'f', decimals);
}

}  // namespace

QString statusLabel(engine::SyncStatus status, const l10n::AppLocalizations& l10n) {
  switch (status) {
    case engine::SyncStatus::ok:
      return qs(l10n.completedStatus());
    case engine::SyncStatus::partial:
      return qs(l10n.partialStatus());
    case engine::SyncStatus::attention:
      return qs(l10n.needsAttentionStatus());
    case engine::SyncStatus::failed:
      // Leaves the switch for the return below it, which also answers a value outside the
      // enumeration.
      break;
  }
  return qs(l10n.failedStatus());
}

QString hhmm(int64_t ms) {
  return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("HH:mm"));
}

QString stamp(int64_t ms) {
  return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("MM-dd HH:mm"));
}

QString durationText(int64_t durationMs) {
  if (durationMs == 0) return {};
  return fixed(static_cast<double>(durationMs) / 1000.0, 1) + QStringLiteral(" s");
}

QString fmtBytes(int64_t n) {
  if (n < 1024) return QString::number(n) + QStringLiteral(" B");
  const auto d = static_cast<double>(n);
  // The unit is chosen before rounding, so 1048575 bytes still reads "1024.0 KB".
  if (n < 1048576) return fixed(d / 1024.0, 1) + QStringLiteral(" KB");
  if (n < 1073741824) return fixed(d / 1048576.0, 1) + QStringLiteral(" MB");
  return fixed(d / 1073741824.0, 2) + QStringLiteral(" GB");
}

}  // namespace tw::ui::pairing_detail
