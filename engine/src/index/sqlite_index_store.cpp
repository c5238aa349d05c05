#include "engine/src/index/sqlite_index_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "core/digest.h"
#include "core/errors.h"

namespace tw::engine {
namespace {

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS sync_index (\n"
    "  pairing_id TEXT NOT NULL,\n"
    "  rel_path TEXT NOT NULL,\n"
    "  local_size INTEGER NOT NULL,\n"
    "  local_mtime_ms INTEGER NOT NULL, -- stores microseconds for migration compatibility\n"
    "  content_hash TEXT,\n"
    "  remote_ref TEXT,\n"
    "  last_synced_at_ms INTEGER NOT NULL,\n"
    "  PRIMARY KEY (pairing_id, rel_path)\n"
    ")";

constexpr const char* kSelectAll =
    "SELECT rel_path, local_size, local_mtime_ms, content_hash, remote_ref, last_synced_at_ms FROM sync_index "
    "WHERE pairing_id = ? ORDER BY rel_path";

constexpr const char* kUpsert =
    "INSERT INTO sync_index (pairing_id, rel_path, local_size, local_mtime_ms, content_hash, remote_ref, "
    "last_synced_at_ms) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(pairing_id, rel_path) DO UPDATE SET "
    "local_size=excluded.local_size, local_mtime_ms=excluded.local_mtime_ms, content_hash=excluded.content_hash, "
    "remote_ref=excluded.remote_ref, last_synced_at_ms=excluded.last_synced_at_ms";

constexpr const char* kRemove = "DELETE FROM sync_index WHERE pairing_id = ? AND rel_path = ?";
constexpr const char* kRemoveAll = "DELETE FROM sync_index WHERE pairing_id = ?";

// The local root each pairing's last applied plan was made against, in a
// table of its own so the index rows keep their format.
constexpr const char* kCreateRootTable =
    "CREATE TABLE IF NOT EXISTS local_root (\n"
    "  pairing_id TEXT NOT NULL PRIMARY KEY,\n"
    "  device INTEGER NOT NULL,\n"
    "  inode INTEGER NOT NULL\n"
    ")";
constexpr const char* kSelectRoot = "SELECT device, inode FROM local_root WHERE pairing_id = ?";
constexpr const char* kUpsertRoot =
    "INSERT INTO local_root (pairing_id, device, inode) VALUES (?, ?, ?) ON CONFLICT(pairing_id) DO UPDATE SET "
    "device=excluded.device, inode=excluded.inode";
constexpr const char* kRemoveRoot = "DELETE FROM local_root WHERE pairing_id = ?";

// The deletions the user approved for each pairing that have not happened
// yet, in a table of their own; a file made before it existed gains it empty.
constexpr const char* kCreateApprovalTable =
    "CREATE TABLE IF NOT EXISTS approved_deletion (\n"
    "  pairing_id TEXT NOT NULL,\n"
    "  rel_path TEXT NOT NULL,\n"
    "  kind TEXT NOT NULL,\n"
    "  PRIMARY KEY (pairing_id, rel_path)\n"
    ")";
constexpr const char* kSelectApprovals = "SELECT rel_path, kind FROM approved_deletion WHERE pairing_id = ?";
constexpr const char* kInsertApproval =
    "INSERT INTO approved_deletion (pairing_id, rel_path, kind) VALUES (?, ?, ?) ON CONFLICT(pairing_id, rel_path) "
    "DO UPDATE SET kind=excluded.kind";
constexpr const char* kRemoveApprovals = "DELETE FROM approved_deletion WHERE pairing_id = ?";

// The paths whose rows each pairing's runs left out by a rule, also in a
// table of their own; a file made before it existed gains it empty, which
// reads as "nothing left out".
constexpr const char* kCreateLeftOutTable =
    "CREATE TABLE IF NOT EXISTS left_out_path (\n"
    "  pairing_id TEXT NOT NULL,\n"
    "  rel_path TEXT NOT NULL,\n"
    "  PRIMARY KEY (pairing_id, rel_path)\n"
    ")";
constexpr const char* kSelectLeftOut = "SELECT rel_path FROM left_out_path WHERE pairing_id = ?";
constexpr const char* kInsertLeftOut =
    "INSERT INTO left_out_path (pairing_id, rel_path) VALUES (?, ?) ON CONFLICT(pairing_id, rel_path) DO NOTHING";
constexpr const char* kRemoveLeftOut = "DELETE FROM left_out_path WHERE pairing_id = ? AND rel_path = ?";
constexpr const char* kRemoveAllLeftOut = "DELETE FROM left_out_path WHERE pairing_id = ?";

// What each pairing's runs left on the server to be removed by its next
// run, in a table of its own; a file made before it existed gains it empty.
constexpr const char* kCreateLeftoverTable =
    "CREATE TABLE IF NOT EXISTS leftover (\n"
    "  pairing_id TEXT NOT NULL,\n"
    "  name TEXT NOT NULL,\n"
    "  PRIMARY KEY (pairing_id, name)\n"
    ")";
constexpr const char* kSelectLeftovers = "SELECT name FROM leftover WHERE pairing_id = ?";
constexpr const char* kInsertLeftover = "INSERT OR IGNORE INTO leftover (pairing_id, name) VALUES (?, ?)";
constexpr const char* kRemoveLeftover = "DELETE FROM leftover WHERE pairing_id = ? AND name = ?";
constexpr const char* kRemoveLeftovers = "DELETE FROM leftover WHERE pairing_id = ?";

// The remote place each pairing's rows were written for, also in a table of
// its own. A NULL place marks rows kept from before places were recorded:
// the first run to read them adopts them for its place.
constexpr const char* kPlaceTable = "remote_place";
constexpr const char* kCreatePlaceTable =
    "CREATE TABLE IF NOT EXISTS remote_place (\n"
    "  pairing_id TEXT NOT NULL PRIMARY KEY,\n"
    "  place TEXT\n"
    ")";
constexpr const char* kAdoptOldRows =
    "INSERT INTO remote_place (pairing_id, place) SELECT pairing_id, NULL FROM sync_index "
    "UNION SELECT pairing_id, NULL FROM local_root";
constexpr const char* kSelectPlace = "SELECT place FROM remote_place WHERE pairing_id = ?";
constexpr const char* kUpsertPlace =
    "INSERT INTO remote_place (pairing_id, place) VALUES (?, ?) ON CONFLICT(pairing_id) DO UPDATE SET "
    "place=excluded.place";
constexpr const char* kRemovePlace = "DELETE FROM remote_place WHERE pairing_id = ?";

bool hasTable(sql::Database& db, const char* name) {
  auto stmt = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  stmt.bindAll(name);
  return stmt.step();
}

// BEGIN IMMEDIATE: a transaction that reads before it writes takes the
// write lock first (waiting the busy time-out for it), so a writer on
// another connection cannot slip in between and fail the write.
template <class F>
void writeTransaction(sql::Database& db, F&& fn) {
  db.exec("BEGIN IMMEDIATE");
  try {
    fn();
    db.exec("COMMIT");
  } catch (...) {
    if (db.inTransaction()) {
      try {
        db.exec("ROLLBACK");
      } catch (...) {
        // The first failure is the one to report.
      }
    }
    throw;
  }
}

// The place table, made once per file. Rows already in the file were
// written before places were recorded; each pairing of them is marked to
// be adopted, so an existing data folder keeps its index.
void createPlaceTable(sql::Database& db) {
  if (hasTable(db, kPlaceTable)) return;
  writeTransaction(db, [&] {
    if (hasTable(db, kPlaceTable)) return;  // another connection made it meanwhile
    db.exec(kCreatePlaceTable);
    db.exec(kAdoptOldRows);
  });
}

// Recorded place of a pairing: none without a record, a NULL place (rows
// from before places) as an empty inner value.
std::optional<std::optional<std::string>> recordedPlace(sql::Database& db, const std::string& pairingId) {
  auto stmt = db.prepare(kSelectPlace);
  stmt.bindAll(pairingId);
  if (!stmt.step()) return std::nullopt;
  return stmt.row().optText(0);
}

// The texts a pairing holds in a table of pairing ids and texts.
std::vector<std::string> texts(sql::Database& db, const char* select, const std::string& pairingId) {
  auto stmt = db.prepare(select);
  stmt.bindAll(pairingId);
  std::vector<std::string> out;
  while (stmt.step()) out.push_back(stmt.row().text(0));
  return out;
}

// Adds `added` to such a table and forgets `dropped`, in one transaction.
void updateTexts(sql::Database& db, const char* insert, const char* remove, const std::string& pairingId,
                 const std::vector<std::string>& added, const std::vector<std::string>& dropped) {
  if (added.empty() && dropped.empty()) return;
  db.transaction([&] {
    auto insertOne = db.prepare(insert);
    for (const auto& text : added) insertOne.bindAll(pairingId, text).run();
    auto removeOne = db.prepare(remove);
    for (const auto& text : dropped) removeOne.bindAll(pairingId, text).run();
  });
}

// A noted row: "R" and its seven fields, each "<length>:<bytes>" (a
// missing text as "-"), then a newline. A record cut short by a crash in
// the middle of its write ends the reading.
void appendField(std::string& out, std::string_view text) {
  out += std::to_string(text.size());
  out += ':';
  out += text;
}

void appendOptional(std::string& out, const std::optional<std::string>& text) {
  if (text)
    appendField(out, *text);
  else
    out += '-';
}

bool readField(std::string_view& in, std::optional<std::string>& out) {
  if (in.starts_with('-')) {
    in.remove_prefix(1);
    out.reset();
    return true;
  }
  const auto colon = in.find(':');
  std::size_t length = 0;
  if (colon == std::string_view::npos ||
      std::from_chars(in.data(), in.data() + colon, length).ptr != in.data() + colon ||
      in.size() - colon - 1 < length)
    return false;
  out = std::string(in.substr(colon + 1, length));
  in.remove_prefix(colon + 1 + length);
  return true;
}

bool readNumber(std::string_view& in, int64_t& out) {
  std::optional<std::string> text;
  if (!readField(in, text) || !text) return false;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), out);
  return ec == std::errc() && end == text->data() + text->size();
}

}  // namespace

