/*
 * Joins what the walk, the listing and the index say about each path into one row, held in a
 * growing block whose texts lie in an arena. New rows go unsorted behind the sorted ones, and
 * finishPending sorts them, folds repeated paths together and merges them in. Lookups search the
 * sorted part only, so an entry finds the row of an earlier source only after finishPending has
 * run. Rows point into the arena, so both live and are cleared together.
 */
#include "engine/src/model/path_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/text.h"

namespace tw::engine {
namespace {

constexpr std::size_t kBlockSize = 64 * 1024;
// Longer texts get a block of their own rather than wasting a block's tail.
constexpr std::size_t kOwnBlockFrom = 4 * 1024;

// Upper case is refused on purpose: bytes are written back in lower case, so an upper-case hash
// packed as MD5 would come back as a different text.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Equal paths are ordered by arrival, because std::sort may reorder equals and absorb relies on
// the later row coming second.
bool rowLess(const PathRow& a, const PathRow& b) {
  int c = compareUtf16(a.path(), b.path());
  return c < 0 || (c == 0 && a.seq < b.seq);
}

// Folds a later row of the same path into an earlier one. A side that the later row lacks stays as
// it was, so a row with a remote side and one with an index side add up to both.
void absorb(PathRow& into, const PathRow& later) {
  if (later.hasLocal()) {
    into.localSize = later.localSize;
    into.localMtime = later.localMtime;
  }
  if (later.hasRemote()) {
    into.remoteSize = later.remoteSize;
    into.remoteRefData = later.remoteRefData;
    into.remoteRefSize = later.remoteRefSize;
    into.remoteHash = later.remoteHash;
  }
  if (later.hasIndex()) {
    into.indexSize = later.indexSize;
    into.indexMtime = later.indexMtime;
    into.indexHash = later.indexHash;
    into.indexRefData = later.indexRefData;
    into.indexRefSize = later.indexRefSize;
    // The ref fields now come from the later row, which may have no ref. The old mark must go, or
    // an absent ref would read as an empty one; the line that joins the sides sets it again when
    // the later row has it.
    into.sides &= static_cast<uint8_t>(~PathRow::kIndexRef);
  }
  into.sides |= later.sides;
  into.seq = later.seq;
}

bool pathLess(const PathRow& a, const PathRow& b) { return utf16Less(a.path(), b.path()); }

}  // namespace

std::optional<std::array<uint8_t, 16>> md5FromHex(std::string_view hex) {
  if (hex.size() != 32) return std::nullopt;
  std::array<uint8_t, 16> out{};
  for (std::size_t i = 0; i < 16; ++i) {
    int hi = hexValue(hex[2 * i]), lo = hexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit is the high half: "af" gives 10 << 4 | 15 = 175.
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::string md5ToHex(const std::array<uint8_t, 16>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(32, '0');
  for (std::size_t i = 0; i < 16; ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 15];
  }
  return out;
}

// Copies the text and returns a view of the copy, without a closing NUL. With 100 bytes left, a
// text of 200 starts a new block and those 100 stay unused; the own-block limit keeps such a loss
// below 4 KiB.
std::string_view TextArena::store(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() >= kOwnBlockFrom) {
    // The shared block's free_ and left_ stay untouched, so short texts go on filling it
    // afterwards.
    auto& block = blocks_.emplace_back(new char[text.size()]);
    std::memcpy(block.get(), text.data(), text.size());
    return {block.get(), text.size()};
  }
  if (left_ < text.size()) {
    free_ = blocks_.emplace_back(new char[kBlockSize]).get();
    left_ = kBlockSize;
  }
  char* at = free_;
  std::memcpy(at, text.data(), text.size());
  free_ += text.size();
  left_ -= text.size();
  return {at, text.size()};
}

// Ends every view handed out. free_ and left_ must be reset too, or the next store would write
// into a freed block.
void TextArena::clear() {
  blocks_.clear();
  blocks_.shrink_to_fit();
  free_ = nullptr;
  left_ = 0;
}

static_assert(std::is_trivially_copyable_v<PathRow> && std::is_trivially_destructible_v<PathRow>,
              "rows are moved by realloc");

RowBuffer::~RowBuffer() { std::free(data_); }

void RowBuffer::swap(RowBuffer& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
}

// Expects a capacity of at least size_, which it leaves alone. Zero is handled apart because
// realloc with size 0 has no dependable result. When realloc fails the old block is still held by
// data_, so the rows survive the exception.
void RowBuffer::resizeBlock(std::size_t capacity) {
  if (capacity == 0) {
    release();
    return;
  }
  void* block = std::realloc(static_cast<void*>(data_), capacity * sizeof(PathRow));
  if (!block) throw std::bad_alloc();
  data_ = static_cast<PathRow*>(block);
  capacity_ = capacity;
}

PathRow& RowBuffer::emplace_back() {
  // Room goes from 0 to 64, then 128, 256 and so on. Growth may move the block, so references to
  // rows taken earlier end here.
  if (size_ == capacity_) resizeBlock(capacity_ < 32 ? 64 : capacity_ * 2);
  return *new (data_ + size_++) PathRow();
}

void RowBuffer::reserve(std::size_t capacity) {
  if (capacity > capacity_) resizeBlock(capacity);
}

void RowBuffer::shrinkToFit() {
  if (size_ < capacity_) resizeBlock(size_);
}

std::optional<std::string> StoredHash::hex() const {
  switch (kind) {
    case Kind::none:
      return std::nullopt;
    case Kind::md5:
      return md5ToHex(md5);
    case Kind::text:
      return std::string(std::string_view(text, textSize));
  }
  return std::nullopt;
}

// Compares without building a string: the other text is packed and its bytes compared.
bool StoredHash::equalsText(std::string_view other) const {
  switch (kind) {
    case Kind::none:
      return false;
    case Kind::md5: {
      // A text that is no lowercase hex MD5 never equals one.
      auto digest = md5FromHex(other);
      return digest && *digest == md5;
    }
    case Kind::text:
      return std::string_view(text, textSize) == other;
  }
  return false;
}

bool operator==(const StoredHash& a, const StoredHash& b) {
  // Different kinds cannot hold the same text, since storeHash packs every lowercase hex MD5 and
  // keeps as text only what is not one.
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case StoredHash::Kind::none:
      return true;
    case StoredHash::Kind::md5:
      return a.md5 == b.md5;
    case StoredHash::Kind::text:
      return std::string_view(a.text, a.textSize) == std::string_view(b.text, b.textSize);
  }
  return false;
}

