#include "app/services/conflict_resolver/conflict_resolver.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "app/services/provider_factory/provider_factory.h"
#include "core/errors.h"
#include "core/text.h"
#include "engine/src/apply/hashing_file_source.h"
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

bool existsNoFollow(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  throw FileSystemError("Cannot read file status", engine::pathToUtf8(path), errno);
}

void keepTheirs(const std::filesystem::path& copy, engine::RemoteProvider& provider, const data::ConflictRow& row,
                std::stop_token stop) {
  if (existsNoFollow(copy) && ::unlink(copy.c_str()) != 0 && errno != ENOENT)
    throw FileSystemError("Cannot delete file", engine::pathToUtf8(copy), errno);
  provider.remove(row.conflictRelPath, stop);
}

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The file now holds the same content on both sides, the uploaded copy's.
void recordInStep(const ConflictIndex& index, const std::filesystem::path& file, const data::ConflictRow& row,
                  const engine::RemoteEntry& stored, const std::optional<std::string>& md5) noexcept {
  try {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return;
    int64_t mtimeUs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000 + st.st_mtim.tv_nsec / 1000;
    engine::SqliteIndexStore store(index.indexDbPath);
    store.upsert(index.pairingId,
                 engine::IndexEntry{row.relPath, static_cast<int64_t>(st.st_size), mtimeUs, md5, stored.ref, nowMs()});
    store.close();
  } catch (...) {
    // Only the next run's comparison is at stake; the files are resolved.
  }
}

void keepMine(const std::filesystem::path& copy, const std::filesystem::path& file, engine::RemoteProvider& provider,
              const data::ConflictRow& row, const std::optional<ConflictIndex>& index, std::stop_token stop) {
  // The copy itself, not what a link there points to: the engine never
  // follows links, and a link could lead out of the pairing's folder.
  struct stat st;
  if (::lstat(copy.c_str(), &st) != 0)
    throw FileSystemError("Cannot read file status", engine::pathToUtf8(copy), errno);
  if (!S_ISREG(st.st_mode)) throw FileSystemError("Not a regular file", engine::pathToUtf8(copy));
  engine::HashingFileSource source(copy, row.relPath, static_cast<int64_t>(st.st_size));
  engine::RemoteEntry stored = provider.upload(source, stop);
  bool moved = existsNoFollow(copy);
  if (moved) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (::rename(copy.c_str(), file.c_str()) != 0)
      throw FileSystemError("Cannot rename file", engine::pathToUtf8(copy), errno);
  }
  // Recorded before the copy's remote delete: the file is in step even if
  // that delete fails.
  if (index && moved) recordInStep(*index, file, row, stored, source.md5());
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
  auto copy = engine::localPathFor(localRoot, row.conflictRelPath);
  auto file = engine::localPathFor(localRoot, row.relPath);
  if (resolution == ConflictResolution::keepTheirs)
    keepTheirs(copy, provider, row, stop);
  else
    keepMine(copy, file, provider, row, index, stop);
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
