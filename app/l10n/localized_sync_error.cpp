#include "app/l10n/localized_sync_error.h"

#include <array>

#include "app/data/secrets/secret_backend.h"
#include "core/errors.h"

namespace tw::l10n {

namespace {

constexpr std::array<std::string_view, 3> kPrefixes{"Bad state: ", "Exception: ", "Sync isolate error: "};

std::string_view stripPrefixes(std::string_view text) {
  for (bool again = true; again;) {
    again = false;
    for (std::string_view prefix : kPrefixes) {
      if (text.starts_with(prefix)) {
        text.remove_prefix(prefix.size());
        again = true;
        break;
      }
    }
  }
  return text;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::string localizedSyncError(const AppLocalizations& l10n, std::string_view error) {
  const std::string_view text = stripPrefixes(error);
  // The folder rules come first: a missing local path can also mention a
  // connection in its wording.
  if (contains(text, "PathNotFoundException") || contains(text, "No such file") ||
      contains(text, "Folder unreachable"))
    return std::string(l10n.folderUnreachableError());
  if (contains(text, "SocketException") || contains(text, "Connection"))
    return std::string(l10n.remoteUnreachableError());
  if (text == "Account not found or credentials missing") return std::string(l10n.accountCredentialsMissing());
  if (text == "The GitHub provider is not connected yet") return std::string(l10n.githubProviderUnavailableError());
  if (text == "Unknown error") return std::string(l10n.unknownError());
  if (text == data::kCredentialStoreLockedMessage) return std::string(l10n.keyringLockedError());
  if (text == data::kCredentialStoreGoneMessage) return std::string(l10n.keyringStoppedError());
  if (text == kRemoteChangedMessage) return std::string(l10n.remoteChangedError());
  if (text == kCaseClashMessage) return std::string(l10n.caseClashError());
  if (text == kConflictChangedMessage) return std::string(l10n.conflictChangedError());
  return std::string(text);
}

}  // namespace tw::l10n
