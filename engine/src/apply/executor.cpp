#include "engine/src/apply/executor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "core/digest.h"
#include "core/errors.h"
#include "engine/src/apply/hashing_file_source.h"
#include "engine/src/util/hash.h"

namespace tw::engine {
namespace {

constexpr int64_t kProgressStep = 1'048'576;
constexpr const char* kTempSuffix = ".tarnwicker-tmp";

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1000;
}

int64_t mtimeMicros(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000 + st.st_mtim.tv_nsec / 1000;
}

// lstat that answers false for a missing path and throws for other failures.
bool statPath(const std::filesystem::path& path, struct stat& st) {
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  throw FileSystemError("Cannot read file status", pathToUtf8(path), errno);
}

bool pathExists(const std::filesystem::path& path) {
  struct stat st{};
  return statPath(path, st);
}

void createParents(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) throw FileSystemError("Cannot create directory", pathToUtf8(path.parent_path()), ec.value());
}

void renameOver(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    throw FileSystemError("Cannot rename file to '" + pathToUtf8(to) + "'", pathToUtf8(from), errno);
}

// Emits OpProgress once per MiB of one upload or download step.
class Progress {
 public:
  template <class Emit>
  void update(int64_t bytes, Emit&& emit) {
    if (bytes - last_ >= kProgressStep) {
      last_ = bytes;
      emit(bytes);
    }
  }

 private:
  int64_t last_ = 0;
};

class Run {
 public:
  Run(const ExecutorRun& in, const EventSink& sink, Sleeper& sleeper, std::stop_token stop)
      : in_(in), sink_(sink), sleeper_(sleeper), stop_(std::move(stop)) {}

  void execute() {
    auto started = std::chrono::steady_clock::now();
    try {
      in_.provider.beginBatch(in_.concurrency);
      runTransfers();
      for (const auto& op : in_.plan.ops) {
        if (stopped()) return;
        if (isDeletion(op.kind)) runOperation(op);
      }
      if (stopped()) return;
      emit(CycleCompleted{report(started, failures_.empty() ? SyncStatus::ok : SyncStatus::partial)});
    } catch (...) {
      if (stopped()) return;
      std::string text = errorText(std::current_exception());
      {
        std::lock_guard lock(stateMutex_);
        failures_.push_back(FileFailure{"", text});
      }
      emit(CycleCompleted{report(started, SyncStatus::failed)});
    }
  }

 private:
  bool stopped() const { return stop_.stop_requested(); }

  void emit(const SyncEvent& event) {
    std::lock_guard lock(sinkMutex_);
    if (!stopped()) sink_(event);
  }

  SyncReport report(std::chrono::steady_clock::time_point started, SyncStatus status) {
    std::lock_guard lock(stateMutex_);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    return SyncReport{in_.config.pairingId, in_.startedAtMs, elapsed.count(), transferred_, bytes_, deleted_,
                      status, failures_, conflicts_, in_.notes};
  }

