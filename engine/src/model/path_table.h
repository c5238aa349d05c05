#pragma once
// One compact row per path for the comparison of a run: the local file, the
// remote file and the index entry of a path side by side, each path stored
// once, MD5s as their 16 bytes. A run of 100,000 files holds its whole state
// in about 20 MB this way, where three maps of the full entries took ~90 MB.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/model/sync_types.h"

namespace tw::engine {

// The 16 bytes of an MD5 written as 32 lowercase hex digits, or none when
// `hex` is anything else (upper case, another length, other characters).
std::optional<std::array<uint8_t, 16>> md5FromHex(std::string_view hex);
std::string md5ToHex(const std::array<uint8_t, 16>& digest);

// Owns the bytes of the table's texts; a stored view stays valid as long as
// the arena. Texts are packed into blocks, so there is no per-text overhead
// and no reallocation that moves them.
class TextArena {
 public:
  std::string_view store(std::string_view text);
  void clear();

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  std::size_t left_ = 0;
};

// A hash as stored in a row: none, an MD5 as 16 bytes, or text that is no
// lowercase hex MD5, kept as given (in the arena) so it compares and is
// written back exactly as it came from the server or the database.
struct StoredHash {
  enum class Kind : uint8_t { none, md5, text };
  Kind kind = Kind::none;
  uint32_t textSize = 0;
  union {
    std::array<uint8_t, 16> md5;
    const char* text;
  };
  StoredHash() : md5{} {}

  bool has() const { return kind != Kind::none; }
  // The hash as the string it was given as; none when there is none.
  std::optional<std::string> hex() const;
  // Equal to the given text, which is compared as the string it stands for.
  bool equalsText(std::string_view other) const;
  friend bool operator==(const StoredHash& a, const StoredHash& b);
};

struct PathRow {
  // kListedHidden: the listing named the path, but the filters turned that
  // entry away; such a row has no remote side of its own from that entry.
  // kIndexRacy: the local file's time lies within the disk's time
  // resolution of the moment the index row was written, so an edit of the
  // same size since then may have kept that time: the row's size and time
  // do not tell the file unchanged, its content must.
  enum : uint8_t { kLocal = 1, kRemote = 2, kIndex = 4, kIndexRef = 8, kListedHidden = 16, kIndexRacy = 32 };

  const char* pathData = nullptr;
  const char* remoteRefData = nullptr;
  const char* indexRefData = nullptr;
  uint32_t pathSize = 0;
  uint32_t remoteRefSize = 0;
  uint32_t indexRefSize = 0;
  uint32_t seq = 0;  // order of arrival, for the last-one-wins of a repeated path
  int64_t localSize = 0;
  int64_t localMtime = 0;  // microseconds
  int64_t remoteSize = 0;
  int64_t indexSize = 0;   // the index's local size
  int64_t indexMtime = 0;  // the index's local mtime, microseconds
  StoredHash remoteHash;
  StoredHash indexHash;
  uint8_t sides = 0;

  std::string_view path() const { return {pathData, pathSize}; }
  bool hasLocal() const { return sides & kLocal; }
  bool hasRemote() const { return sides & kRemote; }
  bool hasIndex() const { return sides & kIndex; }
  bool listedHidden() const { return sides & kListedHidden; }
  bool indexRacy() const { return sides & kIndexRacy; }
  // The local file has the index row's size and time, and the row is not racy.
  bool localMatchesIndex() const {
    return hasIndex() && !indexRacy() && indexSize == localSize && indexMtime == localMtime;
  }
  std::string_view remoteRef() const { return {remoteRefData, remoteRefSize}; }
  bool hasIndexRef() const { return sides & kIndexRef; }
  std::string_view indexRef() const { return {indexRefData, indexRefSize}; }
  // The index's ref equals the remote's ref (false when the index has none).
  bool indexRefIsRemoteRef() const { return hasIndexRef() && indexRef() == remoteRef(); }

  LocalEntry localEntry() const { return LocalEntry{std::string(path()), localSize, localMtime}; }
  // The listed entry without its modification time, which only the filters read.
  RemoteEntry remoteEntry() const;
  IndexEntry indexEntry() const;  // lastSyncedAtMs is not kept: 0
};

// The walk's files, packed: the paths in an arena of their own and 32 bytes
// a file beside them, where a vector of entries takes about 100 (a string
// and its heap block each). Filled on the walk's thread as the files are
// met and sorted there, while the listing may still run.
class SortedLocalFiles {
 public:
  SortedLocalFiles() = default;
  // Consumes and frees the entries (each path once); sorted.
  explicit SortedLocalFiles(std::vector<LocalEntry> entries);
  // One more file (each path once); sort() once all are in.
  void add(std::string_view path, int64_t size, int64_t mtime);
  // Into UTF-16 order of the paths.
  void sort();
  std::size_t size() const { return files_.size(); }

