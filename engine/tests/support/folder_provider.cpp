/*
 * Plays a remote store on top of a local folder. Operations record their call and run the hook
 * before they touch the files, so a test can throw or change the folder at that point; uploads,
 * downloads and deletions are also counted while in flight. entryFor describes a file as it stands
 * on disk, and listings, upload answers and checkBase all rely on it, so a version seen in a
 * listing can be compared with the current one later. The free functions and TempDir prepare
 * folders and read them back for comparison.
 */
#include "engine/tests/support/folder_provider.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <random>
#include <thread>

#include "core/errors.h"
#include "engine/src/util/hash.h"

namespace tw::engine::testing {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kUploadTempPrefix = ".tw-folder-upload-";
}  // namespace

// Counts one call for as long as the object lives, so a call that throws is taken off again too.
struct FolderProvider::InFlight {
  explicit InFlight(FolderProvider& p) : p_(p) {
    int now = ++p_.inFlight;
    int seen = p_.maxInFlight.load();
    // A failed exchange loads the current maximum into seen, so the loop ends once this thread
    // stored its count or another stored one at least as high.
    while (now > seen && !p_.maxInFlight.compare_exchange_weak(seen, now)) {
    }
  }
  ~InFlight() { --p_.inFlight; }
  FolderProvider& p_;
};

FolderProvider::FolderProvider(fs::path root, bool md5Hashes) : root_(std::move(root)), md5Hashes_(md5Hashes) {
  fs::create_directories(root_);
}

// The lock is gone before the hook runs, so a hook may block or ask for calls(). If it throws, the
// call is already on record.
void FolderProvider::record(const std::string& op, const std::string& relPath) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(op + ":" + relPath);
  }
  if (hook) hook(op, relPath);
}

std::vector<std::string> FolderProvider::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Without MD5 the ref joins size, time in nanoseconds and inode, so a file replaced by another of
// the same size and time still gets a new ref. A time of 5 s and 250,000,000 ns gives modifiedMs
// 5250.
RemoteEntry FolderProvider::entryFor(const std::string& relPath) const {
  auto file = localPathFor(pathToUtf8(root_), relPath);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) throw FileSystemError("Cannot read file status", pathToUtf8(file), errno);
  int64_t ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  RemoteEntry e;
  e.relPath = relPath;
  e.size = st.st_size;
  e.modifiedMs = ns / 1'000'000;
  if (md5Hashes_) {
    e.hash = md5OfFile(file);
    e.ref = *e.hash;
  } else {
    e.ref = std::to_string(st.st_size) + ":" + std::to_string(ns) + ":" + std::to_string(st.st_ino);
  }
  return e;
}

void FolderProvider::ensureLayoutVersion(int version, std::stop_token) {
  record("layout", std::to_string(version));
  ++layoutCalls;
  // Lands under ".tarnwicker/", which list() and treeOf() pass over, so the marker never shows up
  // as a synced file.
  writeFile(root_, ".tarnwicker/format", std::to_string(version) + "\n");
}

void FolderProvider::list(const EntryVisitor& onEntry, std::stop_token) {
  record("list", "");
  // Scripted entries come first and unfiltered, even when the root folder does not exist.
  for (const auto& e : extraListing) onEntry(e);
  if (!fs::exists(root_)) return;
  for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) continue;
    if (pathToUtf8(it->path().filename()).starts_with(kUploadTempPrefix)) continue;
    std::string rel = pathToUtf8(fs::relative(it->path(), root_));
    if (rel.starts_with(".tarnwicker/")) continue;
    if (std::find(listingMisses.begin(), listingMisses.end(), rel) != listingMisses.end()) continue;
    // A file another device's run removed or replaced since the folder was
    // read is listed as it is now, or not at all.
    RemoteEntry entry;
    try {
      entry = entryFor(rel);
    } catch (const FileSystemError&) {
      continue;
    }
    onEntry(std::move(entry));
  }
}

// Asks the disk about each path and ignores listingMisses, so a file the listing left out is found
// here. An error while looking counts as not present.
std::vector<std::string> FolderProvider::presentAfterAll(const std::vector<std::string>& paths, std::stop_token) {
  std::vector<std::string> present;
  for (const auto& path : paths) {
    record("recheck", path);
    std::error_code ec;
    if (fs::is_regular_file(root_ / pathFromUtf8(path), ec)) present.push_back(path);
  }
  return present;
}