RemoteEntry PathRow::remoteEntry() const {
  return RemoteEntry{std::string(path()), remoteSize, std::nullopt, remoteHash.hex(), std::string(remoteRef())};
}

IndexEntry PathRow::indexEntry() const {
  std::optional<std::string> ref;
  // The mark decides, not the size, so an empty ref stays distinct from none.
  if (hasIndexRef()) ref = std::string(indexRef());
  return IndexEntry{std::string(path()), indexSize, indexMtime, indexHash.hex(), std::move(ref), 0};
}

PathTable PathTable::fromMaps(const PathMap<LocalEntry>& local, const PathMap<RemoteEntry>& remote,
                              const PathMap<IndexEntry>& index) {
  PathTable table;
  std::vector<LocalEntry> entries;
  entries.reserve(local.size());
  for (const auto& [path, entry] : local) entries.push_back(LocalEntry{path, entry.size, entry.mtime});
  table.addLocal(std::move(entries));
  for (const auto& [path, entry] : remote) {
    RemoteEntry keyed = entry;
    // The map's key is the path that counts, whatever the entry itself carries.
    keyed.relPath = path;
    table.addRemote(keyed);
  }
  // Needed before the index entries, so that each finds the row of its path and can share the
  // listed ref's bytes instead of adding a second row.
  table.finishPending();
  for (const auto& [path, entry] : index) {
    IndexEntry keyed = entry;
    keyed.relPath = path;
    table.addIndex(keyed);
  }
  table.finishPending();
  return table;
}

SortedLocalFiles::SortedLocalFiles(std::vector<LocalEntry> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const LocalEntry& a, const LocalEntry& b) { return utf16Less(a.relPath, b.relPath); });
  files_.reserve(entries.size());
  for (auto& entry : entries) {
    add(entry.relPath, entry.size, entry.mtime);
    // Frees each path once it is copied, so the two sets of paths are not both held in full.
    std::string().swap(entry.relPath);
  }
}

void SortedLocalFiles::add(std::string_view path, int64_t size, int64_t mtime) {
  std::string_view stored = arena_.store(path);
  files_.push_back(File{stored.data(), static_cast<uint32_t>(stored.size()), size, mtime});
}

