#pragma once
// The folders a pairing may link: rules shared by the pairing form, the
// setup import and the runs. The home folder is given by the caller; the
// disk is only asked whether two paths reach the same folder.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/data/models.h"

namespace tw::data {

// Why a local folder cannot be a pairing's root.
enum class LocalFolderProblem {
  // Empty, relative (".", "docs", "../../etc") or holding "." or ".."
  // segments: which folder it names would depend on the process, or it
  // would not be the folder it reads as.
  notAbsolute,
  // "/" (also "//"), or a link to it: the pairing would take in the whole
  // file system.
  fileSystemRoot,
  // The home folder itself: its path (trailing slashes aside) or any path
  // that reaches the same folder, such as a link to it or, when the home
  // folder's path is a link, the folder it leads to.
  homeFolder,
};

// The first rule `path` breaks, none when it may be a pairing's root.
// `homeFolder` empty skips the home-folder rule. Folders are told apart by
// their device and inode where both paths exist, by their text otherwise.
std::optional<LocalFolderProblem> localFolderProblem(std::string_view path, std::string_view homeFolder);

// True when a "/"-separated piece of the remote folder (white space at its
// ends trimmed, as the providers do) is "." or "..": a
// server would resolve it and list or change a folder outside the base
// path ("../bob" under "/alice/" is "/bob/").
bool hasDotSegment(std::string_view remoteFolder);

// True when both paths name one folder as they resolve on disk: links
// followed as far as the path exists, trailing separators aside, or the
// same device and inode.
bool sameLocalFolder(std::string_view a, std::string_view b);

// True when the two local folders are one, or one lies inside the other, as
// they resolve on disk (sameLocalFolder for the folder and each folder
// above it).
bool localFoldersOverlap(std::string_view a, std::string_view b);

// Where a pairing's remote folder lies: the storage (the account's kind and
// connection as its provider reads it, connectionValues, less the base path
// of SFTP and the path of a WebDAV address) and the folder's pieces below
// the storage's top (that base path's pieces, then the remote folder's).
struct RemoteFolder {
  ProviderKind kind = ProviderKind::s3;
  StringMap storage;
  std::vector<std::string> pieces;
  bool operator==(const RemoteFolder&) const = default;
};
RemoteFolder remoteFolderOf(const Account& account, std::string_view remoteFolder);

// True when both lie on one storage and are one folder, or one lies inside
// the other. Two accounts with the same connection are one storage.
bool remoteFoldersOverlap(const RemoteFolder& a, const RemoteFolder& b);

// True when `after` links the folders `before` links: the same local folder
// (sameLocalFolder), the same account and the same remote folder as the
// providers read it (normalRemoteFolder). A pairing's index and open
// conflicts belong to its folders and survive any edit that keeps them.
bool sameFolders(const Pairing& before, const Pairing& after);

// The first pairing of `others` (other than `pairing` itself, by id) whose
// folders overlap those of `pairing`: the local folders (localFoldersOverlap)
// or the remote ones (remoteFoldersOverlap, where both accounts are among
// `accounts`). Two such pairings would each sync the other's files, and
// the conflict copies of one would be new files to the other.
std::optional<Pairing> overlappingPairing(const Pairing& pairing, const std::vector<Pairing>& others,
                                          const std::vector<Account>& accounts);

// The first pair of `pairings` that overlap, as overlappingPairing tells
// them: the later one's index and the earlier one's, in list order.
std::optional<std::pair<std::size_t, std::size_t>> firstOverlap(const std::vector<Pairing>& pairings,
                                                                const std::vector<Account>& accounts);

// The refusal of a pairing that overlaps the pairing named `otherName`, as
// a run stores it (the English catalogue's pairingOverlapMessage).
std::string pairingOverlapText(std::string_view otherName);

}  // namespace tw::data
