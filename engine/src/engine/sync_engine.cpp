#include "engine/src/engine/sync_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <exception>
#include <functional>
#include <set>
#include <thread>
#include <unordered_set>

#include "core/errors.h"
#include "core/text.h"
#include "engine/src/apply/executor.h"
#include "engine/src/apply/local_tree.h"
#include "engine/src/diff/differ.h"
#include "engine/src/diff/two_way_differ.h"
#include "engine/src/engine/approved_deletions.h"
#include "engine/src/engine/empty_side_guard.h"
#include "engine/src/filter/filter_evaluator.h"
#include "engine/src/model/path_table.h"
#include "engine/src/scan/local_scanner.h"
#include "engine/src/util/hash.h"
#include "engine/src/util/paths.h"

namespace tw::engine {
namespace {

// How coarse the local disk keeps modification times, in milliseconds: 0
// for the disks known to keep them finer than a millisecond (the index's
// precision), else 2 s, which covers FAT (2 s), exFAT (10 ms in the format;
// whole seconds through FUSE) and what a FUSE or network mount does not
// tell. Taken once per run for the pairing's folder.
int64_t fileTimeResolutionMs(const std::string& localRoot) {
  struct statfs fs {};
  if (::statfs(localRoot.c_str(), &fs) != 0) return 2000;
  switch (static_cast<uint64_t>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // f2fs
    case 0x2FC12FC1:  // zfs
    case 0x794C7630:  // overlayfs
    case 0xCA451A4E:  // bcachefs
      return 0;
    default:
      return 2000;
  }
}

// The index row was written within the disk's time resolution of the local
// file's time: an edit of the same size right after the row was written
// may have kept that time, so size and time do not prove the file unchanged.
bool isRacy(const IndexEntry& entry, int64_t resolutionMs) {
  if (resolutionMs <= 0 || entry.lastSyncedAtMs <= 0) return false;
  const int64_t mtimeMs = entry.localMtime / 1000;
  return mtimeMs > entry.lastSyncedAtMs - resolutionMs && mtimeMs < entry.lastSyncedAtMs + resolutionMs;
}

// The run ends quietly once stopped: the caller asked for it.
struct Stopped {};

class Cycle {
 public:
  Cycle(IndexStore& index, Sleeper& sleeper, const SyncEngine::Clock& clock, const PairingConfig& config,
        RemoteProvider& provider, const EventSink& sink, const RunOptions& options, std::stop_token stop)
      : index_(index),
        sleeper_(sleeper),
        clock_(clock),
        config_(config),
        provider_(provider),
        sink_(sink),
        options_(options),
        stop_(std::move(stop)),
        filters_(config.filters) {}

