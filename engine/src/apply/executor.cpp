#include "engine/src/apply/executor.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <random>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "core/digest.h"
#include "core/errors.h"
#include "core/text.h"
#include "engine/src/apply/download_writer.h"
#include "engine/src/apply/durable_placer.h"
#include "engine/src/apply/fold_groups.h"
#include "engine/src/apply/hashing_file_source.h"
#include "engine/src/apply/local_tree.h"
#include "engine/src/diff/conflict_name.h"
#include "engine/src/util/hash.h"

namespace tw::engine {
namespace {

// Whether two local files hold the same bytes; false when either is missing.
bool sameBytes(const std::string& a, const std::string& b) {
  std::ifstream left(a, std::ios::binary), right(b, std::ios::binary);
  if (!left || !right) return false;
  constexpr std::size_t kChunk = 64 * 1024;
  std::string x(kChunk, '\0'), y(kChunk, '\0');
  for (;;) {
    left.read(x.data(), kChunk);
    right.read(y.data(), kChunk);
    if (left.gcount() != right.gcount()) return false;
    if (std::string_view(x.data(), left.gcount()) != std::string_view(y.data(), right.gcount())) return false;
    if (left.gcount() == 0 || !left || !right) return !left && !right && left.gcount() == right.gcount();
  }
}

constexpr int64_t kProgressStep = 1'048'576;
// Uploads whose revision the batch learns later wait at most this long, so a
// run that stops leaves few of them out of the index.
constexpr auto kMaxRevisionWait = std::chrono::seconds(1);
constexpr const char* kTempSuffix = ".tarnwicker-tmp";

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1000;
}

// The name of the temporary file a download into `name` is written to. The
// unique part is lower-case hex, so on a disk that folds case no two
// downloads' temporary names fold onto each other, even when their targets do.
std::string temporaryDownloadName(const std::string& name, uint64_t unique) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(unique));
  std::string temp = name + ".~" + hex + kTempSuffix;
  if (temp.size() <= NAME_MAX) return temp;
  // Too long for the file system: a short name derived from the target's.
  return ".tw-" + md5Hex(name).substr(0, 16) + "-" + hex + kTempSuffix;
}

// A number no other download of this process takes, and unlikely in another.
uint64_t nextDownloadNumber() {
  static const uint64_t base = [] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
  }();
  static std::atomic<uint64_t> counter{0};
  return base + counter.fetch_add(1);
}

