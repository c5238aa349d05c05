#pragma once
// The title and body of each kind of run notification in one language.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/l10n/app_localizations.h"

namespace tw::app {

struct NotificationText {
  std::string title;
  std::string body;
  friend bool operator==(const NotificationText&, const NotificationText&) = default;
};

// "Sync completed" / "<pairing> transferred <count> files." (plural forms).
NotificationText completedNotification(const l10n::AppLocalizations& l10n, std::string_view pairingName,
                                       std::int64_t count);

// "Sync needs attention" / "<pairing> needs your review."
NotificationText needsAttentionNotification(const l10n::AppLocalizations& l10n, std::string_view pairingName);

// "Sync failed" / "<pairing>: <error>", the error made readable by
// localizedSyncError.
NotificationText syncFailureNotification(const l10n::AppLocalizations& l10n, std::string_view pairingName,
                                         std::string_view error);

}  // namespace tw::app