  void run(int concurrency) {
    emit(ScanStarted{});
    // The folder the walk is about to read, against the one the last
    // applied plan was made for.
    const std::optional<LocalRootIdentity> root = localRootIdentity(config_.localRoot);
    // Rows written for another remote place are not this run's: they and
    // their local root count as absent, as before a first run, so nothing
    // is taken for deleted because of them.
    const bool ownIndex = index_.rowsBelongTo(config_.pairingId, config_.remotePlace);
    std::optional<LocalRootIdentity> recordedRoot;
    if (ownIndex) recordedRoot = index_.localRoot(config_.pairingId);
    if (!options_.previewOnly && ownIndex) adoptPlacedDownloads();
    // One row per path for all three sides. The listing fills it as the
    // entries arrive, beside the walk; the walk's files, packed and sorted
    // on its own thread, join once it is through and are freed.
    PathTable table;
    std::vector<std::string> unsafe;
    SortedLocalFiles walked;
    LocalScanResult scan = scanWhileListing(table, unsafe, walked);
    links_.insert(scan.links.begin(), scan.links.end());
    refuseUnsafe(unsafe);
    table.addLocal(std::move(walked));
    emit(ScanCompleted{});
    if (!options_.previewOnly) removeDownloadTemporaries(scan.downloadTemporaries);
    std::vector<std::string> notes = untransferableNotes(scan.untransferableNames);

    std::unordered_set<std::string> excluded(scan.excluded.begin(), scan.excluded.end());
    std::vector<std::string>().swap(scan.excluded);
    // A path leaves the run when the walk's filters turned its local file
    // away, when the filters hid a listed entry of it, or when a local link
    // stands at or above a listed one.
    const auto leavesTheRun = [&](const PathRow& row) {
      if (row.listedHidden()) return true;
      if (!excluded.empty() && excluded.contains(std::string(row.path()))) return true;
      return row.hasRemote() && !links_.empty() && isBehindLink(row.path());
    };
    const bool twoWay = config_.direction == SyncDirection::twoWay;
    // The paths the runs before left out. One of them back in this run was
    // out of sight while it was out: a side that lacks it now may have lost
    // it then, unseen (a folder deleted to free room while it no longer
    // synced), so that side's lack is no deletion to carry over.
    if (ownIndex)
      for (auto& path : index_.leftOutPaths(config_.pairingId)) wasLeftOut_.insert(std::move(path));
    if (!options_.previewOnly && ownIndex) adoptSentUploads(table);
    int64_t indexRows = 0;
    std::vector<std::string> firstSeen;
    const int64_t timeResolutionMs = fileTimeResolutionMs(config_.localRoot);
    const auto addIndexed = [&](IndexEntry&& entry) {
      ++indexRows;
      // Rows so far are the local and listed paths, before the exclusions
      // below; an index entry of any other path is judged on its own. The
      // filters first: without rules they answer at once, where the search
      // of the rows would cost every index entry a binary search.
      if (isExcludedFile(entry.relPath, entry.localMtime / 1000, entry.localSize) &&
          !table.contains(entry.relPath)) {
        leftOut_.push_back(std::move(entry.relPath));
        return;
      }
      // Back on one side only: a two-way run takes it as first seen on the
      // other, so it is copied back rather than deleted. On both sides the
      // entry stays the base of the comparison.
      if (twoWay && !wasLeftOut_.empty() && wasLeftOut_.contains(entry.relPath) && !isUnsettled(entry.relPath)) {
        const PathRow* row = table.find(entry.relPath);
        if (row && row->hasLocal() != row->hasRemote() && !leavesTheRun(*row)) {
          firstSeen.push_back(std::move(entry.relPath));
          return;
        }
      }
      table.addIndex(entry, isRacy(entry, timeResolutionMs));
    };
    if (ownIndex) index_.visitAll(config_.pairingId, addIndexed);
    table.finishPending();
    // The listed paths that leave the run keep no row and must not take a
    // conflict copy either; only two-way runs make those.
    std::unordered_set<std::string> listedHidden;
    // A path whose server version another device's unfinished write hides
    // (or one it stands in the way of) is left alone in this run, its row
    // and index entry as they are: no deletion, transfer or record for it
    // until a listing shows it settled. It is not out of sight, either.
    const auto unsettled = [&](const PathRow& row) { return isUnsettled(row.path()); };
    const auto holdBack = [&] {
      table.eraseIf([&](const PathRow& row) { return unsettled(row) || leavesTheRun(row); },
                    [&](const PathRow& row) {
                      const bool held = unsettled(row), out = leavesTheRun(row);
                      if (twoWay && (held || row.hasRemote() || row.listedHidden())) listedHidden.emplace(row.path());
                      // A held path stays as out of sight as it was.
                      if (row.hasIndex() && (out || wasLeftOut_.contains(std::string(row.path()))))
                        leftOut_.emplace_back(row.path());
                    });
      for (const auto& path : unsettled_)
        if (twoWay) listedHidden.insert(path);
    };
    holdBack();
    // The rows the walk's filters turned away are gone with it.
    std::unordered_set<std::string>().swap(excluded);
    IndexedSides indexedSides = countIndexedSides(table);

    auto now = clock_();
    const int64_t nowMs = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() / 1000;
    const ProviderCapabilities caps = provider_.capabilities();
    HashLocalFn hashLocal = [&](const std::string& path) {
      checkStop();
      return md5OfFile(localPathFor(config_.localRoot, path));
    };

    SyncPlan plan;
    std::vector<IndexEntry> updates;
    std::vector<std::string> removals;
    // The rows the plan drops as gone on both sides: the listing lacked them.
    std::vector<std::string> goneOnBoth;
    std::vector<std::string> diffNotes;
    const auto makePlan = [&] {
      if (twoWay) {
        NameTakenFn takenElsewhere = [&](const std::string& path) {
          if (listedHidden.contains(path)) return true;
          struct stat st {};
          return ::lstat(localPathFor(config_.localRoot, path).c_str(), &st) == 0;
        };
        auto diff = TwoWayDiffer::compute(caps, dateStamp(now), config_.deviceName, hashLocal, table, nowMs,
                                          takenElsewhere);
        plan = std::move(diff.plan);
        diffNotes = std::move(diff.notes);
        updates = std::move(diff.indexUpdates);
        removals = std::move(diff.indexRemovals);
        goneOnBoth = removals;
        // Their entries are no base any more: a transfer that fails leaves
        // the path first seen for the next run too.
        removals.insert(removals.end(), firstSeen.begin(), firstSeen.end());
      } else {
        auto diff = Differ::compute(caps, config_.direction, hashLocal, table, nowMs);
        plan = std::move(diff.plan);
        updates = std::move(diff.indexUpdates);
      }
      checkStop();
    };
    makePlan();
    // A path the plan deletes locally because the listing lacked it, yet
    // the server shows after all (a listing that missed a file renamed over
    // meanwhile), is held like an unsettled one, and the plan made again.
    // So is one deleted here whose row the plan would drop as gone there
    // too: without the row, the next listing that shows the file would
    // bring it back as new.
    if (auto kept = presentAfterAll(plan, goneOnBoth); !kept.empty()) {
      for (auto& path : kept) {
        for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
          unsettledAbove_.emplace(path, 0, slash);
        unsettled_.insert(std::move(path));
      }
      holdBack();
      indexedSides = countIndexedSides(table);
      makePlan();
    }
    notes.insert(notes.end(), std::make_move_iterator(diffNotes.begin()), std::make_move_iterator(diffNotes.end()));

    // The executor reads the rows of the planned paths only; the others are
    // dropped here (a run with nothing to do keeps none). Of an upload's row
    // it reads the listed side and the ref the index recorded alone: the row
    // of a file the remote lacks and the index never recorded (every file of
    // a first push) goes too.
    {
      std::vector<bool> planned(table.rows().size());
      const PathRow* first = table.rows().data();
      for (const auto& op : plan.ops)
        if (const PathRow* row = table.find(op.relPath); row && (op.kind != OpKind::upload || row->hasRemote() || row->hasIndexRef()))
          planned[static_cast<std::size_t>(row - first)] = true;
      // The listed copies a conflict may find holding its local file.
      for (const auto& [path, copy] : plan.existingCopies)
        if (const PathRow* row = table.find(copy)) planned[static_cast<std::size_t>(row - first)] = true;
      // So are the listed rows whose names differ from a planned one only in
      // case: on a server that folds case, a write there may meet them.
      // The folds are compared by their hashes (8 bytes a planned name
      // where a set of the folds took a string each); a row kept for a
      // hash alone costs nothing but its room.
      if (!plan.ops.empty() && std::find(planned.begin(), planned.end(), false) != planned.end()) {
        const auto foldHash = [](std::string_view name) { return std::hash<std::string>{}(foldCase(name)); };
        std::vector<std::size_t> plannedFolds;
        plannedFolds.reserve(plan.ops.size());
        for (const auto& op : plan.ops) {
          plannedFolds.push_back(foldHash(op.relPath));
          if (op.conflictRelPath) plannedFolds.push_back(foldHash(*op.conflictRelPath));
        }
        std::sort(plannedFolds.begin(), plannedFolds.end());
        for (std::size_t i = 0; i < planned.size(); ++i)
          if (!planned[i] && first[i].hasRemote() &&
              std::binary_search(plannedFolds.begin(), plannedFolds.end(), foldHash(first[i].path())))
            planned[i] = true;
      }
      if (std::find(planned.begin(), planned.end(), true) == planned.end()) {
        table.clear();
      } else {
        std::size_t at = 0;
        table.eraseIf([&](const PathRow&) { return !planned[at++]; }, [](const PathRow&) {});
        table.shrinkToFit();
      }
    }
    std::unordered_set<std::string>().swap(listedHidden);

    if (!options_.previewOnly) {
      index_.claimFor(config_.pairingId, config_.remotePlace);
      for (const auto& entry : updates) index_.upsert(config_.pairingId, entry);
      for (const auto& path : removals) index_.remove(config_.pairingId, path);
      // What this run leaves out is noted at once, held or not: a later run
      // must know it was out of sight.
      index_.updateLeftOutPaths(config_.pairingId, newlyLeftOut(), {});
    }
    std::vector<IndexEntry>().swap(updates);
    // The event lends the plan to the consumer rather than copy it (a copy
    // of 100,000 operations is 9 MB more at the run's peak).
    {
      SyncEvent ready{PlanReady{std::move(plan)}};
      emit(ready);
      plan = std::move(std::get<PlanReady>(ready).plan);
    }
    if (options_.previewOnly) return;

    bool approved = options_.approvedDeleteCount && plan.deleteCount() <= *options_.approvedDeleteCount;
    // A side that went empty, a local root that is another folder than
    // before, a one-way run that has never gone ahead with this index (it
    // has no entries for the pairing, or no plan of it went ahead: a first
    // run, or the first after the index went with a change of place), or a
    // deletion of a path that was left out until now: held however few
    // files would go.
    const bool rootChanged = root && recordedRoot && *root != *recordedRoot;
    const bool firstRun = indexRows == 0 || !recordedRoot;
    const bool held = plan.tripsDeleteGuard() || deletesForAnEmptySide(config_.direction, indexedSides, plan) ||
                      (rootChanged && plan.deleteCount() > 0) || (!twoWay && firstRun && plan.deleteCount() > 0) ||
                      deletesWhatWasLeftOut(plan);
    // Deletions approved before that have not happened (the storage refused
    // them) hold no plan again that deletes nothing else.
    ApprovedDeletions approvals = ApprovedDeletions::forPlan(index_, config_.pairingId, plan);
    if (held && !approved && !approvals.coverThePlan()) {
      emit(NeedsAttention{plan});
      return;
    }
    approvals.goAhead(held);
    if (root && root != recordedRoot) index_.recordLocalRoot(config_.pairingId, *root);
    // The paths back in this run are in sight again once its plan goes ahead.
    index_.updateLeftOutPaths(config_.pairingId, {}, noLongerLeftOut());

    ExecutorRun run{config_, plan, provider_, index_, table, concurrency, nowMs, std::move(notes)};
    // An upload that failed may have reached the server whole all the same
    // (its answer lost, and every attempt after it refused as a change):
    // its note stays for the next run, which takes those very bytes on the
    // server for this device's own rather than another device's version.
    // The executor hands its events on one at a time.
    std::set<std::string> failedUploads;
    const EventSink noteFailures = [&](const SyncEvent& event) {
      if (const auto* failed = std::get_if<OpFailed>(&event);
          failed && (failed->op.kind == OpKind::upload || failed->op.kind == OpKind::conflict)) {
        failedUploads.insert(failed->op.relPath);
        if (failed->op.conflictRelPath) failedUploads.insert(*failed->op.conflictRelPath);
      }
      sink_(event);
    };
    const EventSink sink = approvals.following(noteFailures);
    Executor::apply(run, sink, sleeper_, stop_);
    // Every placed download's row is in.
    if (std::any_of(plan.ops.begin(), plan.ops.end(),
                    [](const SyncOp& op) { return op.kind == OpKind::download || op.kind == OpKind::conflict; }))
      index_.clearPlacings(config_.pairingId);
    // So is every upload's that went well.
    if (std::any_of(plan.ops.begin(), plan.ops.end(),
                    [](const SyncOp& op) { return op.kind == OpKind::upload || op.kind == OpKind::conflict; })) {
      std::vector<IndexEntry> unsettled;
      if (!failedUploads.empty())
        for (auto& sent : index_.sendings(config_.pairingId))
          if (failedUploads.contains(sent.relPath)) unsettled.push_back(std::move(sent));
      index_.clearSendings(config_.pairingId);
      for (const auto& sent : unsettled) index_.noteSending(config_.pairingId, sent);
    }
  }

