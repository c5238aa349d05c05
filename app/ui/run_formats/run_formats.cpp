/*
 * Turns run results into display text: status, counts, clock times, durations and byte sizes.
 * Words come from the localizations, while units and time patterns are fixed. Durations and sizes
 * share one integer rounding helper, and both clock formats go through a single ICU formatter
 * function.
 */
#include "app/ui/run_formats/run_formats.h"

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>

#include "app/ui/theme/localizations_scope.h"

namespace tw::ui {
namespace {

// `value` / `unit` with `decimals` decimals, an exact half away from zero.
// Integer arithmetic keeps the half exact; the remainder is below `unit`,
// so nothing overflows.
QString scaled(int64_t value, int64_t unit, int decimals) {
  const bool negative = value < 0;
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose positive value does
  // not fit the signed type.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const uint64_t u = static_cast<uint64_t>(unit);
  uint64_t factor = 1;
  for (int i = 0; i < decimals; ++i) factor *= 10;
  const uint64_t whole = magnitude / u;
  // For 1,000,000 / 1024 with one decimal, the remainder 576 gives (5760 + 512) / 1024 = 6, hence
  // "976.6".
  const uint64_t fraction = ((magnitude % u) * factor + u / 2) / u;  // may carry into the whole part
  // Joining both parts before splitting again resolves the carry: 2047 / 1024 has whole 1 and
  // fraction 10, total 20, shown as "2.0".
  const uint64_t total = whole * factor + fraction;
  QString text = QString::number(total / factor);
  if (decimals > 0) text += "." + QString::number(total % factor).rightJustified(decimals, '0');
  // A value that rounds to zero loses its sign, so -40 / 1000 reads "0.0".
  return negative && total != 0 ? "-" + text : text;
}

QString formatTime(int64_t ms, std::string_view timeZoneId, const char* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  // The pattern is fixed; the locale only supplies the digits, which are
  // Latin in every language we ship.
  icu::SimpleDateFormat format(icu::UnicodeString(pattern), icu::Locale::getRoot(), status);
  if (U_FAILURE(status)) return {};
  // An empty id keeps the formatter's default time zone. The formatter takes ownership of the
  // adopted zone.
  if (!timeZoneId.empty())
    format.adoptTimeZone(icu::TimeZone::createTimeZone(
        icu::UnicodeString::fromUTF8(icu::StringPiece(timeZoneId.data(), static_cast<int32_t>(timeZoneId.size())))));
  icu::UnicodeString out;
  format.format(static_cast<UDate>(ms), out);
  std::string utf8;
  out.toUTF8String(utf8);
  return QString::fromStdString(utf8);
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
      return qs(l10n.failedStatus());
  }
  return {};
}

QString runCounts(const engine::SyncReport& report, const l10n::AppLocalizations& l10n) {
  // A run waiting for approval shows only its deletions, without a transfer count.
  if (report.status == engine::SyncStatus::attention) return qs(l10n.deletionsAwaitingApproval(report.filesDeleted));
  return qs(l10n.transferredCount(report.filesTransferred)) + QStringLiteral(" · ") +
         qs(l10n.deletedCount(report.filesDeleted));
}

QString hhmm(int64_t ms, std::string_view timeZoneId) {
  return formatTime(ms, timeZoneId, "HH:mm");
}

QString stamp(int64_t ms, std::string_view timeZoneId) {
  return formatTime(ms, timeZoneId, "MM-dd HH:mm");
}

QString durationText(int64_t durationMs) {
  if (durationMs == 0) return {};
  return scaled(durationMs, 1000, 1) + " s";
}

QString fmtBytes(int64_t n) {
  constexpr int64_t kKb = 1024, kMb = kKb * 1024, kGb = kMb * 1024;
  // Negative values also end here and are shown as plain bytes.
  if (n < kKb) return QString::number(n) + " B";
  if (n < kMb) return scaled(n, kKb, 1) + " KB";
  if (n < kGb) return scaled(n, kMb, 1) + " MB";
  return scaled(n, kGb, 2) + " GB";
}

}  // namespace tw::ui
