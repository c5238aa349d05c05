#include "app/services/conflict_resolver/conflict_resolver.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>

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
                                         std::optional<ConflictIndex> index) {
  return startOffLoop([localRoot = std::move(localRoot), provider, resolution, row = std::move(row),
                       index = std::move(index)] { resolveConflictNow(localRoot, *provider, resolution, row, index); });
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

void keepTheirs(const engine::LocalTree& tree, engine::RemoteProvider& provider, const data::ConflictRow& row,
                std::stop_token stop) {
  // Removes what stands at the copy's path itself, a link too, never what a
  // link points to.
  if (auto copy = tree.parentOf(row.conflictRelPath); exists(copy)) copy->folder.removeFile(copy->name);
  provider.remove(row.conflictRelPath, stop);
}

// The file now holds the same content on both sides, the uploaded copy's.
void recordInStep(const ConflictIndex& index, const engine::LocalTree::Parent& file, const data::ConflictRow& row,
                  const engine::RemoteEntry& stored, const std::optional<std::string>& md5) noexcept {
  try {
    auto st = file.folder.status(file.name);
    if (!st || st->kind != engine::EntryStatus::Kind::file) return;
    engine::SqliteIndexStore store(index.indexDbPath);
    store.upsert(index.pairingId, engine::IndexEntry{row.relPath, st->size, st->mtimeMicros, md5, stored.ref, index.clock.nowMs()});
    store.close();
  } catch (...) {
    // Only the next run's comparison is at stake; the files are resolved.
  }
}

void keepMine(const engine::LocalTree& tree, engine::RemoteProvider& provider, const data::ConflictRow& row,
              const std::optional<ConflictIndex>& index, std::stop_token stop) {
  const std::string copyPath = tree.pathOf(row.conflictRelPath);
  auto copy = tree.parentOf(row.conflictRelPath);
  std::optional<engine::EntryStatus> st;
  if (copy) st = copy->folder.status(copy->name);
  if (!st) throw FileSystemError("Cannot read file status", copyPath, ENOENT);
  // The copy itself, not what a link there points to: the engine never
  // follows links, and a link could lead out of the pairing's folder.
  if (st->kind != engine::EntryStatus::Kind::file) throw FileSystemError("Not a regular file", copyPath);
  engine::HashingFileSource source(engine::pathFromUtf8(copyPath), row.relPath, st->size, {},
                                   [&] { return copy->folder.openRead(copy->name).release(); });
  engine::RemoteEntry stored = provider.upload(source, stop);
  std::optional<engine::LocalTree::Parent> file;
  if (exists(copy)) {
    file = tree.parentOf(row.relPath, /*create=*/true);
    copy->folder.rename(copy->name, file->folder, file->name);
  }
  // Recorded before the copy's remote delete: the file is in step even if
  // that delete fails.
  if (index && file) recordInStep(*index, *file, row, stored, source.md5());
  provider.remove(row.conflictRelPath, stop);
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

void resolveConflictNow(std::string_view localRoot, engine::RemoteProvider& provider, ConflictResolution resolution,
                        const data::ConflictRow& row, const std::optional<ConflictIndex>& index, std::stop_token stop) {
  if (resolution == ConflictResolution::keepBoth) return;
  checkRow(row);
  // A relative root would resolve against the process's working folder.
  if (data::localFolderProblem(localRoot, {}))
    throw StateError("Refusing a conflict in a local folder that is not a pairing's: " + std::string(localRoot));
  const engine::LocalTree tree{std::string(localRoot)};
  if (resolution == ConflictResolution::keepTheirs)
    keepTheirs(tree, provider, row, stop);
  else
    keepMine(tree, provider, row, index, stop);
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
  std::exception_ptr error = co_await startResolve(localRoot, &provider, resolution, row, index);
  if (error) std::rethrow_exception(error);
}

QCoro::Task<ConflictBatchResult> ConflictResolver::resolveAll(ChoiceFn choices, std::string localRoot,
                                                              engine::RemoteProvider& provider,
                                                              std::vector<data::ConflictRow> rows,
                                                              std::optional<ConflictIndex> index) const {
  ConflictBatchResult result;
  for (const auto& row : rows) {
    std::optional<ConflictResolution> choice = choices ? choices(row.id) : std::nullopt;
    if (!choice) continue;
    std::exception_ptr failure;
    try {
      co_await resolve(localRoot, provider, *choice, row, index);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      result.failures[row.relPath] = conflictFailureText(failure);
      continue;
    }
    setResolved(result.resolved, row.id, *choice);
  }
  co_return result;
}

// Not a coroutine: the lookup is built outside any coroutine frame.
QCoro::Task<ConflictBatchResult> ConflictResolver::resolveAll(std::map<int64_t, ConflictResolution> choices,
                                                              std::string localRoot, engine::RemoteProvider& provider,
                                                              std::vector<data::ConflictRow> rows,
                                                              std::optional<ConflictIndex> index) const {
  return resolveAll(choicesFrom(std::move(choices)), std::move(localRoot), provider, std::move(rows), std::move(index));
}

QCoro::Task<> disposeProviderOffLoop(std::unique_ptr<engine::RemoteProvider> provider) {
  if (!provider) co_return;
  // disposeProvider never throws; the future carries nothing to rethrow.
  co_await startDispose(std::move(provider));
}

}  // namespace tw::app