void SqliteIndexStore::appendPlacing(std::string& out, const IndexEntry& e) {
  out += 'R';
  appendField(out, e.relPath);
  appendField(out, std::to_string(e.localSize));
  appendField(out, std::to_string(e.localMtime));
  appendOptional(out, e.contentHash);
  appendOptional(out, e.remoteRef);
  appendField(out, std::to_string(e.lastSyncedAtMs));
  out += '\n';
}

std::vector<IndexEntry> SqliteIndexStore::parsePlacings(std::string_view in) {
  std::vector<IndexEntry> out;
  while (in.starts_with('R')) {
    in.remove_prefix(1);
    IndexEntry e;
    std::optional<std::string> path;
    if (!readField(in, path) || !path || !readNumber(in, e.localSize) || !readNumber(in, e.localMtime) ||
        !readField(in, e.contentHash) || !readField(in, e.remoteRef) || !readNumber(in, e.lastSyncedAtMs) ||
        !in.starts_with('\n'))
      break;
    in.remove_prefix(1);
    e.relPath = std::move(*path);
    out.push_back(std::move(e));
  }
  return out;
}

SqliteIndexStore::SqliteIndexStore(const std::string& path, Options options) : path_(path) {
  db_.emplace(sql::Database::open(path));
  db_->exec("PRAGMA busy_timeout = 5000");
  // Every upsert is a commit of its own and writes its changed pages to the
  // log; small pages keep that write small. Only a new, empty file takes it.
  if (options.writeAheadLog) {
    db_->exec("PRAGMA page_size = 1024");
    // Into the log before the table is made, with the lighter flushing
    // already set for the change of mode: a new file then costs five flushes
    // to disk where the rollback journal took eight (four for the table, four
    // for the change of mode), and its first close two instead of four.
    db_->exec("PRAGMA synchronous = NORMAL");
    // journal_mode answers a row; exec discards it.
    db_->exec("PRAGMA journal_mode = WAL");
    // A checkpoint flushes to disk; every 10,000 pages (10 MiB of log)
    // rather than SQLite's 1,000 keeps a first sync from waiting on them.
    db_->exec("PRAGMA wal_autocheckpoint = 10000");
  }
  db_->exec(kCreateTable);
  db_->exec(kCreateRootTable);
  db_->exec(kCreateApprovalTable);
  db_->exec(kCreateLeftOutTable);
  db_->exec(kCreateLeftoverTable);
  createPlaceTable(*db_);
  selectAll_.emplace(db_->prepare(kSelectAll));
  upsert_.emplace(db_->prepare(kUpsert));
  remove_.emplace(db_->prepare(kRemove));
  removeAll_.emplace(db_->prepare(kRemoveAll));
}

