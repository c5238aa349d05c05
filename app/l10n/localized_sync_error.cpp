#include "app/l10n/localized_sync_error.h"

#include <array>
#include <optional>

#include "app/data/app_database.h"
#include "app/data/pairing_folders.h"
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

// The name in a run's refusal of a pairing that overlaps another, none for
// any other text.
std::optional<std::string_view> overlappedName(std::string_view text) {
  static const std::string marker = "\x01";
  static const std::string frame = data::pairingOverlapText(marker);
  const auto at = frame.find(marker);
  const std::string_view before = std::string_view(frame).substr(0, at);
  const std::string_view after = std::string_view(frame).substr(at + marker.size());
  if (text.size() < before.size() + after.size() || !text.starts_with(before) || !text.ends_with(after))
    return std::nullopt;
  return text.substr(before.size(), text.size() - before.size() - after.size());
}

}  // namespace

std::string localizedSyncError(const AppLocalizations& l10n, std::string_view error) {
  const std::string_view text = stripPrefixes(error);
  // Its cause (a full disk, say) may mention a folder or a connection.
  if (text.starts_with(data::kRunNotStoredMessage)) return std::string(l10n.runNotStoredError());
  // Before the folder rules: a pairing's name may read like one.
  if (auto name = overlappedName(text)) return l10n.pairingOverlapMessage(*name);
  // The folder rules come first: a missing local path can also mention a
  // connection in its wording.
  if (contains(text, "PathNotFoundException") || contains(text, "No such file") ||
      contains(text, "Folder unreachable"))
    return std::string(l10n.folderUnreachableError());
  if (contains(text, "SocketException") || contains(text, "Connection"))
    return std::string(l10n.remoteUnreachableError());
  if (text == "Account not found or credentials missing") return std::string(l10n.accountCredentialsMissing());
  // The provider factory's refusal carries the error type's own prefix.
  if (text == "The GitHub provider is not connected yet" ||
      text == "Unsupported operation: The GitHub provider is not connected yet")
    return std::string(l10n.githubProviderUnavailableError());
  // An SFTP account saved, or tested, without either credential.
  if (text == "Invalid argument(s): SFTP needs either a password or a private key")
    return std::string(l10n.passwordOrKeyMessage());
  if (text == "Unknown error") return std::string(l10n.unknownError());
  if (text == data::kCredentialStoreLockedMessage) return std::string(l10n.keyringLockedError());
  if (text == data::kCredentialStoreGoneMessage) return std::string(l10n.keyringStoppedError());
  if (text == kRemoteChangedMessage) return std::string(l10n.remoteChangedError());
  if (text == kCaseClashMessage) return std::string(l10n.caseClashError());
  if (text == kTransferMismatchMessage) return std::string(l10n.transferMismatchError());
  if (text == kUploadNotStoredMessage) return std::string(l10n.uploadNotStoredError());
  if (text == kUploadTempRemovedMessage) return std::string(l10n.uploadTempRemovedError());
  if (text == kRemoteLockedMessage) return std::string(l10n.remoteLockedError());
  if (text == "WebDAV rejected these credentials" || text.starts_with("SSHAuthFailError: "))
    return std::string(l10n.credentialsRejectedError());
  if (text == kConflictChangedMessage) return std::string(l10n.conflictChangedError());
  return std::string(text);
}

}  // namespace tw::l10n