// The folder a relative path lies in; "" for the root.
std::string folderOf(const std::string& relPath) {
  const auto slash = relPath.rfind('/');
  return slash == std::string::npos ? std::string() : relPath.substr(0, slash);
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
    SyncReport outcome;
    // However the run ends, what its writes left on the server is recorded,
    // so the next run removes it.
    struct RecordLeftovers {
      Run& run;
      ~RecordLeftovers() { run.recordLeftovers(); }
    } recordLeftovers{*this};
    try {
      in_.provider.setDeviceName(in_.config.deviceName);
      batch_ = in_.provider.beginBatch(in_.concurrency);
      if (batch_) countFolderUploads();
      removeRecordedLeftovers();
      tree_.emplace(in_.config.localRoot);
      placer_.emplace(
          [this](const std::vector<IndexEntry>& rows) {
            std::lock_guard lock(indexMutex_);
            in_.index.upsertAll(in_.config.pairingId, rows);
          },
          [this](const std::vector<IndexEntry>& rows) { notePlacings(rows); }, stop_);
      // The names a write may meet on the server that differ only in case.
      folds_ = FoldGroups(in_.sides, in_.plan);
      // A deletion whose name differs from a transfer's only in case goes
      // first: where the names are one file (a server or disk that folds
      // case), the transfer after it keeps the file, where the other order
      // would delete what the transfer just wrote.
      std::vector<bool> early(in_.plan.ops.size());
      for (std::size_t i = 0; i < in_.plan.ops.size(); ++i) {
        const SyncOp& op = in_.plan.ops[i];
        if (!isDeletion(op.kind) || !folds_.foldsOntoTransfer(op.relPath)) continue;
        early[i] = true;
        if (stopped() || failed()) break;
        runOperation(op);
      }
      std::vector<const SyncOp*> transfers, afterDeletions;
      splitTransfers(transfers, afterDeletions);
      runTransfers(transfers);
      placer_->drain();
      settleAllRevisions();
      for (std::size_t i = 0; i < in_.plan.ops.size(); ++i) {
        if (stopped() || failed()) break;
        if (isDeletion(in_.plan.ops[i].kind) && !early[i]) runOperation(in_.plan.ops[i]);
      }
      if (!afterDeletions.empty() && !stopped() && !failed()) {
        runTransfers(afterDeletions);
        placer_->drain();
        settleAllRevisions();
      }
      if (stopped()) return;
      if (failed()) std::rethrow_exception(runError());
      outcome = report(started, failures_.empty() ? SyncStatus::ok : SyncStatus::partial);
    } catch (...) {
      if (stopped()) return;
      std::string text = errorText(std::current_exception());
      {
        std::lock_guard lock(stateMutex_);
        failures_.push_back(FileFailure{"", text});
      }
      outcome = report(started, SyncStatus::failed);
    }
    // A consumer that refuses even the report ends the run with its error.
    std::lock_guard lock(sinkMutex_);
    if (!stopped()) sink_(CycleCompleted{std::move(outcome)});
  }

 private:
  bool stopped() const { return stop_.stop_requested(); }
  bool failed() const { return failed_.load(); }
  std::exception_ptr runError() {
    std::lock_guard lock(errorMutex_);
    return runError_;
  }
  // The run fails as a whole with the first such error: no operation starts
  // after it and the consumer receives nothing more but the report.
  void failRun(std::exception_ptr error) {
    std::lock_guard lock(errorMutex_);
    if (!runError_) runError_ = std::move(error);
    failed_ = true;
  }

  // Hands an event of an operation to the consumer. A consumer that throws
  // fails the run as a whole, not the operation, on whichever thread it was
  // called.
  void emit(const SyncEvent& event) {
    std::lock_guard lock(sinkMutex_);
    if (stopped() || failed()) return;
    try {
      sink_(event);
    } catch (...) {
      failRun(std::current_exception());
    }
  }

  const LocalTree& tree() const { return *tree_; }

  SyncReport report(std::chrono::steady_clock::time_point started, SyncStatus status) {
    std::lock_guard lock(stateMutex_);
    // The copies the provider made on its own tell the user as the plan's do.
    for (auto& copy : in_.provider.conflictCopies())
      conflicts_.push_back(ConflictRecord{std::move(copy.relPath), std::move(copy.conflictRelPath), in_.config.deviceName});
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    return SyncReport{
        in_.config.pairingId, in_.startedAtMs, elapsed.count(), transferred_, bytes_, deleted_, status, failures_,
        conflicts_,           in_.notes};
  }

  // The transfers in plan order. Those that need the room a deletion or a
  // conflict of the plan makes (a file where a folder goes, or a folder
  // where a file goes) come after the deletions: a folder's files must go
  // before a file takes its name, a file before a folder takes its name.
  void splitTransfers(std::vector<const SyncOp*>& first, std::vector<const SyncOp*>& afterDeletions) const {
    std::set<std::string_view> deleted, cleared;
    for (const auto& op : in_.plan.ops) {
      if (isDeletion(op.kind)) deleted.insert(op.relPath);
      if (isDeletion(op.kind) || op.kind == OpKind::conflict) cleared.insert(op.relPath);
    }
    auto waits = [&](const SyncOp& op) {
      if (cleared.empty()) return false;
      std::string_view path = op.relPath;
      for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
        if (cleared.contains(path.substr(0, slash))) return true;
      if (op.kind == OpKind::conflict || deleted.empty()) return false;
      const std::string folder = op.relPath + "/";
      auto below = deleted.lower_bound(folder);
      return below != deleted.end() && below->starts_with(folder);
    };
    for (const auto& op : in_.plan.ops)
      if (!isDeletion(op.kind)) (waits(op) ? afterDeletions : first).push_back(&op);
  }

  void runTransfers(const std::vector<const SyncOp*>& transfers) {
    std::size_t workers = static_cast<std::size_t>(std::max(in_.concurrency, 1));
    workers = std::min(workers, transfers.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      try {
        while (!stopped() && !failed()) {
          std::size_t i = next.fetch_add(1);
          if (i >= transfers.size()) return;
          runOperation(*transfers[i]);
        }
      } catch (...) {
        // Nothing may leave a transfer thread; the run ends with the error.
        failRun(std::current_exception());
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
    if (failed()) return;
    bool ended = true;
    try {
      // Once a request found the server stalled, nothing that needs the
      // server is tried or waited for again in this run: each further try
      // would sit out the whole stall limit once more.
      ended = withRetry(
          [&] {
            if (op.kind != OpKind::deleteLocal)
              if (auto stalled = in_.provider.stallFailure()) std::rethrow_exception(stalled);
            return attempt(op);
          },
          [&](const std::exception_ptr& e) { return !in_.provider.stallFailure() && in_.provider.isTransientError(e); },
          sleeper_, stop_);
    } catch (...) {
      if (stopped()) return;
      std::string text = errorText(std::current_exception());
      uploadEnded(op);
      opFailed(op, std::move(text));
      return;
    }
    uploadEnded(op);
    // An upload whose revision the batch learns later ends when it does.
    if (ended) opCompleted(op);
  }

  // The one end of an operation: counted and reported as done, or as failed.
  void opCompleted(const SyncOp& op) {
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
  void opFailed(const SyncOp& op, std::string text) {
    if (stopped()) return;
    {
      std::lock_guard lock(stateMutex_);
      failures_.push_back(FileFailure{op.relPath, std::move(text)});
      if (op.kind == OpKind::deleteRemote) failedRemoteDeletions_.insert(op.relPath);
    }
    emit(OpFailed{op});
  }

  // One attempt; false when the operation's end is left to the batch that
  // learns its upload's revision or to the placer.
  bool attempt(const SyncOp& op) {
    const int64_t at = nowMs();
    switch (op.kind) {
      case OpKind::upload:
        // A file that takes a folder's place goes only where each of the
        // plan's deletions in that folder went through: a server that keeps
        // a file and a folder of one name apart (S3's keys and prefixes)
        // would otherwise hold both, the file beside a version another
        // device wrote in the folder.
        if (folderStaysOnServer(op.relPath)) throw RemoteChangedError();
        return !uploadFile(op, op.relPath, at).endsLater;
      case OpKind::download:
        return !downloadFile(op, op.relPath, at, scannedEntry(op.relPath), op.relPath, /*placeLater=*/true).endsLater;
      case OpKind::deleteRemote:
        in_.provider.remove(op.relPath, remoteBase(op.relPath), stop_);
        indexRemove(op.relPath);
        break;
      case OpKind::deleteLocal:
        deleteLocal(op.relPath);
        break;
      case OpKind::conflict:
        conflict(op, at);
        break;
    }
    return true;
  }

  // What a write at relPath may replace on the server: the file the run
  // listed there, or nothing.
  // A retry after this run's own write at the path (a conflict copy sent
  // before its download failed) expects that write.
  WriteBase remoteBase(const std::string& relPath) {
    {
      std::lock_guard lock(stateMutex_);
      if (auto it = written_.find(relPath); it != written_.end()) return WriteBase::listed(it->second);
    }
    const PathRow* row = in_.sides.find(relPath);
    if (row && row->hasRemote()) return WriteBase::listed(row->remoteEntry());
    WriteBase base = WriteBase::nothing(folds_.foldsOntoAnother(relPath));
    if (row && row->hasIndexRef()) {
      RemoteEntry gone;
      gone.relPath = relPath;
      gone.size = row->indexSize;
      gone.ref = std::string(row->indexRef());
      base.gone = std::move(gone);
    }
    return base;
  }

  // The scanned file at relPath, or null.
  const PathRow* scannedEntry(const std::string& relPath) const {
    const PathRow* row = in_.sides.find(relPath);
    return row && row->hasLocal() ? row : nullptr;
  }

  // Refuses to replace or delete a local file the user changed since the scan.
  static bool isScannedFile(const EntryStatus& now, const PathRow* scanned) {
    return scanned && now.kind == EntryStatus::Kind::file && now.size == scanned->localSize &&
           now.mtimeMicros == scanned->localMtime;
  }
  static void requireUnchangedSinceScan(const std::optional<EntryStatus>& now, const std::string& relPath,
                                        const PathRow* scanned) {
    if (!now || isScannedFile(*now, scanned)) return;
    throw StateError("Local file changed during the sync and was left as it is: " + relPath);
  }

  // Makes way for a downloaded file: a file the scan saw may be replaced, a
  // folder holding no files is removed; anything else stays and fails.
  static void makeWayFor(const LocalTree::Folder& folder, const std::string& name, const std::string& relPath,
                         const PathRow* scanned) {
    auto now = folder.status(name);
    // Something other than the scanned file answers for the name, and the
    // folder lists nothing under it: the disk folds case and another file's
    // name differs only in case. (The scan saw real names, so a file that
    // is still the scanned one needs no look at the folder.)
    if (now && !isScannedFile(*now, scanned) && !folder.listsExactly(name)) throw CaseClashError();
    if (now && now->kind == EntryStatus::Kind::folder) {
      folder.removeFolderHoldingNoFiles(name, relPath);
      return;
    }
    requireUnchangedSinceScan(now, relPath, scanned);
  }

  // What an upload or a download left in place: the local file's size and
  // time, and for an upload the server's answer.
  struct Placed {
    int64_t size = 0;
    int64_t mtimeMicros = 0;
    RemoteEntry stored;
    // The operation ends later: the batch learns the upload's revision, or
    // the placer puts the download in place.
    bool endsLater = false;
  };

  Placed uploadFile(const SyncOp& op, const std::string& relPath, int64_t at) {
    const std::string path = tree().pathOf(relPath);
    auto parent = tree().parentOf(relPath);
    std::optional<EntryStatus> st;
    if (parent) st = parent->folder.status(parent->name);
    if (!st) throw FileSystemError("Cannot read file status", path, ENOENT);
    if (st->kind == EntryStatus::Kind::link) throw StateError("Refusing to follow the symbolic link at " + relPath);
    if (st->kind != EntryStatus::Kind::file) throw StateError("Not a regular file, nothing was uploaded: " + relPath);
    Progress progress;
    HashingFileSource source(
        pathFromUtf8(path), relPath, st->size,
        [&](int64_t bytes) { progress.update(bytes, [&](int64_t b) {
                               emit(OpProgress{op, b});
                             }); },
        [&] { return parent->folder.openRead(parent->name).release(); },
        // Noted before the server can hold it whole: a run ended before the
        // row still tells the next which server version is this one.
        [&](const std::string& md5) {
          noteSending(IndexEntry{relPath, st->size, st->mtimeMicros, md5, std::nullopt, nowMs()});
        });
    const WriteBase base = remoteBase(relPath);
    RemoteEntry stored;
    if (base.checkCase) {
      // Uploads whose names fold together ask and write one at a time, so
      // the second's question sees the first's file.
      auto placing = folds_.lockFor(relPath);
      stored = in_.provider.upload(source, base, stop_);
    } else {
      stored = in_.provider.upload(source, base, stop_);
    }
    if (stored.size != source.length()) storedOtherwise(relPath, stored);
    // Only a conflict writes a path twice in a run (its copy, again on a
    // retry after the download failed); the retry expects this write.
    if (op.kind == OpKind::conflict) {
      std::lock_guard lock(stateMutex_);
      written_.insert_or_assign(relPath, stored);
    }
    IndexEntry entry{relPath, st->size, st->mtimeMicros, source.md5(), stored.ref, at};
    Placed placed{st->size, st->mtimeMicros, stored};
    if (batch_ && stored.ref.empty()) {
      if (op.kind == OpKind::upload) {
        // No revision yet: the batch learns it with those of the folder's
        // other uploads once they are done, and the operation ends then.
        placed.endsLater = true;
        awaitRevision(Awaiting{std::move(entry), &op});
        return placed;
      }
      // A conflict's copy learns it now: its outcome is the operation's.
      const ProviderBatch::Learned learned = judged(relPath, learnOne(relPath), st->size);
      if (learned.storedOtherwise)
        storedOtherwise(relPath, RemoteEntry{relPath, -1, std::nullopt, std::nullopt, learned.ref.value_or("")});
      if (learned.otherVersion) throw RemoteChangedError();
      entry.remoteRef = learned.ref;
      placed.stored.ref = learned.ref.value_or("");
    }
    indexUpsert(entry);
    return placed;
  }

  // A version that nothing names as the upload's is the upload stored short
  // only where it holds the start of what was sent: another writer's file is
  // no cut of ours, and the next run must not send ours over it.
  ProviderBatch::Learned judged(const std::string& relPath, ProviderBatch::Learned got, int64_t sent) {
    if (!got.otherVersion || !got.ref || got.size < 0 || got.size >= sent) return got;
    try {
      const std::string remote = md5OfListed(RemoteEntry{relPath, got.size, std::nullopt, std::nullopt, *got.ref});
      auto parent = tree().parentOf(relPath);
      if (!parent) return got;
      const UniqueFd fd = parent->folder.openRead(parent->name);
      Digest local(Digest::Kind::md5);
      std::string buffer(65536, '\0');
      for (int64_t left = got.size; left > 0;) {
        const ssize_t r = ::read(fd.get(), buffer.data(), static_cast<std::size_t>(std::min<int64_t>(left, 65536)));
        if (r <= 0) return got;
        local.update(buffer.data(), static_cast<std::size_t>(r));
        left -= r;
      }
      if (local.finishHex() == remote) got.otherVersion = false, got.storedOtherwise = true;
    } catch (...) {
    }
    return got;
  }

  // The batch's answer for one upload; nothing learned when it could not ask.
  ProviderBatch::Learned learnOne(const std::string& relPath) {
    try {
      auto learned = batch_->learn({relPath}, stop_);
      if (learned.size() == 1) return learned.front();
    } catch (...) {
    }
    return {};
  }

  // The server answered an upload with a version of another length than
  // sent: the upload failed, and the local file stays the truth. Where the
  // answer names that version, the index takes it as the remote side with
  // no local side in step, so the next run sends the file again over
  // exactly that version (a two-way run would otherwise take it for another
  // device's edit); where it names none, the index keeps its row. A retry
  // in this run may replace that version too.
  [[noreturn]] void storedOtherwise(const std::string& relPath, const RemoteEntry& stored) {
    if (!stored.ref.empty()) {
      {
        std::lock_guard lock(stateMutex_);
        written_.insert_or_assign(relPath, stored);
      }
      recordStoredOtherwise(relPath, stored.ref);
    }
    throw UploadNotStoredError();
  }

  // The uploads of each folder the plan holds, so that the revisions of a
  // folder's uploads are asked for once its last one has ended.
  void countFolderUploads() {
    for (const auto& op : in_.plan.ops)
      if (op.kind == OpKind::upload) ++folders_[folderOf(op.relPath)].uploadsLeft;
  }

  // An upload waiting for its revision, and its operation, which ends with it.
  struct Awaiting {
    IndexEntry entry;
    const SyncOp* op = nullptr;
  };

  void awaitRevision(Awaiting entry) {
    std::vector<Awaiting> due;
    {
      std::lock_guard lock(batchMutex_);
      auto& folder = folders_[folderOf(entry.entry.relPath)];
      const auto now = std::chrono::steady_clock::now();
      if (folder.waiting.empty()) folder.firstWaitingAt = now;
      folder.waiting.push_back(std::move(entry));
      // A long folder is settled in parts: a stop loses no more than those.
      if (now - folder.firstWaitingAt >= kMaxRevisionWait) due.swap(folder.waiting);
    }
    settleRevisions(std::move(due));
  }

  // An upload operation ended, stored or failed: when it was its folder's
  // last, the folder's waiting uploads learn their revisions now.
  void uploadEnded(const SyncOp& op) {
    if (!batch_ || op.kind != OpKind::upload) return;
    std::vector<Awaiting> due;
    {
      std::lock_guard lock(batchMutex_);
      auto& folder = folders_[folderOf(op.relPath)];
      if (--folder.uploadsLeft > 0) return;
      due.swap(folder.waiting);
    }
    settleRevisions(std::move(due));
  }

  void settleAllRevisions() {
    if (!batch_) return;
    std::vector<Awaiting> due;
    {
      std::lock_guard lock(batchMutex_);
      for (auto& [name, folder] : folders_)
        for (auto& entry : folder.waiting) due.push_back(std::move(entry));
      folders_.clear();
    }
    settleRevisions(std::move(due));
  }

  // Records the uploads in the index with the revisions the batch learned,
  // and ends their operations. One it could not learn (the request failed,
  // the run stopped, or the file changed since its upload) goes in without
  // one: the next run then compares the content before it takes the remote
  // file for another version, where a wrong revision would hide another
  // writer's change. A version that nothing names as ours is not recorded as
  // ours either, and the upload fails as changed on the server.
  void settleRevisions(std::vector<Awaiting> entries) {
    if (entries.empty()) return;
    std::vector<ProviderBatch::Learned> learned;
    if (!stopped()) {
      std::vector<std::string> paths;
      paths.reserve(entries.size());
      for (const auto& waiting : entries) paths.push_back(waiting.entry.relPath);
      try {
        learned = batch_->learn(paths, stop_);
      } catch (...) {
        learned.clear();
      }
    }
    if (learned.size() != entries.size()) learned.assign(entries.size(), {});
    for (std::size_t i = 0; i < entries.size(); ++i) {
      IndexEntry& entry = entries[i].entry;
      ProviderBatch::Learned got = judged(entry.relPath, std::move(learned[i]), entry.localSize);
      try {
        if (got.storedOtherwise) {
          // Stored at another length than sent: the local file stays the
          // truth, and the next run sends it again.
          if (got.ref) recordStoredOtherwise(entry.relPath, std::move(*got.ref));
          throw UploadNotStoredError();
        }
        entry.remoteRef = got.otherVersion ? std::nullopt : std::move(got.ref);
        indexUpsert(entry);
        if (got.otherVersion) throw RemoteChangedError();
      } catch (...) {
        opFailed(*entries[i].op, errorText(std::current_exception()));
        continue;
      }
      opCompleted(*entries[i].op);
    }
  }

  // The index row of a path whose server version is this run's upload
  // stored otherwise than sent: that version as the remote side, and a
  // local side no file has (size -1, no time, no hash), so the local file
  // reads as changed and the next run sends it again over exactly that
  // version, where a two-way run would otherwise take the version for
  // another device's edit.
  void recordStoredOtherwise(const std::string& relPath, std::string storedRef) {
    indexUpsert(IndexEntry{relPath, -1, 0, std::nullopt, std::move(storedRef), nowMs()});
  }

  Placed downloadFile(const SyncOp& op, const std::string& relPath, int64_t at, const PathRow* scanned) {
    return downloadFile(op, relPath, at, scanned, relPath);
  }

  // The remote file at `from` into the local `relPath`. Its bytes reach the
  // disk before it takes its name, and its folder before its row is
  // written; with `placeLater` the placer does that with other downloads and
  // ends the operation.
  Placed downloadFile(const SyncOp& op, const std::string& relPath, int64_t at, const PathRow* scanned,
                      const std::string& from, bool placeLater = false) {
    // The version the run listed at `from`: only its bytes take the place.
    const PathRow* source = in_.sides.find(from);
    if (!source || !source->hasRemote())
      throw StateError("No listed remote file to download, nothing was changed: " + from);
    const RemoteEntry version = source->remoteEntry();
    auto parent = tree().parentOf(relPath, /*create=*/true);
    const LocalTree::Folder& folder = parent->folder;
    const std::string& name = parent->name;
    // The temporary file is this download's own: made new, never opened
    // over another's (on a disk that folds case, two targets that differ
    // only in case would otherwise share one).
    std::string tempName;
    UniqueFd fd;
    for (int tries = 0;; ++tries) {
      tempName = temporaryDownloadName(name, nextDownloadNumber());
      try {
        fd = folder.createFile(tempName);
        break;
      } catch (const FileSystemError& e) {
        if (e.osErrno() != EEXIST || tries >= 8) throw;
      }
    }
    const std::string tempPath = folder.pathOf(tempName);
    // A failure before the file takes its name leaves no temporary behind.
    auto dropTemp = [&] {
      fd = UniqueFd();
      try {
        folder.removeFile(tempName);
      } catch (...) {
      }
    };
    std::string md5;
    struct stat st {};
    try {
      Progress progress;
      // The hash is of the bytes as they are written: the file is not read
      // back. Its size and time come from the written file itself, before
      // anyone else can reach it under its name.
      // A file smaller than a piece takes a piece of its own size (the body
      // never passes the listed size): a 256 KiB block for a small file was
      // a mapping of its own, made and unmapped for every download.
      DownloadWriter writer(fd.get(), tempPath,
                            static_cast<std::size_t>(std::min<int64_t>(DownloadWriter::kPieceSize, version.size + 1)));
      in_.provider.openDownload(
          version,
          [&](std::string_view chunk) {
            // A body longer than the listed file (a page served in its
            // place, another version) stops at once rather than fill the disk.
            if (writer.bytes() + static_cast<int64_t>(chunk.size()) > version.size) throw TransferMismatchError();
            writer.append(chunk);
            progress.update(writer.bytes(), [&](int64_t b) { emit(OpProgress{op, b}); });
          },
          stop_);
      md5 = writer.finish();
      if (writer.bytes() != version.size) throw TransferMismatchError();
      if (::fstat(fd.get(), &st) != 0) throw FileSystemError("Cannot read file status", tempPath, errno);
      if (st.st_size != writer.bytes())
        throw StateError("The downloaded file's size differs from the bytes written: " + relPath);
    } catch (...) {
      dropTemp();
      throw;
    }
    const PathRow* listed = in_.sides.find(relPath);
    std::optional<std::string> ref;
    if (listed && listed->hasRemote()) ref = std::string(listed->remoteRef());
    const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000 + st.st_mtim.tv_nsec / 1000;
    const Placed placed{static_cast<int64_t>(st.st_size), mtime, {}, placeLater};
    const IndexEntry intended{relPath, placed.size, mtime, md5, ref, at};
    auto place = [this, relPath, scanned, row = intended](const LocalTree::Parent& target,
                                                          const std::string& temp) mutable {
      // Downloads whose names fold together take their place one at a
      // time, so the second finds the first's file and fails rather than
      // replacing it under the first's index row.
      auto placing = folds_.lockFor(relPath);
      makeWayFor(target.folder, target.name, relPath, scanned);
      target.folder.rename(temp, target.folder, target.name);
      // The row's time is when the file took its place: an edit after it
      // within the disk's time resolution keeps the file's time, and the
      // next scan knows to read such a file.
      row.lastSyncedAtMs = nowMs();
      return row;
    };
    if (placeLater) {
      placer_->add(DurablePlacer::Job{std::move(*parent), tempName, std::move(fd), intended, std::move(place),
                                      [this, &op](std::exception_ptr error) {
                                        if (error)
                                          opFailed(op, errorText(error));
                                        else
                                          opCompleted(op);
                                      }});
      return placed;
    }
    // Only a file that takes the place of the listed one at its own path
    // is noted and recorded: a conflict copy fetched under another name is
    // in step with nothing on the server until its own copy there is made
    // (that upload records it). A row of it before then would read, once
    // the run ended or the copy's upload failed, as a file the server
    // deleted, and the next run would delete the only copy of that version.
    const bool ownPath = relPath == from;
    IndexEntry row;
    try {
      DurablePlacer::flushFile(fd.get(), tempPath);
      if (fd.close() != 0) throw FileSystemError("Cannot write file", tempPath, errno);
      if (ownPath) notePlacings({intended});
      row = place(*parent, tempName);
    } catch (...) {
      dropTemp();
      throw;
    }
    DurablePlacer::flushFolder(folder);
    if (ownPath) indexUpsert(row);
    return placed;
  }

  void deleteLocal(const std::string& relPath) {
    // A folder on the way that is gone took the file with it.
    if (auto parent = tree().parentOf(relPath)) {
      requireUnchangedSinceScan(parent->folder.status(parent->name), relPath, scannedEntry(relPath));
      parent->folder.removeFile(parent->name);
    }
    indexRemove(relPath);
  }

  // What stands at relPath, or none (also when a folder on the way is missing).
  std::optional<EntryStatus> statusOf(const std::optional<LocalTree::Parent>& parent) const {
    if (!parent) return std::nullopt;
    return parent->folder.status(parent->name);
  }

  void conflict(const SyncOp& op, int64_t at) {
    if (!op.conflictRelPath) throw StateError("Conflict operation without a conflict path: " + op.relPath);
    const std::string& copyRel = *op.conflictRelPath;
    // A file on one side only: the other keeps a folder at the path, which
    // stays; the file goes to the copy on both sides.
    const PathRow* row = in_.sides.find(op.relPath);
    const bool listed = row && row->hasRemote();
    auto file = tree().parentOf(op.relPath);
    if (listed && !row->hasLocal()) {
      if (auto local = statusOf(file); local && local->kind == EntryStatus::Kind::folder) {
        keepRemoteFileAsCopy(op, copyRel, at);
        return;
      }
    }
    if (const std::string* existing = in_.plan.existingCopyOf(op.relPath); existing && !listed) {
      if (takeExistingCopy(op, *existing, at)) return;
      // Other bytes after all: that copy comes down as the plan would have
      // had it, and the file gets a copy of its own.
      if (!madeByThisRun(*existing)) downloadFile(op, *existing, at, nullptr);
      std::lock_guard lock(stateMutex_);
      madeCopies_.insert(*existing);
    }
    auto copy = tree().parentOf(copyRel);
    bool copyExists = statusOf(copy).has_value();
    if (copyExists && !madeByThisRun(copyRel))
      throw StateError("A file already exists at the conflict copy's path, nothing was changed: " + copyRel);
    auto local = statusOf(file);
    // Both sides hold a file of one length, and no hash told them apart:
    // the content decides whether they are one version (a run could not
    // learn the server's version, or was ended between placing a file and
    // recording it) or really two.
    if (!copyExists && listed && local && local->kind == EntryStatus::Kind::file && local->size == row->remoteSize &&
        !(row->remoteHash.has() && in_.provider.capabilities().comparableHashes) &&
        inStepByContent(op, *file, *local, row->remoteEntry(), at))
      return;
    if (!copyExists && local && local->kind == EntryStatus::Kind::file) {
      copy = tree().parentOf(copyRel, /*create=*/true);
      file->folder.rename(file->name, copy->folder, copy->name);
      std::lock_guard lock(stateMutex_);
      madeCopies_.insert(copyRel);
    }
    std::optional<std::size_t> record;
    std::optional<ConflictVersion> copyVersion;
    if (statusOf(copy)) {
      {
        std::lock_guard lock(stateMutex_);
        if (recorded_.insert({op.relPath, copyRel}).second) {
          conflicts_.push_back(ConflictRecord{op.relPath, copyRel, in_.config.deviceName, {}, {}});
          record = conflicts_.size() - 1;
        } else {
          for (std::size_t i = 0; i < conflicts_.size(); ++i)
            if (conflicts_[i].relPath == op.relPath && conflicts_[i].conflictRelPath == copyRel) record = i;
        }
      }
      const Placed sent = uploadFile(op, copyRel, at);
      copyVersion = ConflictVersion{sent.size, sent.mtimeMicros, sent.stored.ref, sent.stored.size,
                                    sent.stored.modifiedMs};
    }
    if (!listed) {
      // The remote folder keeps the path; the file's entry is no one's now.
      indexRemove(op.relPath);
      return;
    }
    // The local version now lives at the copy; nothing must stand at the path.
    const Placed got = downloadFile(op, op.relPath, at, nullptr);
    // The versions the conflict's resolution may act on: the other side's as
    // the run listed it (the download's index entry takes the same ref), and
    // the copy as uploaded.
    if (!record) return;
    ConflictVersion fileVersion{got.size, got.mtimeMicros, "", got.size, std::nullopt};
    if (const PathRow* listed = in_.sides.find(op.relPath); listed && listed->hasRemote()) {
      const RemoteEntry entry = listed->remoteEntry();
      fileVersion.remoteRef = entry.ref;
      fileVersion.remoteSize = entry.size;
      fileVersion.remoteModifiedMs = entry.modifiedMs;
    }
    std::lock_guard lock(stateMutex_);
    if (copyVersion) conflicts_[*record].copy = copyVersion;
    conflicts_[*record].file = fileVersion;
  }

  // The local file of a conflict beside a remote folder takes the name of
  // the listed copy `copyRel` where it holds that copy's bytes, and is
  // recorded in step with it: the copy is this file's upload, which another
  // device moved aside before this one recorded it. False, with nothing
  // changed, where the bytes differ or something stands at that name.
  bool takeExistingCopy(const SyncOp& op, const std::string& copyRel, int64_t at) {
    const PathRow* listedCopy = in_.sides.find(copyRel);
    if (!listedCopy || !listedCopy->hasRemote() || madeByThisRun(copyRel)) return false;
    auto file = tree().parentOf(op.relPath);
    const auto local = statusOf(file);
    if (!local || local->kind != EntryStatus::Kind::file || local->size != listedCopy->remoteSize) return false;
    auto copy = tree().parentOf(copyRel, /*create=*/true);
    if (statusOf(copy)) return false;
    std::string md5;
    {
      const UniqueFd fd = file->folder.openRead(file->name);
      md5 = md5OfOpenFile(fd.get(), pathFromUtf8(file->folder.pathOf(file->name)));
    }
    const RemoteEntry version = listedCopy->remoteEntry();
    const bool same = in_.provider.capabilities().comparableHashes && listedCopy->remoteHash.has()
                          ? listedCopy->remoteHash.equalsText(md5)
                          : md5OfListed(version, &op) == md5;
    // Only the file that was read.
    const auto after = statusOf(file);
    if (!same || !after || after->size != local->size || after->mtimeMicros != local->mtimeMicros) return false;
    file->folder.rename(file->name, copy->folder, copy->name);
    DurablePlacer::flushFolder(copy->folder);
    indexUpsert(IndexEntry{copyRel, local->size, local->mtimeMicros, md5, version.ref, at});
    indexRemove(op.relPath);
    std::lock_guard lock(stateMutex_);
    if (recorded_.insert({op.relPath, copyRel}).second)
      conflicts_.push_back(ConflictRecord{op.relPath, copyRel, in_.config.deviceName});
    return true;
  }

  // Whether the local file, as `now` found it, holds the bytes of the listed
  // version; when it does, its row records both in step. The server's
  // version is read once, for its hash only.
  bool inStepByContent(const SyncOp& op, const LocalTree::Parent& file, const EntryStatus& now,
                       const RemoteEntry& version, int64_t at) {
    const std::string remote = md5OfListed(version, &op);
    const UniqueFd fd = file.folder.openRead(file.name);
    const std::string local = md5OfOpenFile(fd.get(), pathFromUtf8(file.folder.pathOf(file.name)));
    if (remote != local) return false;
    // Only the file that was read: one changed meanwhile is a conflict still.
    const auto after = file.folder.status(file.name);
    if (!after || after->size != now.size || after->mtimeMicros != now.mtimeMicros) return false;
    indexUpsert(IndexEntry{op.relPath, now.size, now.mtimeMicros, local, version.ref, at});
    return true;
  }

  // The MD5 of the listed version's bytes, read from the server and kept
  // nowhere; TransferMismatchError for a body of another length. Progress
  // goes to `op` where one is given.
  std::string md5OfListed(const RemoteEntry& version, const SyncOp* op = nullptr) {
    Progress progress;
    return md5OfRemoteFile(in_.provider, version, stop_, [&](int64_t got) {
      if (op) progress.update(got, [&](int64_t b) { emit(OpProgress{*op, b}); });
    });
  }

  // The remote file at the conflict's path, where the local side keeps a
  // folder: it is downloaded to the copy, stored there on the remote too,
  // and only then removed from the path, so the folder can go up.
  void keepRemoteFileAsCopy(const SyncOp& op, const std::string& copyRel, int64_t at) {
    if (statusOf(tree().parentOf(copyRel)) && !madeByThisRun(copyRel))
      throw StateError("A file already exists at the conflict copy's path, nothing was changed: " + copyRel);
    std::string kept = copyRel;
    if (!madeByThisRun(copyRel)) {
      downloadFile(op, copyRel, at, nullptr, op.relPath);
      // A run ended after it had fetched the same copy under the name
      // before this one: that copy is the one to keep (its own upload is
      // planned beside this), not a second of one conflict.
      if (auto earlier = earlierCopyLike(op, copyRel)) {
        if (auto fetched = tree().parentOf(copyRel)) fetched->folder.removeFile(fetched->name);
        kept = *earlier;
      }
      std::lock_guard lock(stateMutex_);
      madeCopies_.insert(kept);
    }
    {
      std::lock_guard lock(stateMutex_);
      if (recorded_.insert({op.relPath, kept}).second) {
        conflicts_.push_back(ConflictRecord{op.relPath, kept, in_.config.deviceName});
      }
    }
    if (kept == copyRel) uploadFile(op, copyRel, at);
    in_.provider.remove(op.relPath, remoteBase(op.relPath), stop_);
    indexRemove(op.relPath);
  }

  // An earlier name of this conflict's copies (the same device and date, a
  // lower number) where a local file holds exactly the bytes now fetched to
  // copyRel; none where there is no such file.
  std::optional<std::string> earlierCopyLike(const SyncOp& op, const std::string& copyRel) {
    const auto on = copyRel.rfind(" on ");
    if (on == std::string::npos || copyRel.size() < on + 4 + 10) return std::nullopt;
    const std::string date = copyRel.substr(on + 4, 10);
    const std::string fetched = pathToUtf8(localPathFor(in_.config.localRoot, copyRel));
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = conflictName(op.relPath, in_.config.deviceName, date, attempt);
      if (name == copyRel) break;
      if (sameBytes(pathToUtf8(localPathFor(in_.config.localRoot, name)), fetched)) return name;
    }
    return std::nullopt;
  }

  // Whether a remote deletion of this run below relPath failed.
  bool folderStaysOnServer(const std::string& relPath) {
    std::lock_guard lock(stateMutex_);
    const std::string folder = relPath + "/";
    auto below = failedRemoteDeletions_.lower_bound(folder);
    return below != failedRemoteDeletions_.end() && below->starts_with(folder);
  }

  bool madeByThisRun(const std::string& copyRel) {
    std::lock_guard lock(stateMutex_);
    return madeCopies_.contains(copyRel);
  }

  void removeRecordedLeftovers() {
    std::vector<std::string> recorded;
    {
      std::lock_guard lock(indexMutex_);
      recorded = in_.index.leftovers(in_.config.pairingId);
    }
    if (recorded.empty()) return;
    std::vector<std::string> gone = in_.provider.removeLeftovers(recorded, stop_);
    std::lock_guard lock(indexMutex_);
    in_.index.updateLeftovers(in_.config.pairingId, {}, gone);
  }

  void recordLeftovers() noexcept {
    try {
      std::vector<std::string> left = in_.provider.leftovers();
      if (left.empty()) return;
      std::lock_guard lock(indexMutex_);
      in_.index.updateLeftovers(in_.config.pairingId, left, {});
    } catch (...) {
      // An index that takes no write now loses only this record: the
      // provider's age-based sweep still finds what it names.
    }
  }

  void indexUpsert(const IndexEntry& entry) {
    std::lock_guard lock(indexMutex_);
    in_.index.upsert(in_.config.pairingId, entry);
  }

  void notePlacings(const std::vector<IndexEntry>& rows) {
    std::lock_guard lock(indexMutex_);
    in_.index.notePlacings(in_.config.pairingId, rows);
  }

  // Outside the index's lock: notes are the store's to serialise, and an
  // upload's last bytes would otherwise wait on another's row.
  void noteSending(const IndexEntry& row) { in_.index.noteSending(in_.config.pairingId, row); }

  void indexRemove(const std::string& relPath) {
    std::lock_guard lock(indexMutex_);
    in_.index.remove(in_.config.pairingId, relPath);
  }

  // This run's uploads that a later write at the same path must expect (a
  // conflict's copy); guarded by stateMutex_.
  std::map<std::string, RemoteEntry> written_;
  // Made once before the first operation.
  FoldGroups folds_;
  const ExecutorRun& in_;
  const EventSink& sink_;
  Sleeper& sleeper_;
  std::stop_token stop_;
  std::optional<LocalTree> tree_;

  std::mutex sinkMutex_;
  std::mutex errorMutex_;
  std::exception_ptr runError_;
  std::atomic<bool> failed_{false};
  std::mutex indexMutex_;
  std::mutex stateMutex_;  // counters, failures, conflicts
  int64_t transferred_ = 0, bytes_ = 0, deleted_ = 0;
  std::vector<FileFailure> failures_;
  std::vector<ConflictRecord> conflicts_;
  std::set<std::string> failedRemoteDeletions_;  // paths of this run's remote deletions that failed
  std::set<std::pair<std::string, std::string>> recorded_;
  std::set<std::string> madeCopies_;

  // The provider's batch, when it gave one, and per folder the uploads still
  // to end and those waiting for their revision.
  struct FolderUploads {
    int64_t uploadsLeft = 0;
    std::vector<Awaiting> waiting;
    std::chrono::steady_clock::time_point firstWaitingAt;
  };
  std::unique_ptr<ProviderBatch> batch_;
  std::mutex batchMutex_;
  std::map<std::string, FolderUploads> folders_;
  // Last, so it ends first: its thread uses everything above.
  std::optional<DurablePlacer> placer_;
};

}  // namespace

std::string md5OfRemoteFile(RemoteProvider& provider, const RemoteEntry& version, std::stop_token stop,
                            const std::function<void(int64_t)>& onBytes) {
  Digest digest(Digest::Kind::md5);
  int64_t got = 0;
  provider.openDownload(
      version,
      [&](std::string_view chunk) {
        got += static_cast<int64_t>(chunk.size());
        if (got > version.size) throw TransferMismatchError();
        digest.update(chunk);
        if (onBytes) onBytes(got);
      },
      std::move(stop));
  if (got != version.size) throw TransferMismatchError();
  return digest.finishHex();
}

std::filesystem::path temporaryDownloadPath(const std::filesystem::path& target, uint64_t unique) {
  return target.parent_path() / pathFromUtf8(temporaryDownloadName(pathToUtf8(target.filename()), unique));
}

void Executor::apply(const ExecutorRun& run, const EventSink& sink, Sleeper& sleeper, std::stop_token stop) {
  Run(run, sink, sleeper, std::move(stop)).execute();
}

}  // namespace tw::engine