SqliteIndexStore::~SqliteIndexStore() {
  close();
}

sql::Database& SqliteIndexStore::db() {
  if (!db_) throw StateError("The sync index is closed");
  return *db_;
}

PathMap<IndexEntry> SqliteIndexStore::loadAll(const std::string& pairingId) {
  PathMap<IndexEntry> out;
  visitAll(pairingId, [&](IndexEntry&& e) {
    std::string key = e.relPath;
    // Rows come in byte order (the primary key's index), which is the map's
    // order for all but supplementary characters: appending at the end then
    // costs no search; a row out of that order is placed by a normal search.
    out.insert_or_assign(out.end(), std::move(key), std::move(e));
  });
  return out;
}

void SqliteIndexStore::visitAll(const std::string& pairingId, const std::function<void(IndexEntry&&)>& onEntry) {
  db();
  auto& stmt = *selectAll_;
  stmt.bindAll(pairingId);
  // A row of the wrong type (or the visitor) throws mid-way; reset so no read stays open.
  struct Reset {
    sql::Statement& s;
    ~Reset() { s.reset(); }
  } reset{stmt};
  while (stmt.step()) {
    auto row = stmt.row();
    onEntry(IndexEntry{row.text(0), row.int64(1), row.int64(2), row.optText(3), row.optText(4), row.int64(5)});
  }
}