 private:
  // A run ended after the server took an upload whole but before its row
  // was written left the upload noted. Where the server still holds those
  // very bytes at the path, that version is this device's own, and its row
  // goes in now: a save or a deletion here since then is carried over it,
  // where the server's version would otherwise read as another device's
  // (the user's own new save kept as a conflict copy, the deleted file
  // fetched back). A file that still stands as it was sent needs no look
  // here: without comparable hashes the run compares contents where the
  // plan meets it.
  void adoptSentUploads(const PathTable& table) {
    const auto noted = index_.sendings(config_.pairingId);
    if (noted.empty()) return;
    const bool hashes = provider_.capabilities().comparableHashes;
    for (const auto& sent : noted) {
      checkStop();
      const PathRow* row = table.find(sent.relPath);
      if (!row || !row->hasRemote() || row->remoteSize != sent.localSize || !sent.contentHash) continue;
      bool same = false;
      if (hashes && row->remoteHash.has()) {
        same = row->remoteHash.equalsText(*sent.contentHash);
      } else if (row->hasLocal() && row->localSize == sent.localSize && row->localMtime == sent.localMtime) {
        continue;
      } else {
        try {
          same = md5OfRemoteFile(provider_, row->remoteEntry(), stop_) == *sent.contentHash;
        } catch (...) {
          checkStop();
          // Unread, it stays the version the comparison finds it.
          continue;
        }
      }
      if (same)
        index_.upsert(config_.pairingId, IndexEntry{sent.relPath, sent.localSize, sent.localMtime, sent.contentHash,
                                                    std::string(row->remoteRef()), sent.lastSyncedAtMs});
    }
    index_.clearSendings(config_.pairingId);
  }

