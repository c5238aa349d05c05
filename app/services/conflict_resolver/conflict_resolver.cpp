#include "app/services/conflict_resolver/conflict_resolver.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cerrno>
#include <set>

#include "app/data/pairing_folders.h"
#include "app/services/provider_factory/provider_factory.h"
#include "core/errors.h"
#include "core/text.h"
#include "engine/src/apply/hashing_file_source.h"
#include "engine/src/apply/local_tree.h"
#include "engine/src/index/sqlite_index_store.h"
#include "engine/src/util/hash.h"
#include "engine/src/util/paths.h"

namespace tw::app {
namespace {

constexpr std::size_t kFailureChars = 160;

// Starts fn on a pool thread; the future gives back its failure, if any.
// The failure travels as a value, since QtConcurrent would wrap a standard
// exception in its own type. A plain function, not a coroutine: the
// callable is built and moved outside any coroutine frame.
template <typename Fn>
QFuture<std::exception_ptr> startOffLoop(Fn fn) {
  return QtConcurrent::run([fn = std::move(fn)]() mutable -> std::exception_ptr {
    try {
      fn();
      return nullptr;
    } catch (...) {
      return std::current_exception();
    }
  });
}

QFuture<std::exception_ptr> startResolve(std::string localRoot, engine::RemoteProvider* provider,
                                         ConflictResolution resolution, data::ConflictRow row,
                                         std::optional<ConflictIndex> index,
                                         std::shared_ptr<ResolutionView> view) {
  return startOffLoop([localRoot = std::move(localRoot), provider, resolution, row = std::move(row),
                       index = std::move(index), view = std::move(view)] {
    resolveConflictNow(localRoot, *provider, resolution, row, index, {}, view.get());
  });
}

QFuture<std::exception_ptr> startDispose(std::unique_ptr<engine::RemoteProvider> provider) {
  auto shared = std::make_shared<std::unique_ptr<engine::RemoteProvider>>(std::move(provider));
  return startOffLoop([shared] { disposeProvider(std::move(*shared)); });
}

// The rows come from the database, which is outside data: a path that is not
// a plain relative path, points into the metadata folder or names the file
// itself as its copy would make the operations below touch the wrong file.
void checkRow(const data::ConflictRow& row) {
  for (const std::string* path : {&row.relPath, &row.conflictRelPath}) {
    if (!engine::isSafeRelPath(*path) || engine::IgnoreRules::ignoresFile(*path))
      throw StateError("Refusing a conflict with an unsafe path: " + *path);
  }
  if (row.relPath == row.conflictRelPath)
    throw StateError("Refusing a conflict whose copy is the file itself: " + row.relPath);
}

// Every entry is reached through engine::LocalTree: each folder on the way
// is opened from the root without following a link, so a link put in place
// of a folder cannot lead a removal, a read or a move outside the pairing's
// folder; such a link fails the resolution with the tree's StateError.
bool exists(const std::optional<engine::LocalTree::Parent>& at) {
  return at && at->folder.status(at->name).has_value();
}

std::optional<engine::EntryStatus> statusOf(const std::optional<engine::LocalTree::Parent>& at) {
  if (!at) return std::nullopt;
  return at->folder.status(at->name);
}

// The local file at a path is a version the resolution may act on: the one
// recorded with the conflict, or the one a later run (or this resolution's
// own earlier step) left in step in the index.
bool localVouched(const std::optional<engine::EntryStatus>& now, const std::optional<engine::ConflictVersion>& recorded,
                  const std::optional<engine::IndexEntry>& inStep) {
  if (!now || now->kind != engine::EntryStatus::Kind::file) return false;
  if (recorded && now->size == recorded->localSize && now->mtimeMicros == recorded->localMtimeMicros) return true;
  return inStep && now->size == inStep->localSize && now->mtimeMicros == inStep->localMtime;
}

// The same for the server's file, by its ref; a version recorded without a
// ref vouches for nothing.
bool remoteVouched(const std::optional<engine::RemoteEntry>& now,
                   const std::optional<engine::ConflictVersion>& recorded,
                   const std::optional<engine::IndexEntry>& inStep) {
  if (!now || now->ref.empty()) return false;
  if (recorded && !recorded->remoteRef.empty() && now->ref == recorded->remoteRef) return true;
  return inStep && inStep->remoteRef && now->ref == *inStep->remoteRef;
}

// What a write at a path may replace: the version just checked, or nothing.
engine::WriteBase baseOf(const std::optional<engine::RemoteEntry>& now) {
  return now ? engine::WriteBase::listed(*now) : engine::WriteBase::nothing();
}

// A guarded write that the server refused changed nothing: the resolution
// is refused like one whose check failed.
template <typename Fn>
void guarded(Fn write) {
  try {
    write();
  } catch (const RemoteChangedError&) {
    throw ConflictChangedError();
  }
}

// The four versions a resolution acts on, checked before anything is
// touched. A file that the choice replaces (keepMine's file) or removes (the
// copy) may be gone on either side: nothing of it is lost then.
struct Checked {
  std::optional<engine::LocalTree::Parent> file, copy;
  std::optional<engine::EntryStatus> fileNow, copyNow;
  std::optional<engine::RemoteEntry> remoteFile, remoteCopy;
};

Checked checkVersions(const engine::LocalTree& tree, const data::ConflictRow& row, const ResolutionView& view,
                      ConflictResolution resolution) {
  Checked c;
  c.file = tree.parentOf(row.relPath);
  c.copy = tree.parentOf(row.conflictRelPath);
  c.fileNow = statusOf(c.file);
  c.copyNow = statusOf(c.copy);
  c.remoteFile = view.remote(row.relPath);
  c.remoteCopy = view.remote(row.conflictRelPath);
  const bool fileMayBeGone = resolution == ConflictResolution::keepMine;
  const bool ok = ((!c.fileNow && fileMayBeGone) || localVouched(c.fileNow, row.file, view.inStep(row.relPath))) &&
                  (!c.copyNow || localVouched(c.copyNow, row.copy, view.inStep(row.conflictRelPath))) &&
                  ((!c.remoteFile && fileMayBeGone) || remoteVouched(c.remoteFile, row.file, view.inStep(row.relPath))) &&
                  (!c.remoteCopy || remoteVouched(c.remoteCopy, row.copy, view.inStep(row.conflictRelPath)));
  if (!ok) throw ConflictChangedError();
  return c;
}

void keepTheirs(const engine::LocalTree& tree, engine::RemoteProvider& provider, const data::ConflictRow& row,
                ResolutionView& view, std::stop_token stop) {
  const Checked c = checkVersions(tree, row, view, ConflictResolution::keepTheirs);
  // Removes what stands at the copy's path itself, a link too, never what a
  // link points to.
  if (c.copyNow) c.copy->folder.removeFile(c.copy->name);
  guarded([&] { provider.remove(row.conflictRelPath, baseOf(c.remoteCopy), stop); });
  view.removed(row.conflictRelPath);
}

// The file now holds the same content on both sides, the uploaded copy's.
void recordInStep(const ConflictIndex& index, const engine::LocalTree::Parent& file, const data::ConflictRow& row,
                  const engine::RemoteEntry& stored, const std::optional<std::string>& md5,
                  ResolutionView& view) noexcept {
  try {
    auto st = file.folder.status(file.name);
    if (!st || st->kind != engine::EntryStatus::Kind::file) return;
    engine::IndexEntry entry{row.relPath, st->size, st->mtimeMicros, md5, stored.ref, index.clock.nowMs()};
    view.recordInStep(index, entry);
  } catch (...) {
    // Only the next run's comparison is at stake; the files are resolved.
  }
}

void keepMine(const engine::LocalTree& tree, engine::RemoteProvider& provider, const data::ConflictRow& row,
              const std::optional<ConflictIndex>& index, ResolutionView& view, std::stop_token stop) {
  const std::string copyPath = tree.pathOf(row.conflictRelPath);
  auto copy = tree.parentOf(row.conflictRelPath);
  std::optional<engine::EntryStatus> st;
  if (copy) st = copy->folder.status(copy->name);
  if (!st) throw FileSystemError("Cannot read file status", copyPath, ENOENT);
  // The copy itself, not what a link there points to: the engine never
  // follows links, and a link could lead out of the pairing's folder.
  if (st->kind != engine::EntryStatus::Kind::file) throw FileSystemError("Not a regular file", copyPath);
  const Checked c = checkVersions(tree, row, view, ConflictResolution::keepMine);
  engine::HashingFileSource source(engine::pathFromUtf8(copyPath), row.relPath, st->size, {},
                                   [&] { return copy->folder.openRead(copy->name).release(); });
  engine::RemoteEntry stored;
  guarded([&] { stored = provider.upload(source, baseOf(c.remoteFile), stop); });
  view.wrote(stored);
  std::optional<engine::LocalTree::Parent> file;
  if (exists(copy)) {
    file = tree.parentOf(row.relPath, /*create=*/true);
    // The user may have saved the file while the upload ran: that edit
    // stays, and the next run finds the file changed on both sides.
    const auto now = statusOf(file);
    if (now.has_value() != c.fileNow.has_value() ||
        (now && (now->kind != c.fileNow->kind || now->size != c.fileNow->size ||
                 now->mtimeMicros != c.fileNow->mtimeMicros)))
      throw ConflictChangedError();
    copy->folder.rename(copy->name, file->folder, file->name);
  }
  // Recorded before the copy's remote delete: the file is in step even if
  // that delete fails.
  if (index && file) recordInStep(*index, *file, row, stored, source.md5(), view);
  guarded([&] { provider.remove(row.conflictRelPath, baseOf(c.remoteCopy), stop); });
  view.removed(row.conflictRelPath);
}

ConflictResolver::ChoiceFn choicesFrom(std::map<int64_t, ConflictResolution> choices) {
  return [choices = std::move(choices)](int64_t id) -> std::optional<ConflictResolution> {
    auto it = choices.find(id);
    if (it == choices.end()) return std::nullopt;
    return it->second;
  };
}

// A row id seen again keeps its first place and takes the later choice.
void setResolved(std::vector<std::pair<int64_t, ConflictResolution>>& resolved, int64_t id, ConflictResolution choice) {
  for (auto& entry : resolved)
    if (entry.first == id) {
      entry.second = choice;
      return;
    }
  resolved.emplace_back(id, choice);
}

}  // namespace

std::string toString(ConflictResolution resolution) {
  return "ConflictResolution." + std::string(kConflictResolutionNames.name(resolution));
}

ResolutionView::ResolutionView(const std::vector<data::ConflictRow>& rows) : mutex_(std::make_unique<std::mutex>()) {
  for (const auto& row : rows) {
    paths_.insert(row.relPath);
    paths_.insert(row.conflictRelPath);
  }
}

void ResolutionView::take(engine::RemoteProvider& provider, const std::optional<ConflictIndex>& index,
                          std::stop_token stop) {
  // The rows of a batch that start together wait here for the one look.
  const std::lock_guard lock(*mutex_);
  if (failure_) std::rethrow_exception(failure_);
  if (taken_) return;
  if (index) {
    // Without the index the recorded versions alone vouch. Kept open for
    // what the resolutions record: a batch of thousands would otherwise
    // open the file once a row.
    try {
      store_ = std::make_unique<engine::SqliteIndexStore>(index->indexDbPath);
      store_->visitAll(index->pairingId, [&](engine::IndexEntry&& entry) {
        if (paths_.contains(entry.relPath)) inStep_.insert_or_assign(entry.relPath, std::move(entry));
      });
    } catch (...) {
      inStep_.clear();
      store_.reset();
      storeFailed_ = true;
    }
  }
  // Afresh from the server: a listing that fails ends the resolution before
  // anything is touched, and every later row of the batch with it.
  try {
    provider.list(
        [&](engine::RemoteEntry entry) {
          if (!paths_.contains(entry.relPath)) return;
          // Another device's unfinished write there: its version stays
          // unknown, whatever else the listing says of the path.
          if (const auto it = remote_.find(entry.relPath); it != remote_.end() && it->second.unsettled) return;
          remote_.insert_or_assign(entry.relPath, std::move(entry));
        },
        stop);
  } catch (...) {
    failure_ = std::current_exception();
    throw;
  }
  taken_ = true;
}

std::optional<engine::RemoteEntry> ResolutionView::remote(const std::string& relPath) const {
  const std::lock_guard lock(*mutex_);
  auto it = remote_.find(relPath);
  if (it == remote_.end()) return std::nullopt;
  return it->second;
}

std::optional<engine::IndexEntry> ResolutionView::inStep(const std::string& relPath) const {
  const std::lock_guard lock(*mutex_);
  auto it = inStep_.find(relPath);
  if (it == inStep_.end()) return std::nullopt;
  return it->second;
}

void ResolutionView::wrote(const engine::RemoteEntry& entry) {
  // An answer without a ref (a batch would learn it) vouches for nothing: a
  // later row at the same path is then refused, never misled.
  const std::lock_guard lock(*mutex_);
  remote_.insert_or_assign(entry.relPath, entry);
}

void ResolutionView::removed(const std::string& relPath) {
  const std::lock_guard lock(*mutex_);
  remote_.erase(relPath);
}

ResolutionView::~ResolutionView() {
  try {
    if (store_) store_->close();
  } catch (...) {
  }
}

void ResolutionView::recordInStep(const ConflictIndex& index, const engine::IndexEntry& entry) noexcept {
  try {
    const std::lock_guard lock(*mutex_);
    inStep_.insert_or_assign(entry.relPath, entry);
    try {
      if (!store_ && !storeFailed_) store_ = std::make_unique<engine::SqliteIndexStore>(index.indexDbPath);
      if (store_) store_->upsert(index.pairingId, entry);
    } catch (...) {
      // Only the next run's comparison is at stake; a store that does not
      // open is not asked again for every row.
      if (!store_) storeFailed_ = true;
    }
  } catch (...) {
  }
}

void resolveConflictNow(std::string_view localRoot, engine::RemoteProvider& provider, ConflictResolution resolution,
                        const data::ConflictRow& row, const std::optional<ConflictIndex>& index, std::stop_token stop,
                        ResolutionView* view) {
  if (resolution == ConflictResolution::keepBoth) return;
  checkRow(row);
  // A relative root would resolve against the process's working folder.
  if (data::localFolderProblem(localRoot, {}))
    throw StateError("Refusing a conflict in a local folder that is not a pairing's: " + std::string(localRoot));
  const engine::LocalTree tree{std::string(localRoot)};
  // A link or a file on the way fails here, before the server is asked.
  (void)tree.parentOf(row.relPath);
  (void)tree.parentOf(row.conflictRelPath);
  std::optional<ResolutionView> own;
  if (!view) view = &own.emplace(std::vector<data::ConflictRow>{row});
  view->take(provider, index, stop);
  if (resolution == ConflictResolution::keepTheirs)
    keepTheirs(tree, provider, row, *view, stop);
  else
    keepMine(tree, provider, row, index, *view, stop);
}

std::string conflictFailureText(std::string_view text) {
  return cutChars(firstLine(text), kFailureChars);
}

std::string conflictFailureText(const std::exception_ptr& error) {
  return conflictFailureText(errorText(error));
}

QCoro::Task<> ConflictResolver::resolve(std::string localRoot, engine::RemoteProvider& provider,
                                        ConflictResolution resolution, data::ConflictRow row,
                                        std::optional<ConflictIndex> index) const {
  if (resolution == ConflictResolution::keepBoth) co_return;
  std::exception_ptr error = co_await startResolve(localRoot, &provider, resolution, row, index, nullptr);
  if (error) std::rethrow_exception(error);
}

QCoro::Task<ConflictBatchResult> ConflictResolver::resolveAll(ChoiceFn choices, std::string localRoot,
                                                              engine::RemoteProvider& provider,
                                                              std::vector<data::ConflictRow> rows,
                                                              std::optional<ConflictIndex> index, int workers) const {
  ConflictBatchResult result;
  // One look at the server and the index for the whole batch, taken by the
  // first row that gets past its own checks and kept up to date by the
  // batch's own writes.
  auto view = std::make_shared<ResolutionView>(rows);
  workers = std::max(1, workers);
  std::size_t next = 0;
  while (next < rows.size()) {
    // A wave of rows that start together, in row order, up to `workers` and
    // no two sharing a path: a row of a file another row of the wave
    // touches waits for the next, so it meets that row's outcome.
    struct Started {
      const data::ConflictRow* row;
      ConflictResolution choice;
      QFuture<std::exception_ptr> done;
    };
    std::vector<Started> wave;
    std::set<std::string> busy;
    while (next < rows.size() && static_cast<int>(wave.size()) < workers) {
      const data::ConflictRow& row = rows[next];
      if (busy.contains(row.relPath) || busy.contains(row.conflictRelPath)) break;
      ++next;
      std::optional<ConflictResolution> choice = choices ? choices(row.id) : std::nullopt;
      if (!choice) continue;
      busy.insert(row.relPath);
      busy.insert(row.conflictRelPath);
      QFuture<std::exception_ptr> done;
      if (*choice != ConflictResolution::keepBoth) done = startResolve(localRoot, &provider, *choice, row, index, view);
      wave.push_back({&row, *choice, std::move(done)});
    }
    // Recorded in row order, whatever order the wave ended in.
    for (Started& started : wave) {
      std::exception_ptr failure;
      if (started.choice != ConflictResolution::keepBoth) failure = co_await started.done;
      if (!failure) {
        setResolved(result.resolved, started.row->id, started.choice);
      } else if (isConflictChanged(failure)) {
        result.changed.push_back(started.row->id);
      } else {
        result.failures[started.row->relPath] = conflictFailureText(failure);
      }
    }
  }
  co_return result;
}

bool isConflictChanged(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const ConflictChangedError&) {
    return true;
  } catch (...) {
  }
  return false;
}

// Not a coroutine: the lookup is built outside any coroutine frame.
QCoro::Task<ConflictBatchResult> ConflictResolver::resolveAll(std::map<int64_t, ConflictResolution> choices,
                                                              std::string localRoot, engine::RemoteProvider& provider,
                                                              std::vector<data::ConflictRow> rows,
                                                              std::optional<ConflictIndex> index, int workers) const {
  return resolveAll(choicesFrom(std::move(choices)), std::move(localRoot), provider, std::move(rows), std::move(index),
                    workers);
}

QCoro::Task<> disposeProviderOffLoop(std::unique_ptr<engine::RemoteProvider> provider) {
  if (!provider) co_return;
  // disposeProvider never throws; the future carries nothing to rethrow.
  co_await startDispose(std::move(provider));
}

}  // namespace tw::app
