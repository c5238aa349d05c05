#include "app/state/derived_views.h"


#include "app/data/app_database.h"
#include "app/data/secrets/secret_backend.h"
#include "app/state/clock.h"

namespace tw::app {
namespace {

constexpr int64_t kMinuteMs = 60'000;
constexpr int64_t kHourMs = 3'600'000;
constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kJustNowBelowMs = 90'000;

// The nearest whole number of units; the age is positive here, so a half
// rounds away from zero by adding half a unit (every unit is even).
int64_t roundedUnits(int64_t age, int64_t unit) {
  return (age + unit / 2) / unit;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

std::string relativeSyncAge(int64_t timeMs, const l10n::AppLocalizations& l10n, int64_t nowMs) {
  // A time far in the past must not wrap the subtraction.
  int64_t age = timeMs < 0 && nowMs > INT64_MAX + timeMs ? INT64_MAX : nowMs - timeMs;
  if (age < kJustNowBelowMs) return std::string(l10n.justNow());
  if (age < kHourMs) return l10n.minutesShort(roundedUnits(age, kMinuteMs));
  if (age < kDayMs) return l10n.hoursShort(roundedUnits(age, kHourMs));
  return l10n.daysShort(age / kDayMs + (age % kDayMs >= kDayMs / 2 ? 1 : 0));
}

std::string relativeSyncAge(int64_t timeMs, const l10n::AppLocalizations& l10n) {
  return relativeSyncAge(timeMs, l10n, Clock().nowMs());
}

std::string humanizeSyncError(std::string_view error, const l10n::AppLocalizations& l10n) {
  // First: its cause (a full disk, say) may mention a folder or a connection.
  if (contains(error, data::kRunNotStoredMessage)) return std::string(l10n.runNotStoredError());
  if (contains(error, "PathNotFoundException") || contains(error, "No such file") ||
      contains(error, "Folder unreachable"))
    return std::string(l10n.folderUnreachableError());
  if (contains(error, "SocketException") || contains(error, "Connection"))
    return std::string(l10n.remoteUnreachableError());
  // The failures the user ends by themselves, named apart from "Error".
  if (contains(error, data::kCredentialStoreLockedMessage)) return std::string(l10n.keyringLockedError());
  if (contains(error, data::kCredentialStoreGoneMessage)) return std::string(l10n.keyringStoppedError());
  return std::string(l10n.genericError());
}

std::string buildLabel(std::string_view version, std::string_view buildNumber) {
  std::string label = "Tarnwicker ";
  label += version;
  label += " (";
  label += buildNumber;
  label += ")";
  label += " \u00B7 ";
  label += "release";
  return label;
}

}  // namespace tw::app
