#pragma once
// The sync index of all pairings in one SQLite file ("sync_index.db" beside
// the application database): the index rows keyed by pairing and path, and
// tables of each pairing's recorded local root and remote place, its approved
// deletions and the paths its runs left out; beside it, small files per
// pairing of the rows noted for downloads being placed and for uploads
// being sent.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sqlite.h"
#include "engine/src/index/index_store.h"

namespace tw::engine {

class SqliteIndexStore final : public IndexStore {
 public:
  struct Options {
    // Write-ahead log with synchronous=NORMAL, checkpoints every 10,000
    // pages and 1 KiB pages for a new file: an upsert then costs no flush to
    // disk, so recording a first sync of many files is not bound by the
    // disk's flush latency (measured in bench/engine_scan). A crash may lose
    // the last writes, which only makes the next run look at those files
    // again. Off gives SQLite's defaults (rollback journal, a flush per
    // statement), about 20 times slower.
    bool writeAheadLog = true;
  };

  // Opens (creating when missing) the file at `path`, sets a busy timeout of
  // 5000 ms and creates the tables when absent. The place table, made in a
  // file that already holds rows, marks their pairings for adoption (see
  // rowsBelongTo). SQLite's errors pass out as sql::SqliteError.
  explicit SqliteIndexStore(const std::string& path) : SqliteIndexStore(path, Options{}) {}
  SqliteIndexStore(const std::string& path, Options options);
  ~SqliteIndexStore() override;

  // Each operation is one statement in SQLite's automatic transaction
  // (removeAllForPairing and claimFor: theirs in one transaction); its
  // failure (a lock held longer than 5000 ms, a full disk) passes out
  // unchanged. After close() every operation throws StateError.
  PathMap<IndexEntry> loadAll(const std::string& pairingId) override;
  // Rows in byte order of their paths, read one by one.
  void visitAll(const std::string& pairingId, const std::function<void(IndexEntry&&)>& onEntry) override;
  void upsert(const std::string& pairingId, const IndexEntry& entry) override;
  void upsertAll(const std::string& pairingId, const std::vector<IndexEntry>& entries) override;
  void remove(const std::string& pairingId, const std::string& relPath) override;
  void removeAllForPairing(const std::string& pairingId) override;
  // Read and written once a run; prepared per call.
  std::optional<LocalRootIdentity> localRoot(const std::string& pairingId) override;
  void recordLocalRoot(const std::string& pairingId, const LocalRootIdentity& root) override;
  // Read once a run and written only when they change; replacing them is
  // one transaction.
  std::vector<ApprovedDeletion> approvedDeletions(const std::string& pairingId) override;
  void replaceApprovedDeletions(const std::string& pairingId, const std::vector<ApprovedDeletion>& deletions) override;
  void notePlacings(const std::string& pairingId, const std::vector<IndexEntry>& rows) override;
  std::vector<IndexEntry> placings(const std::string& pairingId) override;
  void clearPlacings(const std::string& pairingId) override;
  // Noted into one file per pairing, kept mapped until cleared: a note per
  // upload costs no system call.
  void noteSending(const std::string& pairingId, const IndexEntry& row) override;
  std::vector<IndexEntry> sendings(const std::string& pairingId) override;
  void clearSendings(const std::string& pairingId) override;
  std::vector<std::string> leftovers(const std::string& pairingId) override;
  void updateLeftovers(const std::string& pairingId, const std::vector<std::string>& names,
                       const std::vector<std::string>& gone) override;
  // Read once a run and written only when they change; an update is one
  // transaction.
  std::vector<std::string> leftOutPaths(const std::string& pairingId) override;
  void updateLeftOutPaths(const std::string& pairingId, const std::vector<std::string>& added,
                          const std::vector<std::string>& dropped) override;
  bool rowsBelongTo(const std::string& pairingId, const std::string& place) override;
  void claimFor(const std::string& pairingId, const std::string& place) override;
  // When the pairing's rows are recorded for `formerPlace`, records `place`
  // for them instead, keeping every row: the application names the same
  // remote folder anew. Rows of any other place, or of none, are left as
  // they are. True when the record changed.
  bool renamePlace(const std::string& pairingId, const std::string& formerPlace, const std::string& place);
  void close() override;

 private:
  sql::Database& db();
  std::string placingFile(const std::string& pairingId) const;
  std::string sendingFile(const std::string& pairingId) const;
  bool anyNotes(const char* kind) const;
  // The notes of one file: read (the last of each path) and removed.
  std::vector<IndexEntry> readNotes(const std::string& file);
  static void removeNotes(const std::string& file);
  void closeSendingFiles() noexcept;
  bool inMemory() const { return path_.empty() || path_ == ":memory:"; }
  static void appendPlacing(std::string& out, const IndexEntry& entry);
  static std::vector<IndexEntry> parsePlacings(std::string_view text);

  std::string path_;
  std::mutex placingsMutex_;
  std::map<std::string, std::vector<IndexEntry>> memoryPlacings_;  // of an index in memory
  // A pairing's sending file, mapped while the store notes into it: a note
  // is a copy into pages the kernel holds, so it outlives a killed process
  // without a write of its own. Past `used` the file holds zeros.
  struct MappedNotes {
    int fd = -1;
    char* base = nullptr;
    std::size_t capacity = 0, used = 0;
  };
  static MappedNotes mapNotes(const std::string& file);
  static void growNotes(MappedNotes& notes, std::size_t needed, const std::string& file);
  static void unmapNotes(MappedNotes& notes) noexcept;
  std::mutex sendingsMutex_;
  std::map<std::string, MappedNotes> sendingFiles_;               // by pairing
  std::map<std::string, std::vector<IndexEntry>> memorySendings_;  // of an index in memory

  std::optional<sql::Database> db_;
  // Prepared once and reused: preparing per call would cost more than the
  // write itself.
  std::optional<sql::Statement> selectAll_, upsert_, remove_, removeAll_;
};

}  // namespace tw::engine
