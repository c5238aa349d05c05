#pragma once
// What the three storage providers share: the remote layout marker, the
// normalisation of the remote folder, the known-folder set, the fallback
// revision reference and the transient-error classes every provider agrees on.

#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/model/sync_types.h"

namespace tw::providers {

// The folder directly in the remote root that holds the marker.
inline constexpr std::string_view kLayoutFolder = ".tarnwicker";
// The marker file, relative to the remote root.
inline constexpr std::string_view kLayoutMarkerPath = ".tarnwicker/format";
// The marker's whole content: layout version 1 and a line feed.
inline constexpr std::string_view kLayoutMarkerContent = "1\n";
inline constexpr int kLayoutVersion = 1;

// Trims the remote folder the user typed, splits it at "/", drops empty
// pieces and joins the rest with "/". "." and ".." pieces and inner white
// space stay as typed. The result never starts or ends with "/".
std::string normalizePrefix(std::string_view prefix);

// Refuses a prefix with a "." or ".." piece before any request is made: a
// server resolves such pieces, so the remote root would lie outside the
// base path ("../bob" under "/alice/" is "/bob/"), and a listing there
// would read as the pairing's. Throws ArgumentError naming "prefix".
void requirePlainPrefix(std::string_view prefix);

// The non-empty pieces of a "/"-separated path, in order.
std::vector<std::string> splitSegments(std::string_view path);

// True for a path inside the layout folder ('.tarnwicker/...'), which no
// listing yields. '.tarnwicker' itself and '.tarnwickerx' are not inside.
bool isLayoutPath(std::string_view relPath);

// The revision reference of a file whose storage gives no entity tag:
// "<size>:<time>", a missing value written as 0.
std::string fallbackRef(std::optional<int64_t> size, std::optional<int64_t> time);
// True when `ref` is fallbackRef's form for a file of `size`, whatever its
// time: the engine hands a listed entry on without its time.
bool isFallbackRef(std::string_view ref, int64_t size);

// The folders to make, top down, before a file at relPath can be stored:
// 'a/b/c.txt' gives "a", "a/b"; a file in the root gives none.
std::vector<std::string> parentFolders(std::string_view relPath);

// The capabilities of storages with real folders (WebDAV, SFTP) and of the
// S3-compatible object storage.
inline constexpr engine::ProviderCapabilities kFolderStoreCapabilities{false, engine::ChecksumKind::none, true};
inline constexpr engine::ProviderCapabilities kObjectStoreCapabilities{true, engine::ChecksumKind::md5, false};

// True for a socket error or a time-out (tw::SocketError, tw::TimeoutError):
// transient for every provider. Each provider adds its own classes.
bool isSocketOrTimeout(const std::exception_ptr& error);
// True for any network failure of a transport: socket, time-out or another
// request failure (tw::NetworkError and its kinds).
bool isNetworkFailure(const std::exception_ptr& error);
// HTTP statuses worth another attempt on any HTTP storage: 408, 429, 500-599.
bool isRetryableHttpStatus(int status);

// The folders a provider knows to exist. Transfers run on several threads, so
// the set is guarded; it only grows and lives as long as its provider.
class KnownFolders {
 public:
  bool contains(const std::string& relPath) const;
  void add(const std::string& relPath);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> folders_;
};

}  // namespace tw::providers