ProviderCapabilities FolderProvider::capabilities() const {
  if (md5Hashes_) return {true, ChecksumKind::md5, false};
  return {false, ChecksumKind::none, true};
}

std::unique_ptr<ProviderBatch> FolderProvider::beginBatch(int workers) {
  batchWorkers = workers;
  // There is no batch object; only the worker count is kept for the test to look at.
  return nullptr;
}

// With no regular file at the path, only a base of kind listed fails. With one there, kind nothing
// always fails, and kind listed passes only if the file is still the listed version.
void FolderProvider::checkBase(const std::string& relPath, const WriteBase& base) const {
  if (base.kind == WriteBase::Kind::anything) return;
  const auto file = localPathFor(pathToUtf8(root_), relPath);
  const auto status = fs::symlink_status(file);
  if (!fs::is_regular_file(status)) {
    if (base.kind == WriteBase::Kind::listed) throw RemoteChangedError();
    return;
  }
  // A folder that folds case answers for another file's name too: like a
  // server asked first about the name, tell that from this very name.
  if (base.kind == WriteBase::Kind::nothing && base.checkCase) {
    // On a drive that folds case, asking for "a.txt" finds a stored "A.txt". The folder's own
    // listing shows only "A.txt", so the names differ and this is a case clash, not a remote
    // change.
    bool listed = false;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
      if (entry.path().filename() == file.filename()) listed = true;
    if (!listed) throw CaseClashError();
  }
  if (base.kind == WriteBase::Kind::nothing || !base.isListedVersion(entryFor(relPath))) throw RemoteChangedError();
}

RemoteEntry FolderProvider::upload(HashingFileSource& source, const WriteBase& base, std::stop_token stop) {
  InFlight guard(*this);
  ++uploads;
  record("upload", source.relPath());
  if (latency.count()) std::this_thread::sleep_for(latency);
  // Runs after the hook and the latency, so a change made to the target during either is noticed.
  checkBase(source.relPath(), base);
  auto target = localPathFor(pathToUtf8(root_), source.relPath());
  fs::create_directories(target.parent_path());
  // Like the real providers: a folder holding no files gives way to the
  // file, one that holds files stays and fails the upload.
  if (fs::is_directory(fs::symlink_status(target))) {
    // The whole tree is looked through before anything is removed. A link to a folder counts as a
    // file, since is_directory follows links.
    for (const auto& entry : fs::recursive_directory_iterator(target))
      if (!entry.is_directory() || entry.is_symlink())
        throw StateError("A folder that still holds files stands where the file must go: " + source.relPath());
    fs::remove_all(target);
  }
  // The upload's own temporary name, which the listing passes over: runs of
  // several devices may share the folder.
  static std::atomic<uint64_t> uploadNumber{0};
  auto temp = target.parent_path() / (std::string(kUploadTempPrefix) + std::to_string(++uploadNumber) + "-" +
                                      std::to_string(::getpid()));
  try {
    {
      // The inner block closes the stream, so all bytes are in the file before it is read back or
      // renamed.
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      auto reader = source.openRead();
      std::vector<char> buffer(chunkSize);
      while (std::size_t n = reader->read(buffer)) {
        if (stop.stop_requested()) throw SocketError("Connection aborted");
        out.write(buffer.data(), static_cast<std::streamsize>(n));
      }
    }
    if (storedBody) {
      std::string sent = readFile(temp.parent_path(), pathToUtf8(temp.filename()));
      std::ofstream(temp, std::ios::binary | std::ios::trunc) << storedBody(source.relPath(), std::move(sent));
    }
    // Renaming within one folder swaps the file in a single step, so a reader finds the old
    // content or the new, not a half-written file.
    fs::rename(temp, target);
  } catch (...) {
    // Like the real providers, a failed upload takes its temporary with it:
    // left, it would keep the folder from ever giving way to a file.
    std::error_code ec;
    // The error code keeps a failed cleanup from replacing the exception that is passed on.
    fs::remove(temp, ec);
    throw;
  }
  // Read from the stored file, so the answer describes what storedBody left, not what was sent.
  RemoteEntry answer = entryFor(source.relPath());
  if (answerWithoutRef) answer.ref.clear();
  return answer;
}

