#pragma once
// The value types that flow through one sync cycle of one pairing.
// Every relative path is "/"-separated below the pairing root; paths compare
// as exact strings and order by UTF-16 code units (Utf16Less).

#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/enum_names.h"
#include "core/text.h"
#include "engine/src/model/filter_rule.h"

namespace tw::engine {

// Maps keyed by relative path, iterated in UTF-16 order.
template <class T>
using PathMap = std::map<std::string, T, Utf16Less>;

enum class SyncDirection { push, pull, twoWay };

inline constexpr EnumNames<SyncDirection, 3> kSyncDirectionNames{
    "SyncDirection",
    {{{SyncDirection::push, "push"}, {SyncDirection::pull, "pull"}, {SyncDirection::twoWay, "twoWay"}}}};

// The engine's whole input about one pairing.
struct PairingConfig {
  std::string pairingId;
  std::string localRoot;
  SyncDirection direction = SyncDirection::push;
  std::vector<FilterRule> filters;
  std::string deviceName;
  // Which remote folder this run reaches, as the application names it (any
  // text; the same text for the same folder). Index rows recorded for
  // another place are not read (see IndexStore::rowsBelongTo).
  std::string remotePlace{};
  bool operator==(const PairingConfig&) const = default;
};

// One local file as the scanner found it.
struct LocalEntry {
  std::string relPath;
  int64_t size = 0;
  int64_t mtime = 0;  // microseconds since the epoch
  bool operator==(const LocalEntry&) const = default;
};

// One remote file as listed, or as a finished upload reports it.
struct RemoteEntry {
  std::string relPath;
  int64_t size = 0;
  std::optional<int64_t> modifiedMs;
  std::optional<std::string> hash;  // lowercase hex MD5, only where the provider can state it
  std::string ref;                  // opaque revision reference; compared for equality only
  // Listed only: another device's write of this path is half done (or was
  // cut there), so the server's version is unknown; the other fields are
  // empty. The run leaves the path alone until a later listing settles it.
  bool unsettled = false;
  bool operator==(const RemoteEntry&) const = default;
};

// The state of a file when it was last known to be in step on both sides.
struct IndexEntry {
  std::string relPath;
  int64_t localSize = 0;
  int64_t localMtime = 0;  // microseconds
  std::optional<std::string> contentHash;
  std::optional<std::string> remoteRef;
  int64_t lastSyncedAtMs = 0;
  bool operator==(const IndexEntry&) const = default;
};

enum class OpKind { upload, download, deleteRemote, deleteLocal, conflict };

inline constexpr EnumNames<OpKind, 5> kOpKindNames{"OpKind",
                                                   {{{OpKind::upload, "upload"},
                                                     {OpKind::download, "download"},
                                                     {OpKind::deleteRemote, "deleteRemote"},
                                                     {OpKind::deleteLocal, "deleteLocal"},
                                                     {OpKind::conflict, "conflict"}}}};

inline bool isDeletion(OpKind kind) { return kind == OpKind::deleteRemote || kind == OpKind::deleteLocal; }

struct SyncOp {
  OpKind kind = OpKind::upload;
  std::string relPath;
  int64_t bytes = 0;
  std::optional<std::string> conflictRelPath;  // conflicts only
  bool operator==(const SyncOp&) const = default;
};

// The ordered operations of one run: transfers first, then deletions. The
// executor runs a deletion whose name differs from a transfer's only in
// case before the transfers.
struct SyncPlan {
  std::vector<SyncOp> ops;
  int64_t destinationCount = 0;
  std::optional<bool> deleteGuard;  // a verdict fixed by the differ, when set
  // Of the conflicts of a local file beside a remote folder, by path:
  // another device's copy of that path on the server that may hold this
  // very file (its upload, which the server took before this device could
  // record it, kept there as a copy). Where it does, the file takes that
  // copy's name and no copy of its own is made; otherwise the copy comes
  // down as well. Beside the operations rather than in each: few plans have
  // one, and a first push of 100,000 files carried 4 MiB of room for it.
  std::map<std::string, std::string> existingCopies = {};
  const std::string* existingCopyOf(const std::string& relPath) const {
    const auto it = existingCopies.find(relPath);
    return it == existingCopies.end() ? nullptr : &it->second;
  }

  int64_t deleteCount() const;
  int64_t transferCount() const;
  int64_t conflictCount() const;
  int64_t totalBytes() const;
  // The fixed verdict when set; otherwise at least 10 deletions that are
  // more than a quarter of the destination.
  bool tripsDeleteGuard() const;

  bool operator==(const SyncPlan&) const = default;
};

enum class ChecksumKind { none, md5 };

struct ProviderCapabilities {
  bool comparableHashes = false;  // the only flag the engine consults
  ChecksumKind checksumKind = ChecksumKind::none;
  bool storesFolders = false;  // the storage has real folders; nothing reads it
  bool operator==(const ProviderCapabilities&) const = default;
};

// A handle a provider may return for a run's operations. While it lives, an
// upload may answer its entry with an empty ref when the storage did not tell
// the stored revision; the batch then learns the revisions of several such
// uploads with one request, once they are done.
class ProviderBatch {
 public:
  virtual ~ProviderBatch() = default;
  // The revisions of uploads that answered an empty ref, in the order of
  // relPaths (any folders). None for a file whose revision it could not
  // learn, or that changed since its upload (another writer's revision must
  // not pass for ours). Throws when the storage could not be asked. May be
  // called from several transfer threads at once.
  virtual std::vector<std::optional<std::string>> revisionsOf(const std::vector<std::string>& relPaths,
                                                              std::stop_token stop) = 0;

  // What the batch learned of one upload: its revision, or that the server
  // holds it at another length than was sent (storedOtherwise; `ref` then
  // names that stored version where the listing told it), or that the
  // server holds a version that nothing names as this upload's
  // (otherVersion: another writer's, or this upload stored otherwise where
  // no answer says which; `ref` and `size` then describe that version, which
  // is no revision of the upload).
  struct Learned {
    std::optional<std::string> ref;
    bool storedOtherwise = false;
    bool otherVersion = false;
    int64_t size = -1;
    bool operator==(const Learned&) const = default;
  };
  // The same as revisionsOf, and tells an upload the server stored short or
  // long, which then counts as failed. The default knows only revisionsOf's
  // answer; a batch that compares the listed length with the bytes sent
  // overrides it. Same threading and errors as revisionsOf.
  virtual std::vector<Learned> learn(const std::vector<std::string>& relPaths, std::stop_token stop) {
    std::vector<Learned> learned;
    for (auto& ref : revisionsOf(relPaths, std::move(stop))) learned.push_back(Learned{std::move(ref)});
    return learned;
  }
};

}  // namespace tw::engine
