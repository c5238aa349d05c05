/*
 * Each function pairs a fixed localized title with a body built around the pairing name. No state
 * is kept, so the l10n passed in alone decides the language.
 */
#include "app/services/notifications/notification_texts.h"

#include "app/l10n/localized_sync_error.h"

namespace tw::app {

NotificationText completedNotification(const l10n::AppLocalizations& l10n, std::string_view pairingName,
                                       std::int64_t count) {
  return {std::string(l10n.syncCompletedTitle()), l10n.syncTransferredFilesBody(pairingName, count)};
}

NotificationText needsAttentionNotification(const l10n::AppLocalizations& l10n, std::string_view pairingName) {
  return {std::string(l10n.syncNeedsAttentionTitle()), l10n.syncNeedsReviewBody(pairingName)};
}

NotificationText syncFailureNotification(const l10n::AppLocalizations& l10n, std::string_view pairingName,
                                         std::string_view error) {
  // The raw error is translated before it enters the body: "Bad state: Folder unreachable" becomes
  // "Docs: Folder unreachable".
  return {std::string(l10n.syncFailedTitle()),
          l10n.syncFailureBody(pairingName, l10n::localizedSyncError(l10n, error))};
}

}  // namespace tw::app
