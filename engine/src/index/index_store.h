#pragma once
// The per-pairing record of what was last in step on both sides.
//
// Threading: one store object is used by one thread at a time; callers that
// share it between transfer threads serialise their calls.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/src/model/sync_types.h"

namespace tw::engine {

// Which folder a pairing's local root was when its plan last went ahead: a
// different one (a drive not mounted, the folder replaced or swapped for a
// link) makes the recorded files look deleted there.
struct LocalRootIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const LocalRootIdentity&) const = default;
};

// A deletion the user approved when the delete guard held its plan, kept
// while it has not happened (it failed, or the run stopped first).
struct ApprovedDeletion {
  std::string relPath;
  OpKind kind = OpKind::deleteRemote;
  auto operator<=>(const ApprovedDeletion&) const = default;
};

class IndexStore {
 public:
  virtual ~IndexStore() = default;

  // Every entry of the pairing, keyed by relative path.
  virtual PathMap<IndexEntry> loadAll(const std::string& pairingId) = 0;
  // The same entries one at a time (in path order here; the SQLite store in
  // byte order), so a run need not hold them all as entries at once.
  virtual void visitAll(const std::string& pairingId, const std::function<void(IndexEntry&&)>& onEntry) {
    for (auto& [path, entry] : loadAll(pairingId)) onEntry(std::move(entry));
  }
  // Inserts the entry or replaces every value of the entry with its path.
  virtual void upsert(const std::string& pairingId, const IndexEntry& entry) = 0;
  // Upserts every entry, all or none where the store can (one transaction).
  virtual void upsertAll(const std::string& pairingId, const std::vector<IndexEntry>& entries) {
    for (const auto& entry : entries) upsert(pairingId, entry);
  }
  // Deletes the entry if it exists.
  virtual void remove(const std::string& pairingId, const std::string& relPath) = 0;
  // Deletes every entry of the pairing, its recorded local root, its
  // recorded place, its approved deletions and its left-out paths.
  virtual void removeAllForPairing(const std::string& pairingId) = 0;
  // Whether the pairing's entries were written for the remote `place`: it is
  // the place recorded with them, or they were kept from before places were
  // recorded (adopted by the place that reads them first). Entries recorded
  // for another place are not, nor are entries without any record: those
  // were written after removeAllForPairing, by a run or a resolution still
  // under way, for storage the pairing may no longer reach.
  virtual bool rowsBelongTo(const std::string& pairingId, const std::string& place) = 0;
  // Makes the pairing's index that of `place`, before a run writes to it:
  // entries that do not belong to `place` go, with the recorded local root,
  // and `place` is recorded. One step: no entry of another place survives
  // beside the new record.
  virtual void claimFor(const std::string& pairingId, const std::string& place) = 0;
  // The pairing's recorded local root, or none before its first applied run.
  virtual std::optional<LocalRootIdentity> localRoot(const std::string& pairingId) = 0;
  // Records (or replaces) the pairing's local root.
  virtual void recordLocalRoot(const std::string& pairingId, const LocalRootIdentity& root) = 0;
  // The pairing's approved deletions that have not happened yet, in no
  // particular order; removeAllForPairing forgets them too.
  virtual std::vector<ApprovedDeletion> approvedDeletions(const std::string& pairingId) = 0;
  // Replaces the pairing's approved deletions with `deletions` as a whole.
  virtual void replaceApprovedDeletions(const std::string& pairingId,
                                        const std::vector<ApprovedDeletion>& deletions) = 0;
  // What the pairing's runs left on the server (RemoteProvider::leftovers)
  // and no run has removed yet; removeAllForPairing and a claim for another
  // place forget them, since they name files of the old place.
  virtual std::vector<std::string> leftovers(const std::string& pairingId) {
    (void)pairingId;
    return {};
  }
  // Records `names` beside what is recorded and forgets `gone`, in one step.
  virtual void updateLeftovers(const std::string& pairingId, const std::vector<std::string>& names,
                               const std::vector<std::string>& gone) {
    (void)pairingId, (void)names, (void)gone;
  }
  // The rows of downloads about to take their place: noted before their
  // files are renamed into place, so that a run killed between the rename
  // and the row still tells the next run which version each file is (see
  // SyncEngine). Replaces what was noted at the same paths.
  virtual void notePlacings(const std::string& pairingId, const std::vector<IndexEntry>& rows) {
    (void)pairingId, (void)rows;
  }
  // What notePlacings noted since the last clearPlacings.
  virtual std::vector<IndexEntry> placings(const std::string& pairingId) {
    (void)pairingId;
    return {};
  }
  virtual void clearPlacings(const std::string& pairingId) { (void)pairingId; }
  // The local side of an upload whose last byte is about to go out (its
  // path, size, time and MD5): noted before the server can take it whole,
  // so that a run killed between the server's taking it and its row still
  // tells the next run which server version is this device's own, after
  // the user saved over it or deleted it (see SyncEngine). Unlike the other
  // calls it may come from any thread beside them.
  virtual void noteSending(const std::string& pairingId, const IndexEntry& row) { (void)pairingId, (void)row; }
  // What noteSending noted since the last clearSendings, the last note of
  // each path.
  virtual std::vector<IndexEntry> sendings(const std::string& pairingId) {
    (void)pairingId;
    return {};
  }
  virtual void clearSendings(const std::string& pairingId) { (void)pairingId; }
  // The paths whose entries the pairing's runs left out (a filter rule or a
  // local link kept them out of the comparison), as recorded by
  // updateLeftOutPaths, in no particular order. A path back in a later run
  // has been out of sight: what one side lacks may have gone while it was
  // out. removeAllForPairing and claimFor for another place forget them.
  virtual std::vector<std::string> leftOutPaths(const std::string& pairingId) = 0;
  // Adds `added` to the pairing's left-out paths and forgets `dropped`, in
  // one step.
  virtual void updateLeftOutPaths(const std::string& pairingId, const std::vector<std::string>& added,
                                  const std::vector<std::string>& dropped) = 0;
  // Releases the store; no operation follows.
  virtual void close() = 0;
};

}  // namespace tw::engine