 private:
  friend class PathTable;
  struct File {
    const char* pathData;
    uint32_t pathSize;
    int64_t size;
    int64_t mtime;  // microseconds
    std::string_view path() const { return {pathData, pathSize}; }
  };
  std::vector<File> files_;
  TextArena arena_;
};

// The rows' storage: one block grown by realloc, which moves a large block
// by remapping its pages rather than copying them, so growing the rows never
// holds the old and the new copy at once (a vector's growth would, 9 MB for
// a listing of 100,000 files). Rows are plain bytes to copy.
class RowBuffer {
 public:
  RowBuffer() = default;
  RowBuffer(const RowBuffer&) = delete;
  RowBuffer& operator=(const RowBuffer&) = delete;
  RowBuffer(RowBuffer&& other) noexcept { swap(other); }
  RowBuffer& operator=(RowBuffer&& other) noexcept {
    RowBuffer(std::move(other)).swap(*this);
    return *this;
  }
  ~RowBuffer();

  PathRow* begin() { return data_; }
  PathRow* end() { return data_ + size_; }
  const PathRow* begin() const { return data_; }
  const PathRow* end() const { return data_ + size_; }
  PathRow& operator[](std::size_t i) { return data_[i]; }
  const PathRow& operator[](std::size_t i) const { return data_[i]; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  std::span<const PathRow> view() const { return {data_, size_}; }

  PathRow& emplace_back();
  void reserve(std::size_t capacity);
  // Keeps the first `size` rows.
  void truncate(std::size_t size) { size_ = size < size_ ? size : size_; }
  void shrinkToFit();
  // Frees the block.
  void release() { RowBuffer().swap(*this); }

 private:
  void swap(RowBuffer& other) noexcept;
  void resizeBlock(std::size_t capacity);

  PathRow* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Rows sorted by path in UTF-16 order once built. Filling goes side by side:
// the remote entries and addLocal (once) in either order, each followed by
// finishPending, then the index entries, finishPending. The listing may so
// fill the table while the local walk still runs.
class PathTable {
 public:
  PathTable() = default;
  PathTable(const PathTable&) = delete;
  PathTable& operator=(const PathTable&) = delete;
  PathTable(PathTable&&) = default;
  PathTable& operator=(PathTable&&) = default;

  // Builds from the three maps (the differs' map form and their tests).
  static PathTable fromMaps(const PathMap<LocalEntry>& local, const PathMap<RemoteEntry>& remote,
                            const PathMap<IndexEntry>& index);

  // The scanned files, sorted (each path once); the table holds no local
  // side yet. A path already in the table (a listed one) gets its local
  // side there. The files are consumed and freed.
  void addLocal(SortedLocalFiles files);
  void addLocal(std::vector<LocalEntry> entries) { addLocal(SortedLocalFiles(std::move(entries))); }
  // A listed file; a later entry with the same path replaces an earlier one.
  void addRemote(const RemoteEntry& entry);
  // A listed file the filters hid: its path is marked, nothing else kept.
  void addListedHidden(std::string_view path);
  // An index entry, at most one per path.
  // `racy`: see PathRow::kIndexRacy.
  void addIndex(const IndexEntry& entry, bool racy = false);
  // Places the rows added since the last call among the sorted ones.
  void finishPending();

  // The row of a path among the sorted rows, or null.
  const PathRow* find(std::string_view path) const;
  // The sorted rows of the paths below the folder `folder` (those that
  // start with it and a "/"), in order.
  std::span<const PathRow> rowsBelow(std::string_view folder) const;
  // The sorted rows whose paths start with `prefix`, in order.
  std::span<const PathRow> rowsStartingWith(std::string_view prefix) const;
  bool contains(std::string_view path) const { return find(path) != nullptr; }
  // Drops the rows `drop` names, asking for each row once in order; calls
  // onDropped for each first.
  template <class Pred, class OnDropped>
  void eraseIf(Pred drop, OnDropped onDropped);
  void clear();
  // Returns the rows' room when most of it is unused (after eraseIf); never
  // copies a table that kept most rows. Texts stay.
  void shrinkToFit() {
    if (rows_.size() * 2 < rows_.capacity()) rows_.shrinkToFit();
  }

  std::span<const PathRow> rows() const { return rows_.view(); }
  std::size_t countLocal() const;
  std::size_t countRemote() const;

 private:
  PathRow* findSorted(std::string_view path);
  PathRow& appendRow(std::string_view path);
  void setRemote(PathRow& row, const RemoteEntry& entry);
  StoredHash storeHash(const std::optional<std::string>& hash);

  RowBuffer rows_;
  std::size_t sorted_ = 0;  // rows_[0, sorted_) are in order
  uint32_t seq_ = 0;
  TextArena arena_;
};

template <class Pred, class OnDropped>
void PathTable::eraseIf(Pred drop, OnDropped onDropped) {
  std::size_t kept = 0, keptSorted = 0;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (drop(rows_[i])) {
      onDropped(rows_[i]);
      continue;
    }
    if (kept != i) rows_[kept] = rows_[i];
    ++kept;
    if (i < sorted_) keptSorted = kept;
  }
  rows_.truncate(kept);
  sorted_ = keptSorted;
}

}  // namespace tw::engine
