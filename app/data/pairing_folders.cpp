#include "app/data/pairing_folders.h"

#include <sys/stat.h>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/data/connection_values.h"
#include "providers/webdav/src/uri.h"
#include "core/errors.h"
#include "core/text.h"

namespace tw::data {
namespace {

#ifdef _WIN32
constexpr std::string_view kSeparators = "/\\";
#else
constexpr std::string_view kSeparators = "/";
#endif

// The pieces between separators, empty ones dropped.
std::vector<std::string_view> pieces(std::string_view path, std::string_view separators) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find_first_of(separators, start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool anyDot(const std::vector<std::string_view>& segments) {
  for (std::string_view piece : segments)
    if (piece == "." || piece == "..") return true;
  return false;
}

// The length of the part that makes `path` absolute: "/" here; on Windows a
// drive ("C:\") or a share's double separator.
std::size_t absoluteStart(std::string_view path) {
#ifdef _WIN32
  const bool drive = path.size() >= 3 && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':' &&
                     kSeparators.find(path[2]) != std::string_view::npos;
  if (drive) return 3;
  if (path.size() >= 2 && kSeparators.find(path[0]) != std::string_view::npos &&
      kSeparators.find(path[1]) != std::string_view::npos)
    return 2;
  return 0;
#else
  return path.starts_with('/') ? 1 : 0;
#endif
}

std::filesystem::path fsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// True when both paths exist and reach one folder (links followed): the
// same device and inode, whatever their text.
bool sameFolderOnDisk(std::string_view a, std::string_view b) {
  std::error_code ec;
  const bool same = std::filesystem::equivalent(fsPath(a), fsPath(b), ec);
  return same && !ec;
}

// The folder as the disk resolves it: links followed as far as the path
// exists, "." and ".." and empty pieces gone. A path the disk cannot resolve
// stands for itself.
std::filesystem::path resolvedFolder(std::string_view utf8) {
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(fsPath(utf8), ec);
  if (ec) resolved = fsPath(utf8).lexically_normal();
  // "/a/b/" ends in an empty piece that "/a/b" lacks.
  if (!resolved.has_filename() && resolved.has_parent_path() && resolved != resolved.root_path())
    resolved = resolved.parent_path();
  return resolved;
}

// A folder as the disk resolves it, with the device and inode of it and
// of each folder above it (innermost first) where they exist, so that one
// folder can be tested against many without asking the disk again.
struct LocalPlace {
  std::filesystem::path path;
  std::vector<std::optional<std::pair<uint64_t, uint64_t>>> chain;
};

std::optional<std::pair<uint64_t, uint64_t>> identityOf(const std::filesystem::path& path) {
#ifdef _WIN32
  // Folders are told apart by their resolved text there.
  (void)path;
  return std::nullopt;
#else
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair<uint64_t, uint64_t>(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
#endif
}

LocalPlace localPlaceOf(std::string_view utf8) {
  LocalPlace place{resolvedFolder(utf8), {}};
  for (auto folder = place.path;; folder = folder.parent_path()) {
    place.chain.push_back(identityOf(folder));
    if (!folder.has_relative_path()) break;
  }
  return place;
}

// True when `outer` is `inner` or a folder above it: by their text, or by
// the identity of `outer` and that of `inner` or a folder above it.
bool holds(const LocalPlace& outer, const LocalPlace& inner) {
  auto o = outer.path.begin();
  auto i = inner.path.begin();
  for (; o != outer.path.end() && i != inner.path.end() && *o == *i; ++o, ++i) {
  }
  if (o == outer.path.end()) return true;
  const auto& identity = outer.chain.front();
  if (!identity) return false;
  return std::find(inner.chain.begin(), inner.chain.end(), identity) != inner.chain.end();
}

bool overlap(const LocalPlace& a, const LocalPlace& b) {
  return holds(a, b) || holds(b, a);
}

bool startsWith(const std::vector<std::string>& whole, const std::vector<std::string>& start) {
  return start.size() <= whole.size() && std::equal(start.begin(), start.end(), whole.begin());
}

void appendPieces(std::vector<std::string>& into, std::string_view path) {
  for (std::string_view piece : pieces(path, "/")) into.emplace_back(piece);
}

}  // namespace

// Trimmed first, as the providers normalise the remote folder.
bool hasDotSegment(std::string_view remoteFolder) {
  return anyDot(pieces(trim(remoteFolder), "/"));
}

std::optional<LocalFolderProblem> localFolderProblem(std::string_view path, std::string_view homeFolder) {
  const std::size_t start = absoluteStart(path);
  if (start == 0 || path.find('\0') != std::string_view::npos) return LocalFolderProblem::notAbsolute;
  const auto segments = pieces(path.substr(start), kSeparators);
  if (anyDot(segments)) return LocalFolderProblem::notAbsolute;
  if (segments.empty() || sameFolderOnDisk(path, path.substr(0, start))) return LocalFolderProblem::fileSystemRoot;
  if (homeFolder.empty()) return std::nullopt;
  const bool homeByText = path.substr(0, start) == homeFolder.substr(0, absoluteStart(homeFolder)) &&
                          segments == pieces(homeFolder.substr(absoluteStart(homeFolder)), kSeparators);
  if (homeByText || sameFolderOnDisk(path, homeFolder)) return LocalFolderProblem::homeFolder;
  return std::nullopt;
}

bool sameLocalFolder(std::string_view a, std::string_view b) {
  const auto first = resolvedFolder(a);
  const auto second = resolvedFolder(b);
  if (first == second) return true;
  const auto identity = identityOf(first);
  return identity && identity == identityOf(second);
}

bool localFoldersOverlap(std::string_view a, std::string_view b) {
  return overlap(localPlaceOf(a), localPlaceOf(b));
}

RemoteFolder remoteFolderOf(const Account& account, std::string_view remoteFolder) {
  RemoteFolder folder{account.kind, connectionValues(account.kind, account.settings), {}};
  if (account.kind == ProviderKind::sftp) {
    appendPieces(folder.pieces, folder.storage["basePath"]);
    folder.storage.erase("basePath");
  } else if (account.kind == ProviderKind::webdav) {
    // The address's path is a folder of the server like any other; an
    // address with a query is left whole.
    std::string& address = folder.storage["baseUrl"];
    const auto authority = address.find("://");
    const auto path = authority == std::string::npos ? std::string::npos : address.find('/', authority + 3);
    if (path != std::string::npos && address.find('?') == std::string::npos) {
      try {
        // Decoded, as the remote folder's pieces are.
        for (auto& piece : providers::webdav::decodedSegments(std::string_view(address).substr(path)))
          folder.pieces.push_back(std::move(piece));
        address.erase(path);
      } catch (const FormatError&) {
        // An address that is no URL stays whole.
      }
    }
  }
  appendPieces(folder.pieces, normalRemoteFolder(remoteFolder));
  return folder;
}

bool remoteFoldersOverlap(const RemoteFolder& a, const RemoteFolder& b) {
  if (a.kind != b.kind || a.storage != b.storage) return false;
  return startsWith(a.pieces, b.pieces) || startsWith(b.pieces, a.pieces);
}

bool sameFolders(const Pairing& before, const Pairing& after) {
  return before.accountId == after.accountId &&
         normalRemoteFolder(before.remotePrefix) == normalRemoteFolder(after.remotePrefix) &&
         sameLocalFolder(before.localPath, after.localPath);
}

namespace {

// The folders of pairings, each read from the disk once however many
// others it is held against.
class PairingPlaces {
 public:
  PairingPlaces(const std::vector<Pairing>& pairings, const std::vector<Account>& accounts) {
    local_.reserve(pairings.size());
    remote_.reserve(pairings.size());
    for (const auto& p : pairings) {
      local_.push_back(localPlaceOf(p.localPath));
      const auto account =
          std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return a.id == p.accountId; });
      remote_.push_back(account == accounts.end() ? std::nullopt
                                                  : std::optional(remoteFolderOf(*account, p.remotePrefix)));
    }
  }
  bool overlapping(std::size_t a, std::size_t b) const {
    return overlap(local_[a], local_[b]) ||
           (remote_[a] && remote_[b] && remoteFoldersOverlap(*remote_[a], *remote_[b]));
  }

 private:
  std::vector<LocalPlace> local_;
  std::vector<std::optional<RemoteFolder>> remote_;
};

}  // namespace

std::optional<Pairing> overlappingPairing(const Pairing& pairing, const std::vector<Pairing>& others,
                                          const std::vector<Account>& accounts) {
  std::vector<Pairing> all{pairing};
  for (const auto& other : others)
    if (other.id != pairing.id) all.push_back(other);
  const PairingPlaces places(all, accounts);
  for (std::size_t i = 1; i < all.size(); ++i)
    if (places.overlapping(0, i)) return all[i];
  return std::nullopt;
}

std::optional<std::pair<std::size_t, std::size_t>> firstOverlap(const std::vector<Pairing>& pairings,
                                                                const std::vector<Account>& accounts) {
  const PairingPlaces places(pairings, accounts);
  for (std::size_t later = 1; later < pairings.size(); ++later)
    for (std::size_t earlier = 0; earlier < later; ++earlier)
      if (places.overlapping(earlier, later)) return std::pair(later, earlier);
  return std::nullopt;
}

std::string pairingOverlapText(std::string_view otherName) {
  return "This pairing overlaps the pairing \"" + std::string(otherName) +
         "\": two pairings cannot share a folder or lie one inside the other.";
}

}  // namespace tw::data
