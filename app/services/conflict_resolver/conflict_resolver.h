#pragma once
// Carries out the user's choice for a conflict copy on the local folder and
// on the remote storage: keep the version at the file's path, keep the
// conflict copy's version in its place, or keep both. Marking the conflict
// resolved in the database is the caller's work.
//
// Ownership: the caller builds the provider for the pairing (buildProvider)
// and disposes it when the resolution has ended, on success and on failure
// (disposeProviderOffLoop does that without blocking the loop). The resolver
// never builds, keeps or disposes a provider.
//
// Threading: call on the event loop. Every file and provider operation runs
// on a thread of the global pool, one at a time, and the loop only awaits it.
// The provider must outlive the returned task, and nothing else may use it
// meanwhile.
#include <QCoro/QCoroTask>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/data/models.h"
#include "app/data/ordered_map.h"
#include "app/state/clock.h"
#include "core/enum_names.h"
#include "engine/src/model/sync_types.h"
#include "engine/src/provider/remote_provider.h"

namespace tw::engine {
class SqliteIndexStore;
}

namespace tw::app {

// In this order; stored by name when a conflict is marked resolved.
enum class ConflictResolution { keepTheirs, keepMine, keepBoth };

inline constexpr EnumNames<ConflictResolution, 3> kConflictResolutionNames{
    "ConflictResolution",
    {{{ConflictResolution::keepTheirs, "keepTheirs"},
      {ConflictResolution::keepMine, "keepMine"},
      {ConflictResolution::keepBoth, "keepBoth"}}}};

// "ConflictResolution.keepMine".
std::string toString(ConflictResolution resolution);

// What resolveAll did, both in the order of the rows it was given.
struct ConflictBatchResult {
  // Relative path of a row whose resolution failed -> its failure text (the
  // first line, at most 160 characters). A later failure of the same path
  // replaces the earlier text.
  data::OrderedMap<std::string> failures;
  // Conflict row id -> the resolution applied to it.
  std::vector<std::pair<int64_t, ConflictResolution>> resolved;
  // Conflict row ids left untouched because a version changed since the
  // conflict was found (ConflictChangedError), in row order; in neither map.
  std::vector<int64_t> changed;
};

// Where keepMine records the file's new state in the sync index: the file
// changed on both sides since the last run, so without this a remote that
// states no content hashes (WebDAV, SFTP) would make the next two-way run
// keep both versions again under a second conflict-copy name.
struct ConflictIndex {
  std::string indexDbPath;
  std::string pairingId;
  // What the record's sync time is read from (the container's clock).
  Clock clock{};
};

// What a resolution checks the conflict's versions against: the server's
// files at the conflict's paths, listed afresh, and the index entries of
// those paths (the state a later run, or an earlier step of this
// resolution, left in step). A single resolution takes its own look; a
// batch takes one when its first row is checked, and its own writes keep it
// up to date. A version that moves on after the look is still caught: every
// write names the version it checked (WriteBase::listed), and the server
// refuses it for another. The index is opened once for the view and holds
// what its resolutions record in step. Thread-safe: the rows of a batch
// that run together share it.
class ResolutionView {
 public:
  // For the paths of `rows`.
  explicit ResolutionView(const std::vector<data::ConflictRow>& rows);
  ~ResolutionView();
  ResolutionView(const ResolutionView&) = delete;
  ResolutionView& operator=(const ResolutionView&) = delete;
  // Takes the look once: reads the index (a failure leaves it out) and lists
  // the remote. A listing that fails throws, now and at every later call.
  void take(engine::RemoteProvider& provider, const std::optional<ConflictIndex>& index, std::stop_token stop);
  // Records `entry` as in step, in the view and in the index the look read
  // (opened once for the view; best effort: a failure costs the next run a
  // second conflict copy, nothing else); never throws.
  void recordInStep(const ConflictIndex& index, const engine::IndexEntry& entry) noexcept;
  // The server's file at relPath, or none when it holds none.
  std::optional<engine::RemoteEntry> remote(const std::string& relPath) const;
  // The index entry of relPath, or none.
  std::optional<engine::IndexEntry> inStep(const std::string& relPath) const;

  void wrote(const engine::RemoteEntry& entry);
  void removed(const std::string& relPath);