void SqliteIndexStore::upsert(const std::string& pairingId, const IndexEntry& e) {
  db();
  upsert_->bindAll(pairingId, e.relPath, e.localSize, e.localMtime, e.contentHash, e.remoteRef, e.lastSyncedAtMs).run();
}

void SqliteIndexStore::upsertAll(const std::string& pairingId, const std::vector<IndexEntry>& entries) {
  db().transaction([&] {
    for (const auto& e : entries) upsert(pairingId, e);
  });
}

void SqliteIndexStore::remove(const std::string& pairingId, const std::string& relPath) {
  db();
  remove_->bindAll(pairingId, relPath).run();
}

void SqliteIndexStore::removeAllForPairing(const std::string& pairingId) {
  db();
  // Rows, root and place go together: the pairing starts afresh either way.
  // Rows a run still under way writes after this have no place, so no run
  // reads them.
  db_->transaction([&] {
    db_->prepare(kRemoveApprovals).bindAll(pairingId).run();
    db_->prepare(kRemoveAllLeftOut).bindAll(pairingId).run();
    db_->prepare(kRemoveLeftovers).bindAll(pairingId).run();
    removeAll_->bindAll(pairingId).run();
    db_->prepare(kRemoveRoot).bindAll(pairingId).run();
    db_->prepare(kRemovePlace).bindAll(pairingId).run();
  });
  clearPlacings(pairingId);
  clearSendings(pairingId);
}

bool SqliteIndexStore::rowsBelongTo(const std::string& pairingId, const std::string& place) {
  auto recorded = recordedPlace(db(), pairingId);
  return recorded && (!*recorded || **recorded == place);
}