void SortedLocalFiles::sort() {
  auto less = [](const File& a, const File& b) { return utf16Less(a.path(), b.path()); };
  // Files that arrive in order cost one pass and no sort.
  if (!std::is_sorted(files_.begin(), files_.end(), less)) std::sort(files_.begin(), files_.end(), less);
}

void PathTable::addLocal(SortedLocalFiles files) {
  // The walk below needs all listed rows in order, so pending ones are placed first.
  finishPending();
  const std::size_t listed = rows_.size();
  const auto& entries = files.files_;
  if (listed == 0) {
    // Room for some files only the remote or the index knows, so the rows of
    // a run with few changes are never copied to a larger buffer.
    rows_.reserve(entries.size() + entries.size() / 8 + 64);
  } else {
    // The listing came first: walk both in order, counting the paths only
    // the walk has, so the rows grow at most once, to a size that fits.
    std::size_t fresh = 0, at = 0;
    // Counts with the same walk as the filling loop below. With 1000 rows listed and 100 fresh,
    // 1100 are needed and, if they do not fit, 1100 + 68 + 64 = 1232 are reserved.
    for (const auto& entry : entries) {
      while (at < listed && utf16Less(rows_[at].path(), entry.path())) ++at;
      if (at == listed || rows_[at].path() != entry.path()) ++fresh;
    }
    const std::size_t needed = listed + fresh;
    if (needed > rows_.capacity()) rows_.reserve(needed + needed / 16 + 64);
  }
  std::size_t at = 0;
  // Both sides are in order, so `at` only moves forward. Appended rows land at or beyond `listed`
  // and are never compared; rows are reached by index, which stays right if the block moves.
  for (const auto& entry : entries) {
    while (at < listed && utf16Less(rows_[at].path(), entry.path())) ++at;
    PathRow& row = at < listed && rows_[at].path() == entry.path() ? rows_[at] : appendRow(entry.path());
    row.sides |= PathRow::kLocal;
    row.localSize = entry.size;
    row.localMtime = entry.mtime;
  }
  // Only now may the walk's arena go, as the entries' paths point into it; the rows have their own
  // copies.
  files = SortedLocalFiles();
  finishPending();
}

// A repeat of a path that is still pending is not found and gets a second row, which finishPending
// folds into the first.
void PathTable::addRemote(const RemoteEntry& entry) {
  PathRow* row = findSorted(entry.relPath);
  setRemote(row ? *row : appendRow(entry.relPath), entry);
}

void PathTable::addListedHidden(std::string_view path) {
  PathRow* row = findSorted(path);
  (row ? *row : appendRow(path)).sides |= PathRow::kListedHidden;
}

void PathTable::setRemote(PathRow& row, const RemoteEntry& entry) {
  row.sides |= PathRow::kRemote;
  row.remoteSize = entry.size;
  std::string_view ref = arena_.store(entry.ref);
  row.remoteRefData = ref.data();
  row.remoteRefSize = static_cast<uint32_t>(ref.size());
  row.remoteHash = storeHash(entry.hash);
}

void PathTable::addIndex(const IndexEntry& entry, bool racy) {
  PathRow* found = findSorted(entry.relPath);
  PathRow& row = found ? *found : appendRow(entry.relPath);
  row.sides |= PathRow::kIndex;
  if (racy) row.sides |= PathRow::kIndexRacy;
  row.indexSize = entry.localSize;
  row.indexMtime = entry.localMtime;
  row.indexHash = storeHash(entry.contentHash);
  if (entry.remoteRef) {
    row.sides |= PathRow::kIndexRef;
    // Mostly the index holds the ref the listing reports: share its bytes.
    if (row.hasRemote() && row.remoteRef() == *entry.remoteRef) {
      // Both views may share the bytes because they lie in this table's arena, which frees nothing
      // before clear.
      row.indexRefData = row.remoteRefData;
      row.indexRefSize = row.remoteRefSize;
    } else {
      std::string_view ref = arena_.store(*entry.remoteRef);
      row.indexRefData = ref.data();
      row.indexRefSize = static_cast<uint32_t>(ref.size());
    }
  }
}