  // A run killed between a download's rename and its row left the row
  // noted: a file that still stands as that download placed it (its size
  // and time to the microsecond) holds that server version, and is no
  // local edit. Otherwise a later change on the server would meet it as
  // one, and keep the version it replaced as a conflict copy.
  void adoptPlacedDownloads() {
    const auto noted = index_.placings(config_.pairingId);
    for (const auto& row : noted) {
      struct stat st {};
      if (::lstat(localPathFor(config_.localRoot, row.relPath).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000 + st.st_mtim.tv_nsec / 1000;
      if (st.st_size == row.localSize && mtime == row.localMtime) index_.upsert(config_.pairingId, row);
    }
    if (!noted.empty()) index_.clearPlacings(config_.pairingId);
  }

  void emit(const SyncEvent& event) {
    checkStop();
    sink_(event);
  }

  void checkStop() const {
    if (stop_.stop_requested()) throw Stopped{};
  }

  // The local walk runs on a thread of its own while this one, the run's,
  // makes the provider calls; the run goes on once both are through. The
  // walk's failure is the one reported, as when it came first, and it stops
  // the listing; a folder that cannot even be opened fails before the remote
  // is touched.
  LocalScanResult scanWhileListing(PathTable& table, std::vector<std::string>& unsafe, SortedLocalFiles& walked) {
    if (!localRootOpens()) {
      LocalScanResult scan = walk(walked);
      checkStop();
      listRemote(table, unsafe, stop_);
      return scan;
    }
    std::stop_source cancel;
    std::stop_callback follow(stop_, [&cancel] { cancel.request_stop(); });
    LocalScanResult scan;
    std::exception_ptr scanError;
    std::thread walker([&] {
      try {
        scan = walk(walked);
      } catch (...) {
        scanError = std::current_exception();
        cancel.request_stop();
      }
    });
    std::exception_ptr listError;
    try {
      listRemote(table, unsafe, cancel.get_token());
    } catch (...) {
      listError = std::current_exception();
    }
    walker.join();
    if (scanError) std::rethrow_exception(scanError);
    checkStop();
    if (listError) std::rethrow_exception(listError);
    return scan;
  }

  // The local walk, its files packed into `walked` as they are met.
  LocalScanResult walk(SortedLocalFiles& walked) const {
    LocalScanResult scan = scanLocalFiltered(
        config_.localRoot, filters_,
        [&walked](std::string_view path, int64_t size, int64_t mtimeUs) { walked.add(path, size, mtimeUs); });
    walked.sort();
    return scan;
  }

  // The layout marker goes first, so the listing sees the folder as this run
  // leaves it. Each entry goes into its row at once, judged by the filters
  // that need no local link (those are known once the walk is through).
  // Unsafe paths (the first three) are kept apart: they refuse the run, and
  // nothing after the first is kept.
  void listRemote(PathTable& table, std::vector<std::string>& unsafe, std::stop_token stop) {
    if (!options_.previewOnly && config_.direction != SyncDirection::pull) writeLayoutMarker(stop);
    checkStop();
    // Other devices change the folder while it is listed (a folder removed
    // between its parent's listing and its own answers "no such file"), and
    // a busy server answers 5xx: a transient failure lists again, from the
    // start, as the marker write is retried. The table holds only listed
    // rows yet, so a new attempt starts from an empty one.
    withRetry(
        [&] {
          table.clear();
          unsafe.clear();
          unsettled_.clear();
          provider_.list(
              [&](RemoteEntry entry) {
                if (!isSafeRelPath(entry.relPath)) {
                  if (unsafe.size() < 3) unsafe.push_back(std::move(entry.relPath));
                  table.clear();
                  return;
                }
                if (!unsafe.empty()) return;
                if (entry.unsettled) {
                  unsettled_.insert(std::move(entry.relPath));
                  return;
                }
                if (isExcludedByRules(entry.relPath, entry.modifiedMs, entry.size))
                  table.addListedHidden(entry.relPath);
                else
                  table.addRemote(entry);
              },
              stop);
        },
        [&](const std::exception_ptr& e) {
          return !stop.stop_requested() && !provider_.stallFailure() && provider_.isTransientError(e);
        },
        sleeper_, stop);
    checkStop();
    for (const auto& path : unsettled_)
      for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        unsettledAbove_.emplace(path, 0, slash);
    // Sorted here, while the walk may still be running.
    table.finishPending();
  }

  // Of the paths the plan deletes locally and of `gone`, those the provider
  // finds on the server after all (see RemoteProvider::presentAfterAll). Asked again
  // after a transient failure, as the listing is.
  std::vector<std::string> presentAfterAll(const SyncPlan& plan, std::vector<std::string> gone) {
    for (const auto& op : plan.ops)
      if (op.kind == OpKind::deleteLocal) gone.push_back(op.relPath);
    if (gone.empty()) return {};
    auto kept = withRetry([&] { return provider_.presentAfterAll(gone, stop_); },
                          [&](const std::exception_ptr& e) {
                            return !stop_.stop_requested() && !provider_.stallFailure() && provider_.isTransientError(e);
                          },
                          sleeper_, stop_);
    checkStop();
    // Only what was asked about.
    const std::unordered_set<std::string> asked(gone.begin(), gone.end());
    std::erase_if(kept, [&](const std::string& path) { return !asked.contains(path); });
    return kept;
  }

  // The temporary files of downloads that an earlier run of this pairing
  // left when it was killed: no run of the pairing is under way but this
  // one, which has not begun a download yet, so every file of the
  // executor's own temporary form is a leftover, whatever its age. Reached
  // as the executor reaches files, never through a link. One that cannot
  // be removed now stays for the next run.
  void removeDownloadTemporaries(const std::vector<std::string>& temporaries) const {
    if (temporaries.empty()) return;
    try {
      LocalTree tree(config_.localRoot);
      for (const auto& relPath : temporaries) {
        try {
          if (auto parent = tree.parentOf(relPath)) parent->folder.removeFile(parent->name);
        } catch (const std::exception&) {
        }
      }
    } catch (const std::exception&) {
    }
  }

  // A note per local file the run leaves out for its name, as stored in the
  // report (the application shows it in the user's language).
  static std::vector<std::string> untransferableNotes(const std::vector<std::string>& paths) {
    std::vector<std::string> notes;
    notes.reserve(paths.size());
    for (const auto& path : paths) notes.push_back(std::string(kBackslashNameNote) + path);
    return notes;
  }

  // Every device's push or two-way run writes the marker, so runs that
  // start together meet each other's write (a server that locks a path
  // while it is written answers 423): a transient failure is retried like
  // any operation's, and a run is not lost to it.
  void writeLayoutMarker(std::stop_token stop) {
    withRetry([&] { provider_.ensureLayoutVersion(1, stop); },
              [&](const std::exception_ptr& e) { return !provider_.stallFailure() && provider_.isTransientError(e); },
              sleeper_, stop);
  }

  // The paths this run left out that the runs before did not.
  std::vector<std::string> newlyLeftOut() const {
    std::vector<std::string> added;
    for (const auto& path : leftOut_)
      if (!wasLeftOut_.contains(path)) added.push_back(path);
    return added;
  }

  // The paths the runs before left out that this run did not.
  std::vector<std::string> noLongerLeftOut() const {
    if (wasLeftOut_.empty()) return {};
    const std::unordered_set<std::string> now(leftOut_.begin(), leftOut_.end());
    std::vector<std::string> dropped;
    for (const auto& path : wasLeftOut_)
      if (!now.contains(path)) dropped.push_back(path);
    return dropped;
  }

  // The plan deletes a path the runs before left out: what it lacks on
  // the other side may have gone while nobody looked.
  bool deletesWhatWasLeftOut(const SyncPlan& plan) const {
    if (wasLeftOut_.empty()) return false;
    return std::any_of(plan.ops.begin(), plan.ops.end(),
                       [&](const SyncOp& op) { return isDeletion(op.kind) && wasLeftOut_.contains(op.relPath); });
  }

  // The walk's own first step.
  bool localRootOpens() const {
    const int fd = ::open(pathFromUtf8(config_.localRoot).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }

  // A local link stands for an excluded folder: nothing is written through
  // it and nothing it hides is taken for deleted.
  bool isExcludedFile(const std::string& path, std::optional<int64_t> modifiedMs, int64_t size) const {
    return isExcludedByRules(path, modifiedMs, size) || (!links_.empty() && isBehindLink(path));
  }

  // The built-in ignore rules and the pairing's filters; they read nothing
  // of the walk, so the listing's thread may ask while the walk runs.
  bool isExcludedByRules(const std::string& path, std::optional<int64_t> modifiedMs, int64_t size) const {
    if (IgnoreRules::ignoresFile(path)) return true;
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      if (filters_.explicitlyExcludesDirectory(std::string_view(path).substr(0, slash))) return true;
    return !filters_.includesFile(path, modifiedMs, size);
  }

  // A path the listing reported unsettled, one below it, or a folder above
  // one.
  bool isUnsettled(std::string_view path) const {
    if (unsettled_.empty()) return false;
    const std::string whole(path);
    if (unsettled_.contains(whole) || unsettledAbove_.contains(whole)) return true;
    for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
      if (unsettled_.contains(whole.substr(0, slash))) return true;
    return false;
  }

  // The path is a local link or lies below one.
  bool isBehindLink(std::string_view path) const {
    if (links_.contains(std::string(path))) return true;
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      if (links_.contains(std::string(path.substr(0, slash)))) return true;
    return false;
  }

  // The first (up to three) unsafe paths of the listing refuse the run.
  static void refuseUnsafe(const std::vector<std::string>& unsafe) {
    if (unsafe.empty()) return;
    std::string message = "Remote listing contains unsafe paths, refusing to sync: ";
    for (std::size_t i = 0; i < unsafe.size(); ++i) {
      if (i) message += ", ";
      // A NUL is shown, not passed on: it would cut the message short.
      for (char c : unsafe[i]) message += c == '\0' ? std::string("\\u0000") : std::string(1, c);
    }
    throw StateError(message);
  }

  IndexStore& index_;
  Sleeper& sleeper_;
  const SyncEngine::Clock& clock_;
  const PairingConfig& config_;
  RemoteProvider& provider_;
  const EventSink& sink_;
  const RunOptions& options_;
  std::stop_token stop_;
  FilterEvaluator filters_;
  std::unordered_set<std::string> links_;
  // The indexed paths the runs before left out, and those this one leaves out.
  std::unordered_set<std::string> wasLeftOut_;
  // Paths the listing reported unsettled, and the folders above them.
  std::unordered_set<std::string> unsettled_;
  std::unordered_set<std::string> unsettledAbove_;
  std::vector<std::string> leftOut_;
};

}  // namespace

std::string dateStamp(std::chrono::system_clock::time_point time) {
  std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return buffer;
}

SyncEngine::SyncEngine(IndexStore& index, Sleeper* sleeper, Clock clock)
    : index_(index),
      sleeper_(sleeper),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {}

void SyncEngine::run(const PairingConfig& config, RemoteProvider& provider, int concurrency, const EventSink& sink,
                     const RunOptions& options, std::stop_token stop) {
  Sleeper& sleeper = sleeper_ ? *sleeper_ : RealSleeper::instance();
  try {
    Cycle(index_, sleeper, clock_, config, provider, sink, options, stop).run(concurrency);
  } catch (const Stopped&) {
  } catch (...) {
    // A provider call aborted by the stop request: the caller asked for the end.
    if (!stop.stop_requested()) throw;
  }
}

}  // namespace tw::engine