void SqliteIndexStore::claimFor(const std::string& pairingId, const std::string& place) {
  // Every run after a pairing's first finds its place recorded: no write.
  if (auto recorded = recordedPlace(db(), pairingId); recorded && *recorded == place) return;
  writeTransaction(*db_, [&] {
    auto recorded = recordedPlace(*db_, pairingId);
    if (recorded && *recorded == place) return;
    if (!recorded || *recorded) {
      // What was approved for another place does not hold for this one.
      db_->prepare(kRemoveApprovals).bindAll(pairingId).run();
      db_->prepare(kRemoveAllLeftOut).bindAll(pairingId).run();
      // What was left on another place's server is no file of this one.
      db_->prepare(kRemoveLeftovers).bindAll(pairingId).run();
      removeAll_->bindAll(pairingId).run();
      db_->prepare(kRemoveRoot).bindAll(pairingId).run();
    }
    db_->prepare(kUpsertPlace).bindAll(pairingId, place).run();
  });
}

bool SqliteIndexStore::renamePlace(const std::string& pairingId, const std::string& formerPlace,
                                   const std::string& place) {
  if (formerPlace == place) return false;
  if (auto recorded = recordedPlace(db(), pairingId); !recorded || *recorded != formerPlace) return false;
  bool renamed = false;
  writeTransaction(*db_, [&] {
    auto recorded = recordedPlace(*db_, pairingId);
    if (!recorded || *recorded != formerPlace) return;
    db_->prepare(kUpsertPlace).bindAll(pairingId, place).run();
    renamed = true;
  });
  return renamed;
}

// SQLite's integers are signed; the identity's 64 bits pass through unchanged.
std::optional<LocalRootIdentity> SqliteIndexStore::localRoot(const std::string& pairingId) {
  auto stmt = db().prepare(kSelectRoot);
  stmt.bindAll(pairingId);
  if (!stmt.step()) return std::nullopt;
  auto row = stmt.row();
  return LocalRootIdentity{static_cast<uint64_t>(row.int64(0)), static_cast<uint64_t>(row.int64(1))};
}

void SqliteIndexStore::recordLocalRoot(const std::string& pairingId, const LocalRootIdentity& root) {
  db().prepare(kUpsertRoot)
      .bindAll(pairingId, static_cast<int64_t>(root.device), static_cast<int64_t>(root.inode))
      .run();
}

std::vector<ApprovedDeletion> SqliteIndexStore::approvedDeletions(const std::string& pairingId) {
  auto stmt = db().prepare(kSelectApprovals);
  stmt.bindAll(pairingId);
  std::vector<ApprovedDeletion> out;
  while (stmt.step()) {
    auto row = stmt.row();
    out.push_back(ApprovedDeletion{row.text(0), kOpKindNames.parse(row.text(1))});
  }
  return out;
}

void SqliteIndexStore::replaceApprovedDeletions(const std::string& pairingId,
                                                const std::vector<ApprovedDeletion>& deletions) {
  db().transaction([&] {
    db_->prepare(kRemoveApprovals).bindAll(pairingId).run();
    auto insert = db_->prepare(kInsertApproval);
    for (const auto& d : deletions) insert.bindAll(pairingId, d.relPath, kOpKindNames.name(d.kind)).run();
  });
}

std::vector<std::string> SqliteIndexStore::leftOutPaths(const std::string& pairingId) {
  return texts(db(), kSelectLeftOut, pairingId);
}

void SqliteIndexStore::updateLeftOutPaths(const std::string& pairingId, const std::vector<std::string>& added,
                                          const std::vector<std::string>& dropped) {
  updateTexts(db(), kInsertLeftOut, kRemoveLeftOut, pairingId, added, dropped);
}

// The noted rows of a pairing go to a file of their own beside the index,
// appended to once per batch of downloads and removed once their rows are
// in: a write of a few hundred bytes where a table's would take a
// transaction and a row per file (and as much again to clear them).
std::string SqliteIndexStore::placingFile(const std::string& pairingId) const {
  return path_ + ".placing-" + md5Hex(pairingId).substr(0, 16);
}