 private:
  std::unique_ptr<std::mutex> mutex_;
  std::set<std::string> paths_;
  bool taken_ = false;
  std::exception_ptr failure_;
  std::map<std::string, engine::RemoteEntry> remote_;
  std::map<std::string, engine::IndexEntry> inStep_;
  std::unique_ptr<engine::SqliteIndexStore> store_;
  bool storeFailed_ = false;
};

class ConflictResolver {
 public:
  // The choice for a conflict row id, or none to leave the row alone. Called
  // on the event loop when the batch starts that row, so a choice changed
  // meanwhile counts for the rows not started yet.
  using ChoiceFn = std::function<std::optional<ConflictResolution>(int64_t conflictId)>;

  // Resolves one conflict; completes when every operation of the choice is
  // done and fails with the first failing operation's error (later steps do
  // not run). Both paths of the row must be safe relative paths outside the
  // metadata folder and differ from each other, and `localRoot` an absolute
  // path other than "/", else a StateError before anything is touched. Local
  // entries are reached from `localRoot` one folder at a time without
  // following a link below it (the root itself may be one): a link or a file
  // where a folder must be fails with a StateError before the remote is
  // asked for anything, and a missing root with the file system's error.
  // keepBoth touches nothing. Before touching anything, the four versions
  // the choice acts on (the file and its copy, here and on the server,
  // listed afresh) must each be the one recorded with the row or the one
  // the index holds in step, else a ConflictChangedError; a file that the
  // choice would replace or remove may be gone. The writes name the checked
  // versions (WriteBase), and a write the server refuses for another version
  // fails with a ConflictChangedError too. With `index`, a keepMine
  // whose file operations all succeeded records the file as in step; that
  // record is best effort (a failure costs the next run a second conflict
  // copy, nothing else) and never fails the resolution.
  QCoro::Task<> resolve(std::string localRoot, engine::RemoteProvider& provider, ConflictResolution resolution,
                        data::ConflictRow row, std::optional<ConflictIndex> index = std::nullopt) const;

  // Resolves the rows that have a choice; never fails because of one
  // conflict. Up to `workers` rows run at once on the provider, in row order
  // and never two that share a path (a row waits for an earlier one of the
  // same file and meets its outcome); each row's choice is read when it
  // starts. With one worker the rows run strictly one after another. The
  // result is in row order however the rows ended.
  QCoro::Task<ConflictBatchResult> resolveAll(ChoiceFn choices, std::string localRoot, engine::RemoteProvider& provider,
                                              std::vector<data::ConflictRow> rows,
                                              std::optional<ConflictIndex> index = std::nullopt,
                                              int workers = kBatchWorkers) const;
  QCoro::Task<ConflictBatchResult> resolveAll(std::map<int64_t, ConflictResolution> choices, std::string localRoot,
                                              engine::RemoteProvider& provider, std::vector<data::ConflictRow> rows,
                                              std::optional<ConflictIndex> index = std::nullopt,
                                              int workers = kBatchWorkers) const;

  // As many as a run's transfers by default: each resolution waits for the
  // server several times (a write, its checks, the copy's removal), and a
  // batch of thousands one after another took minutes.
  static constexpr int kBatchWorkers = 4;
};

// The one instance every caller uses; it has no state.
inline constexpr ConflictResolver conflictResolver{};

// The blocking form of ConflictResolver::resolve, for a worker thread.
// Without `view` it takes its own look first.
void resolveConflictNow(std::string_view localRoot, engine::RemoteProvider& provider, ConflictResolution resolution,
                        const data::ConflictRow& row, const std::optional<ConflictIndex>& index = std::nullopt,
                        std::stop_token stop = {}, ResolutionView* view = nullptr);

// True for a ConflictChangedError: the resolution was refused untouched.
bool isConflictChanged(const std::exception_ptr& error);

// A failure as resolveAll reports it: the error's text up to its first line
// break, then at most 160 characters (never inside a UTF-8 sequence).
std::string conflictFailureText(const std::exception_ptr& error);
std::string conflictFailureText(std::string_view text);

// disposeProvider on a thread of the global pool, awaited, so that closing an
// SFTP session does not hold up the loop.
QCoro::Task<> disposeProviderOffLoop(std::unique_ptr<engine::RemoteProvider> provider);

}  // namespace tw::app
