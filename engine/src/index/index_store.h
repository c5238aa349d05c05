#pragma once
// The per-pairing record of what was last in step on both sides.
//
// Threading: one store object is used by one thread at a time; callers that
// share it between transfer threads serialise their calls.

#include <functional>
#include <string>

#include "engine/src/model/sync_types.h"

namespace tw::engine {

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
  // Deletes the entry if it exists.
  virtual void remove(const std::string& pairingId, const std::string& relPath) = 0;
  virtual void removeAllForPairing(const std::string& pairingId) = 0;
  // Releases the store; no operation follows.
  virtual void close() = 0;
};

}  // namespace tw::engine