namespace {

void writeWhole(int fd, const std::string& record, const std::string& file) {
  std::size_t done = 0;
  while (done < record.size()) {
    const ssize_t n = ::write(fd, record.data() + done, record.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw FileSystemError("Cannot write file", file, errno);
    done += static_cast<std::size_t>(n);
  }
}

int openForAppending(const std::string& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw FileSystemError("Cannot write file", file, errno);
  return fd;
}

// The last note of a path holds.
std::vector<IndexEntry> lastOfEachPath(std::vector<IndexEntry> noted) {
  std::map<std::string, IndexEntry> last;
  for (auto& e : noted) last[e.relPath] = std::move(e);
  std::vector<IndexEntry> out;
  out.reserve(last.size());
  for (auto& [path, e] : last) out.push_back(std::move(e));
  return out;
}

}  // namespace

void SqliteIndexStore::notePlacings(const std::string& pairingId, const std::vector<IndexEntry>& rows) {
  if (rows.empty()) return;
  db();
  if (inMemory()) {
    std::lock_guard lock(placingsMutex_);
    auto& kept = memoryPlacings_[pairingId];
    kept.insert(kept.end(), rows.begin(), rows.end());
    return;
  }
  std::string record;
  for (const auto& e : rows) appendPlacing(record, e);
  const std::string file = placingFile(pairingId);
  const int fd = openForAppending(file);
  try {
    writeWhole(fd, record, file);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

std::vector<IndexEntry> SqliteIndexStore::readNotes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  return lastOfEachPath(parsePlacings(text));
}

void SqliteIndexStore::removeNotes(const std::string& file) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) throw FileSystemError("Cannot remove file", file, errno);
}

// Whether any pairing's notes of this kind lie beside the index. Every run
// asks at its start, and there almost never are any: the answer then costs
// no hash of the pairing's name, whose first digest would set up the crypto
// library (2 MiB at the peak of a run that needs no digest otherwise).
bool SqliteIndexStore::anyNotes(const char* kind) const {
  const std::filesystem::path index(path_);
  const std::string prefix = index.filename().string() + kind;
  DIR* dir = ::opendir(index.has_parent_path() ? index.parent_path().c_str() : ".");
  if (!dir) return true;  // cannot tell: look for the pairing's own
  bool found = false;
  while (const dirent* entry = ::readdir(dir))
    if (std::string_view(entry->d_name).starts_with(prefix)) {
      found = true;
      break;
    }
  ::closedir(dir);
  return found;
}

std::vector<IndexEntry> SqliteIndexStore::placings(const std::string& pairingId) {
  db();
  if (inMemory()) {
    std::lock_guard lock(placingsMutex_);
    auto it = memoryPlacings_.find(pairingId);
    return it == memoryPlacings_.end() ? std::vector<IndexEntry>{} : lastOfEachPath(it->second);
  }
  if (!anyNotes(".placing-")) return {};
  return readNotes(placingFile(pairingId));
}

void SqliteIndexStore::clearPlacings(const std::string& pairingId) {
  db();
  if (inMemory()) {
    std::lock_guard lock(placingsMutex_);
    memoryPlacings_.erase(pairingId);
    return;
  }
  removeNotes(placingFile(pairingId));
}

std::string SqliteIndexStore::sendingFile(const std::string& pairingId) const {
  return path_ + ".sending-" + md5Hex(pairingId).substr(0, 16);
}

SqliteIndexStore::MappedNotes SqliteIndexStore::mapNotes(const std::string& file) {
  MappedNotes notes;
  notes.fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (notes.fd < 0) throw FileSystemError("Cannot write file", file, errno);
  try {
    struct stat st {};
    if (::fstat(notes.fd, &st) != 0) throw FileSystemError("Cannot read file status", file, errno);
    growNotes(notes, static_cast<std::size_t>(st.st_size), file);
    // Notes already there (a store before this one left them) are kept.
    const void* end = std::memchr(notes.base, '\0', static_cast<std::size_t>(st.st_size));
    notes.used = end ? static_cast<std::size_t>(static_cast<const char*>(end) - notes.base)
                     : static_cast<std::size_t>(st.st_size);
  } catch (...) {
    unmapNotes(notes);
    throw;
  }
  return notes;
}