// Only a hash kept as text takes arena room. An empty hash becomes a text of size 0, which is
// still told apart from no hash.
StoredHash PathTable::storeHash(const std::optional<std::string>& hash) {
  StoredHash out;
  if (!hash) return out;
  if (auto digest = md5FromHex(*hash)) {
    out.kind = StoredHash::Kind::md5;
    out.md5 = *digest;
    return out;
  }
  std::string_view text = arena_.store(*hash);
  out.kind = StoredHash::Kind::text;
  out.text = text.data();
  out.textSize = static_cast<uint32_t>(text.size());
  return out;
}

// Leaves sorted_ alone, so the row is pending and unseen by lookups until finishPending. The
// reference holds until the next append.
PathRow& PathTable::appendRow(std::string_view path) {
  PathRow& row = rows_.emplace_back();
  std::string_view stored = arena_.store(path);
  row.pathData = stored.data();
  row.pathSize = static_cast<uint32_t>(stored.size());
  row.seq = seq_++;
  return row;
}

void PathTable::finishPending() {
  auto first = rows_.begin() + static_cast<std::ptrdiff_t>(sorted_);
  if (first == rows_.end()) return;
  if (!std::is_sorted(first, rows_.end(), rowLess)) std::sort(first, rows_.end(), rowLess);
  // A repeated path becomes one row; of a side given twice the later wins.
  auto out = first;
  // `out` marks the end of the rows kept so far. Pending rows a, a, b become a with the second
  // one's sides absorbed, then b, and the count is cut by one. Only pending rows are compared,
  // since a path already among the sorted rows is given its row there and not appended.
  for (auto it = first; it != rows_.end(); ++it) {
    if (out != first && (out - 1)->path() == it->path())
      absorb(*(out - 1), *it);
    else
      *out++ = *it;
  }
  rows_.truncate(static_cast<std::size_t>(out - rows_.begin()));
  first = rows_.begin() + static_cast<std::ptrdiff_t>(sorted_);
  // When the first pending path sorts after the last sorted one, the rows are already in order and
  // no merge is needed.
  if (first != rows_.begin() && first != rows_.end() && pathLess(*first, *(first - 1)))
    std::inplace_merge(rows_.begin(), first, rows_.end(), pathLess);
  sorted_ = rows_.size();
}

// A binary search, so the sorted part must be in UTF-16 order. The pointer holds until the rows
// grow or are merged.
PathRow* PathTable::findSorted(std::string_view path) {
  auto end = rows_.begin() + static_cast<std::ptrdiff_t>(sorted_);
  auto it = std::lower_bound(rows_.begin(), end, path,
                             [](const PathRow& row, std::string_view p) { return utf16Less(row.path(), p); });
  return it != end && it->path() == path ? &*it : nullptr;
}

// The cast is sound because findSorted changes nothing.
const PathRow* PathTable::find(std::string_view path) const { return const_cast<PathTable*>(this)->findSorted(path); }

// The added slash keeps out the folder's own path and its namesakes: "a" finds "a/x" but not
// "ab/x".
std::span<const PathRow> PathTable::rowsBelow(std::string_view folder) const {
  std::string prefix;
  prefix.reserve(folder.size() + 1);
  prefix.append(folder).push_back('/');
  return rowsStartingWith(prefix);
}

std::span<const PathRow> PathTable::rowsStartingWith(std::string_view prefix) const {
  const PathRow* begin = rows_.begin();
  const PathRow* end = begin + sorted_;
  // The paths with a common prefix lie side by side in any order that
  // compares code unit by code unit.
  const PathRow* first = std::lower_bound(
      begin, end, prefix, [](const PathRow& row, std::string_view p) { return utf16Less(row.path(), p); });
  // Stops at the first path without the prefix, so the cost follows the number of matches. An
  // empty prefix gives all sorted rows.
  const PathRow* last = first;
  while (last != end && last->path().starts_with(prefix)) ++last;
  return {first, static_cast<std::size_t>(last - first)};
}

void PathTable::clear() {
  rows_.release();
  sorted_ = 0;
  seq_ = 0;
  arena_.clear();
}

std::size_t PathTable::countLocal() const {
  return static_cast<std::size_t>(std::count_if(rows_.begin(), rows_.end(), [](const PathRow& r) { return r.hasLocal(); }));
}

// Pending rows count too, so a path listed twice counts twice until finishPending has run.
std::size_t PathTable::countRemote() const {
  return static_cast<std::size_t>(
      std::count_if(rows_.begin(), rows_.end(), [](const PathRow& r) { return r.hasRemote(); }));
}

}  // namespace tw::engine