  void runTransfers() {
    std::vector<const SyncOp*> transfers;
    for (const auto& op : in_.plan.ops)
      if (!isDeletion(op.kind)) transfers.push_back(&op);
    std::size_t workers = static_cast<std::size_t>(std::max(in_.concurrency, 1));
    workers = std::min(workers, transfers.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      while (!stopped()) {
        std::size_t i = next.fetch_add(1);
        if (i >= transfers.size()) return;
        runOperation(*transfers[i]);
      }
    };
    if (workers <= 1) {
      work();
      return;
    }
    std::vector<std::jthread> pool;
    pool.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) pool.emplace_back(work);
  }

  void runOperation(const SyncOp& op) {
    emit(OpStarted{op});
    try {
      withRetry([&] { attempt(op); }, [&](const std::exception_ptr& e) { return in_.provider.isTransientError(e); },
                sleeper_, stop_);
    } catch (...) {
      if (stopped()) return;
      std::string text = errorText(std::current_exception());
      {
        std::lock_guard lock(stateMutex_);
        failures_.push_back(FileFailure{op.relPath, std::move(text)});
      }
      emit(OpFailed{op});
      return;
    }
    {
      std::lock_guard lock(stateMutex_);
      if (isDeletion(op.kind)) {
        ++deleted_;
      } else {
        ++transferred_;
        bytes_ += op.bytes;
      }
    }
    emit(OpCompleted{op});
  }

  void attempt(const SyncOp& op) {
    const int64_t at = nowMs();
    switch (op.kind) {
      case OpKind::upload:
        uploadFile(op, op.relPath, at);
        break;
      case OpKind::download:
        downloadFile(op, op.relPath, at, scannedEntry(op.relPath));
        break;
      case OpKind::deleteRemote:
        in_.provider.remove(op.relPath, stop_);
        indexRemove(op.relPath);
        break;
      case OpKind::deleteLocal:
        deleteLocal(op.relPath);
        break;
      case OpKind::conflict:
        conflict(op, at);
        break;
    }
  }

  const LocalEntry* scannedEntry(const std::string& relPath) const {
    auto it = in_.local.find(relPath);
    return it == in_.local.end() ? nullptr : &it->second;
  }

  // Refuses to replace or delete a local file the user changed since the scan.
  void requireUnchangedSinceScan(const std::filesystem::path& file, const std::string& relPath,
                                 const LocalEntry* scanned) {
    struct stat st{};
    if (!statPath(file, st)) return;
    if (scanned && S_ISREG(st.st_mode) && st.st_size == scanned->size && mtimeMicros(st) == scanned->mtime) return;
    throw StateError("Local file changed during the sync and was left as it is: " + relPath);
  }

  void uploadFile(const SyncOp& op, const std::string& relPath, int64_t at) {
    auto file = localPathFor(in_.config.localRoot, relPath);
    struct stat st{};
    if (::stat(file.c_str(), &st) != 0) throw FileSystemError("Cannot read file status", pathToUtf8(file), errno);
    Progress progress;
    HashingFileSource source(file, relPath, static_cast<int64_t>(st.st_size), [&](int64_t bytes) {
      progress.update(bytes, [&](int64_t b) { emit(OpProgress{op, b}); });
    });
    RemoteEntry stored = in_.provider.upload(source, stop_);
    indexUpsert(IndexEntry{relPath, static_cast<int64_t>(st.st_size), mtimeMicros(st), source.md5(), stored.ref, at});
  }

  void downloadFile(const SyncOp& op, const std::string& relPath, int64_t at, const LocalEntry* scanned) {
    auto target = localPathFor(in_.config.localRoot, relPath);
    auto temp = temporaryDownloadPath(target);
    createParents(temp);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw FileSystemError("Cannot create file", pathToUtf8(temp), errno);
    try {
      Progress progress;
      int64_t received = 0;
      in_.provider.openDownload(
          relPath,
          [&](std::string_view chunk) {
            while (!chunk.empty()) {
              ssize_t n = ::write(fd, chunk.data(), chunk.size());
              if (n < 0) {
                if (errno == EINTR) continue;
                throw FileSystemError("Cannot write file", pathToUtf8(temp), errno);
              }
              chunk.remove_prefix(static_cast<std::size_t>(n));
              received += n;
            }
            progress.update(received, [&](int64_t b) { emit(OpProgress{op, b}); });
          },
          stop_);
      int rc = ::close(fd);
      fd = -1;
      if (rc != 0) throw FileSystemError("Cannot write file", pathToUtf8(temp), errno);
      requireUnchangedSinceScan(target, relPath, scanned);
      renameOver(temp, target);
    } catch (...) {
      if (fd >= 0) ::close(fd);
      ::unlink(temp.c_str());
      throw;
    }
    struct stat st{};
    if (::stat(target.c_str(), &st) != 0) throw FileSystemError("Cannot read file status", pathToUtf8(target), errno);
    std::string md5 = md5OfFile(target);
    auto listed = in_.remote.find(relPath);
    std::optional<std::string> ref;
    if (listed != in_.remote.end()) ref = listed->second.ref;
    indexUpsert(IndexEntry{relPath, static_cast<int64_t>(st.st_size), mtimeMicros(st), md5, ref, at});
  }

  void deleteLocal(const std::string& relPath) {
    auto file = localPathFor(in_.config.localRoot, relPath);
    requireUnchangedSinceScan(file, relPath, scannedEntry(relPath));
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
      throw FileSystemError("Cannot delete file", pathToUtf8(file), errno);
    indexRemove(relPath);
  }

  void conflict(const SyncOp& op, int64_t at) {
    if (!op.conflictRelPath) throw StateError("Conflict operation without a conflict path: " + op.relPath);
    const std::string& copyRel = *op.conflictRelPath;
    auto file = localPathFor(in_.config.localRoot, op.relPath);
    auto copy = localPathFor(in_.config.localRoot, copyRel);
    bool copyExists = pathExists(copy);
    if (copyExists && !madeByThisRun(copyRel))
      throw StateError("A file already exists at the conflict copy's path, nothing was changed: " + copyRel);
    if (!copyExists && pathExists(file)) {
      createParents(copy);
      renameOver(file, copy);
      std::lock_guard lock(stateMutex_);
      madeCopies_.insert(copyRel);
    }
    if (pathExists(copy)) {
      {
        std::lock_guard lock(stateMutex_);
        if (recorded_.insert({op.relPath, copyRel}).second)
          conflicts_.push_back(ConflictRecord{op.relPath, copyRel, in_.config.deviceName});
      }
      uploadFile(op, copyRel, at);
    }
    // The local version now lives at the copy; nothing must stand at the path.
    downloadFile(op, op.relPath, at, nullptr);
  }

  bool madeByThisRun(const std::string& copyRel) {
    std::lock_guard lock(stateMutex_);
    return madeCopies_.contains(copyRel);
  }

  void indexUpsert(const IndexEntry& entry) {
    std::lock_guard lock(indexMutex_);
    in_.index.upsert(in_.config.pairingId, entry);
  }

  void indexRemove(const std::string& relPath) {
    std::lock_guard lock(indexMutex_);
    in_.index.remove(in_.config.pairingId, relPath);
  }

  const ExecutorRun& in_;
  const EventSink& sink_;
  Sleeper& sleeper_;
  std::stop_token stop_;

  std::mutex sinkMutex_;
  std::mutex indexMutex_;
  std::mutex stateMutex_;  // counters, failures, conflicts
  int64_t transferred_ = 0, bytes_ = 0, deleted_ = 0;
  std::vector<FileFailure> failures_;
  std::vector<ConflictRecord> conflicts_;
  std::set<std::pair<std::string, std::string>> recorded_;
  std::set<std::string> madeCopies_;
};

}  // namespace

std::filesystem::path temporaryDownloadPath(const std::filesystem::path& target) {
  std::string name = pathToUtf8(target.filename()) + kTempSuffix;
  if (name.size() <= NAME_MAX) return target.parent_path() / pathFromUtf8(name);
  // Too long for the file system: a short name derived from the target's.
  std::string shortName = ".tw-" + md5Hex(pathToUtf8(target.filename())).substr(0, 16) + kTempSuffix;
  return target.parent_path() / pathFromUtf8(shortName);
}

void Executor::apply(const ExecutorRun& run, const EventSink& sink, Sleeper& sleeper, std::stop_token stop) {
  Run(run, sink, sleeper, std::move(stop)).execute();
}

}  // namespace tw::engine