void SqliteIndexStore::growNotes(MappedNotes& notes, std::size_t needed, const std::string& file) {
  if (needed <= notes.capacity && notes.base) return;
  std::size_t capacity = std::max<std::size_t>(notes.capacity, 64 * 1024);
  while (capacity < needed) capacity *= 2;
  // The room is taken on the disk first: a full disk fails the note here
  // rather than a later write to the mapping.
  if (const int error = ::posix_fallocate(notes.fd, 0, static_cast<off_t>(capacity)); error != 0)
    throw FileSystemError("Cannot write file", file, error);
  void* base = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, notes.fd, 0);
  if (base == MAP_FAILED) throw FileSystemError("Cannot write file", file, errno);
  if (notes.base) ::munmap(notes.base, notes.capacity);
  notes.base = static_cast<char*>(base);
  notes.capacity = capacity;
}

void SqliteIndexStore::unmapNotes(MappedNotes& notes) noexcept {
  if (notes.base) {
    ::munmap(notes.base, notes.capacity);
    // What the notes hold, without the room taken ahead; where that fails,
    // the zeros after them end the reading.
    const int ignored = ::ftruncate(notes.fd, static_cast<off_t>(notes.used));
    (void)ignored;
  }
  if (notes.fd >= 0) ::close(notes.fd);
  notes = MappedNotes{};
}

void SqliteIndexStore::noteSending(const std::string& pairingId, const IndexEntry& row) {
  db();
  std::lock_guard lock(sendingsMutex_);
  if (inMemory()) {
    memorySendings_[pairingId].push_back(row);
    return;
  }
  std::string record;
  appendPlacing(record, row);
  const std::string file = sendingFile(pairingId);
  auto it = sendingFiles_.find(pairingId);
  if (it == sendingFiles_.end()) it = sendingFiles_.emplace(pairingId, mapNotes(file)).first;
  MappedNotes& notes = it->second;
  growNotes(notes, notes.used + record.size(), file);
  std::memcpy(notes.base + notes.used, record.data(), record.size());
  notes.used += record.size();
}

std::vector<IndexEntry> SqliteIndexStore::sendings(const std::string& pairingId) {
  db();
  std::lock_guard lock(sendingsMutex_);
  if (inMemory()) {
    auto it = memorySendings_.find(pairingId);
    return it == memorySendings_.end() ? std::vector<IndexEntry>{} : lastOfEachPath(it->second);
  }
  if (auto it = sendingFiles_.find(pairingId); it != sendingFiles_.end())
    return lastOfEachPath(parsePlacings(std::string_view(it->second.base, it->second.used)));
  if (!anyNotes(".sending-")) return {};
  return readNotes(sendingFile(pairingId));
}

void SqliteIndexStore::clearSendings(const std::string& pairingId) {
  db();
  std::lock_guard lock(sendingsMutex_);
  if (inMemory()) {
    memorySendings_.erase(pairingId);
    return;
  }
  if (auto it = sendingFiles_.find(pairingId); it != sendingFiles_.end()) {
    unmapNotes(it->second);
    sendingFiles_.erase(it);
  }
  removeNotes(sendingFile(pairingId));
}

void SqliteIndexStore::closeSendingFiles() noexcept {
  std::lock_guard lock(sendingsMutex_);
  for (auto& [pairing, notes] : sendingFiles_) unmapNotes(notes);
  sendingFiles_.clear();
}

std::vector<std::string> SqliteIndexStore::leftovers(const std::string& pairingId) {
  return texts(db(), kSelectLeftovers, pairingId);
}

void SqliteIndexStore::updateLeftovers(const std::string& pairingId, const std::vector<std::string>& names,
                                       const std::vector<std::string>& gone) {
  updateTexts(db(), kInsertLeftover, kRemoveLeftover, pairingId, names, gone);
}

void SqliteIndexStore::close() {
  closeSendingFiles();
  selectAll_.reset();
  upsert_.reset();
  remove_.reset();
  removeAll_.reset();
  db_.reset();
}

}  // namespace tw::engine