void FolderProvider::openDownload(const std::string& relPath, const ChunkSink& onChunk, std::stop_token stop) {
  InFlight guard(*this);
  ++downloads;
  record("download", relPath);
  if (latency.count()) std::this_thread::sleep_for(latency);
  auto file = localPathFor(pathToUtf8(root_), relPath);
  std::ifstream in(file, std::ios::binary);
  if (!in) throw FileSystemError("Cannot open file", pathToUtf8(file), ENOENT);
  if (servedBody) {
    const std::string body = servedBody(relPath, std::string(std::istreambuf_iterator<char>(in), {}));
    // With a chunkSize of 4, a body of 10 bytes arrives as 4, 4 and 2; an empty body calls onChunk
    // not once.
    for (std::size_t at = 0; at < body.size(); at += chunkSize)
      onChunk(std::string_view(body).substr(at, chunkSize));
    return;
  }
  std::vector<char> buffer(chunkSize);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last, short read already ends the stream but still delivers bytes, so the count decides,
    // not the stream's state.
    auto n = in.gcount();
    if (n <= 0) break;
    if (stop.stop_requested()) throw SocketError("Connection aborted");
    onChunk(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    // Called directly and not through record(), so calls() keeps one entry per download however
    // many chunks it has.
    if (hook) hook("download-chunk", relPath);
  }
}

void FolderProvider::remove(const std::string& relPath, const WriteBase& base, std::stop_token) {
  InFlight guard(*this);
  ++deletes;
  record("delete", relPath);
  // A listed file that is already gone counts as deleted; checkBase would report it as a remote
  // change.
  if (base.kind == WriteBase::Kind::listed) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(localPathFor(pathToUtf8(root_), relPath), ec))) return;
  }
  checkBase(relPath, base);
  std::error_code ec;
  fs::remove(localPathFor(pathToUtf8(root_), relPath), ec);
}

// Rethrowing is how the type behind an exception_ptr is found. The SocketError thrown on a stop
// request therefore counts as transient.
bool FolderProvider::isTransientError(const std::exception_ptr& error) const {
  try {
    std::rethrow_exception(error);
  } catch (const SocketError&) {
    return true;
  } catch (const TimeoutError&) {
    return true;
  } catch (...) {
    return false;
  }
}

void writeFile(const fs::path& root, const std::string& relPath, const std::string& content,
               std::optional<int64_t> mtimeSeconds) {
  auto file = localPathFor(pathToUtf8(root), relPath);
  fs::create_directories(file.parent_path());
  {
    // The stream must close before the time is set, or its final write would move the time to now.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
  }
  if (mtimeSeconds) {
    struct timespec times[2] = {{*mtimeSeconds, 0}, {*mtimeSeconds, 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
  }
}

// A missing file reads as an empty string, the same as an empty file.
std::string readFile(const fs::path& root, const std::string& relPath) {
  std::ifstream in(localPathFor(pathToUtf8(root), relPath), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(root)) return tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = pathToUtf8(fs::relative(it->path(), root));
    // Compares the exact name or the name with a slash, so a file called ".tarnwickerx" stays in
    // the tree.
    if (rel == ".tarnwicker" || rel.starts_with(".tarnwicker/")) continue;
    if (it->is_regular_file()) tree[rel] = readFile(root, rel);
  }
  return tree;
}

PathMap<LocalEntry> localEntriesOf(const fs::path& root) {
  PathMap<LocalEntry> local;
  if (!fs::exists(root)) return local;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string rel = pathToUtf8(fs::relative(e.path(), root));
    struct stat st {};
    ::stat(e.path().c_str(), &st);
    // Nanoseconds are cut down to whole microseconds: 5 s and 1,234,567 ns become 5,001,234.
    // Unlike treeOf, this keeps files below ".tarnwicker".
    local[rel] = LocalEntry{rel, st.st_size, st.st_mtim.tv_sec * 1'000'000 + st.st_mtim.tv_nsec / 1000};
  }
  return local;
}

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  // Process id, counter and random number together keep parallel test processes and several
  // folders in one test apart.
  path_ = fs::temp_directory_path() /
          ("tw-engine-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(rd()));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace tw::engine::testing
