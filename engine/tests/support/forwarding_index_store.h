/*
 * Passes each call of the index store interface unchanged to a SQLite store it owns. It adds no
 * state, locking or error handling, so results and exceptions are those of the inner store. A
 * derived class overrides the calls it cares about and reaches the real behaviour through the base
 * class method of the same name.
 */
#pragma once
// The real SQLite store behind every call, for a test or a benchmark that
// needs to see or change a few of them (count the writes, end the process
// at one): derive and override those.

#include <string>
#include <vector>

#include "engine/src/index/sqlite_index_store.h"

namespace tw::engine::testing {

// Calls go one way: the inner store does not know this object, so what it does internally never
// comes back through an override.
class ForwardingIndexStore : public IndexStore {
 public:
  // The path goes straight to the SQLite store, which lives exactly as long as this object.
  explicit ForwardingIndexStore(const std::string& path) : store_(path) {}
  PathMap<IndexEntry> loadAll(const std::string& pairingId) override { return store_.loadAll(pairingId); }
  // Rows go from the inner store to onEntry directly; an override that wants to see them must wrap
  // the callback.
  void visitAll(const std::string& pairingId, const std::function<void(IndexEntry&&)>& onEntry) override {
    store_.visitAll(pairingId, onEntry);
  }
  void upsert(const std::string& pairingId, const IndexEntry& entry) override { store_.upsert(pairingId, entry); }
  // Goes to the inner upsertAll and not through upsert() above, so an override that counts writes
  // needs both: three rows written here call upsert() of this class not once.
  void upsertAll(const std::string& pairingId, const std::vector<IndexEntry>& entries) override {
    store_.upsertAll(pairingId, entries);
  }
  void remove(const std::string& pairingId, const std::string& relPath) override { store_.remove(pairingId, relPath); }
  // Does not pass through remove(), so an override of that one misses rows dropped here.
  void removeAllForPairing(const std::string& pairingId) override { store_.removeAllForPairing(pairingId); }
  bool rowsBelongTo(const std::string& pairingId, const std::string& place) override {
    return store_.rowsBelongTo(pairingId, place);
  }
  void claimFor(const std::string& pairingId, const std::string& place) override { store_.claimFor(pairingId, place); }
  std::optional<LocalRootIdentity> localRoot(const std::string& pairingId) override {
    return store_.localRoot(pairingId);
  }
  void recordLocalRoot(const std::string& pairingId, const LocalRootIdentity& root) override {
    store_.recordLocalRoot(pairingId, root);
  }
  std::vector<ApprovedDeletion> approvedDeletions(const std::string& pairingId) override {
    return store_.approvedDeletions(pairingId);
  }
  void replaceApprovedDeletions(const std::string& pairingId, const std::vector<ApprovedDeletion>& deletions) override {
    store_.replaceApprovedDeletions(pairingId, deletions);
  }
  std::vector<std::string> leftovers(const std::string& pairingId) override { return store_.leftovers(pairingId); }
  void updateLeftovers(const std::string& pairingId, const std::vector<std::string>& names,
                       const std::vector<std::string>& gone) override {
    store_.updateLeftovers(pairingId, names, gone);
  }
  void notePlacings(const std::string& pairingId, const std::vector<IndexEntry>& rows) override {
    store_.notePlacings(pairingId, rows);
  }
  std::vector<IndexEntry> placings(const std::string& pairingId) override { return store_.placings(pairingId); }
  void clearPlacings(const std::string& pairingId) override { store_.clearPlacings(pairingId); }
  void noteSending(const std::string& pairingId, const IndexEntry& row) override { store_.noteSending(pairingId, row); }
  std::vector<IndexEntry> sendings(const std::string& pairingId) override { return store_.sendings(pairingId); }
  void clearSendings(const std::string& pairingId) override { store_.clearSendings(pairingId); }
  std::vector<std::string> leftOutPaths(const std::string& pairingId) override {
    return store_.leftOutPaths(pairingId);
  }
  void updateLeftOutPaths(const std::string& pairingId, const std::vector<std::string>& added,
                          const std::vector<std::string>& dropped) override {
    store_.updateLeftOutPaths(pairingId, added, dropped);
  }
  void close() override { store_.close(); }

 private:
  // Private, so a derived class gets at the store only through the methods above.
  SqliteIndexStore store_;
};

}  // namespace tw::engine::testing
