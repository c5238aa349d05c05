#include "engine/src/diff/two_way_differ.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/errors.h"
#include "engine/src/diff/conflict_name.h"

namespace tw::engine {
namespace {

enum class State { absent, added, changed, deleted, unchanged };

}  // namespace

TwoWayDiffResult TwoWayDiffer::compute(const ProviderCapabilities& capabilities, const std::string& dateStamp,
                                       const std::string& deviceName, const HashLocalFn& hashLocal,
                                       const PathMap<IndexEntry>& index, const PathMap<LocalEntry>& local,
                                       int64_t nowMs, const PathMap<RemoteEntry>& remote,
                                       const NameTakenFn& takenElsewhere) {
  return compute(capabilities, dateStamp, deviceName, hashLocal, PathTable::fromMaps(local, remote, index), nowMs,
                 takenElsewhere);
}

TwoWayDiffResult TwoWayDiffer::compute(const ProviderCapabilities& capabilities, const std::string& dateStamp,
                                       const std::string& deviceName, const HashLocalFn& hashLocal,
                                       const PathTable& table, int64_t nowMs, const NameTakenFn& takenElsewhere) {
  TwoWayDiffResult result;
  std::vector<SyncOp> transfers, deletions;
  int64_t localDeletes = 0, remoteDeletes = 0, localCount = 0, remoteCount = 0;

  // A folder of that name on either side takes it too: the copy could not
  // be placed there.
  auto nameTaken = [&](const std::string& name) {
    return table.contains(name) || !table.rowsBelow(name).empty() || (takenElsewhere && takenElsewhere(name));
  };

  // Which rows the plan deletes on which side, by row position; read by
  // the file/folder check below.
  enum : uint8_t { kDeletesLocal = 1, kDeletesRemote = 2 };
  const PathRow* const firstRow = table.rows().data();
  std::vector<uint8_t> deletes;
  auto markDeletion = [&](const PathRow& row, uint8_t side) {
    if (deletes.empty()) deletes.resize(table.rows().size());
    deletes[static_cast<std::size_t>(&row - firstRow)] |= side;
  };
  auto deleted = [&](const PathRow& row, uint8_t side) {
    return !deletes.empty() && (deletes[static_cast<std::size_t>(&row - firstRow)] & side);
  };
  // The positions of the transfers of a file the other side does not hold.
  std::vector<std::size_t> loneFiles;
  // Of the lone uploads beside a remote folder, by position: a copy of the
  // path listed on the server alone that may hold the upload's very bytes.
  std::map<std::size_t, std::string> heldCopies;
  auto freeConflictName = [&](const std::string& path) {
    std::string name = conflictName(path, deviceName, dateStamp);
    for (int attempt = 1; nameTaken(name); ++attempt) name = conflictName(path, deviceName, dateStamp, attempt);
    return name;
  };

  // Rows are in path order: each path once, with all it has on each side.
  std::string p;  // reused: the callbacks and ops take strings
  for (const PathRow& row : table.rows()) {
    p.assign(row.path());
    const bool L = row.hasLocal(), R = row.hasRemote(), I = row.hasIndex();
    localCount += L;
    remoteCount += R;

    std::optional<std::string> md5;
    auto localHashOnce = [&]() -> const std::string& {
      if (!md5) md5 = hashLocal(p);
      return *md5;
    };

    bool hashConfirmed = false;
    State ls;
    if (!I) {
      ls = L ? State::added : State::absent;
    } else if (!L) {
      ls = State::deleted;
    } else if (row.localSize != row.indexSize) {
      ls = State::changed;
    } else if (row.localMtime == row.indexMtime && !row.indexRacy()) {
      ls = State::unchanged;
    } else {
      const std::string& h = localHashOnce();
      hashConfirmed = row.indexHash.equalsText(h);
      ls = hashConfirmed ? State::unchanged : State::changed;
    }

    State rs;
    if (!I) {
      rs = R ? State::added : State::absent;
    } else if (!R) {
      rs = State::deleted;
    } else if (row.remoteHash.has() && row.indexHash.has()) {
      rs = row.remoteHash == row.indexHash ? State::unchanged : State::changed;
    } else {
      rs = row.indexRefIsRemoteRef() ? State::unchanged : State::changed;
    }

    auto contentsEqual = [&] { return capabilities.comparableHashes && R && row.remoteHash.has() && row.remoteHash.equalsText(localHashOnce()); };
    auto indexUpdate = [&](std::optional<std::string> contentHash) {
      result.indexUpdates.push_back(IndexEntry{p, row.localSize, row.localMtime, std::move(contentHash), std::string(row.remoteRef()), nowMs});
    };
    // A copy of the path on the server that may hold the local file: one
    // no local file or index row has, of the file's length, whose hash is
    // the file's where the server's hashes compare (the executor reads it
    // where they do not). Looked for only where a remote folder holds the
    // path, so that the local file's hash is read in path order.
    auto copyHoldingLocal = [&]() -> std::optional<std::string> {
      const auto below = table.rowsBelow(p);
      if (std::none_of(below.begin(), below.end(), [](const PathRow& r) { return r.hasRemote(); })) return std::nullopt;
      for (const PathRow& copy : table.rowsStartingWith(conflictCopyPrefix(p))) {
        if (!copy.hasRemote() || copy.hasLocal() || copy.hasIndex() || copy.remoteSize != row.localSize) continue;
        if (!isConflictCopyOf(copy.path(), p) || !table.rowsBelow(copy.path()).empty()) continue;
        if (capabilities.comparableHashes && copy.remoteHash.has() && !copy.remoteHash.equalsText(localHashOnce()))
          continue;
        return std::string(copy.path());
      }
      return std::nullopt;
    };
    // A file on one side only may stand where the other keeps a folder.
    auto upload = [&] {
      if (!R) {
        if (auto copy = copyHoldingLocal()) heldCopies.emplace(transfers.size(), std::move(*copy));
        loneFiles.push_back(transfers.size());
      }
      transfers.push_back(SyncOp{OpKind::upload, p, row.localSize, std::nullopt});
    };
    auto download = [&] {
      if (!L) loneFiles.push_back(transfers.size());
      transfers.push_back(SyncOp{OpKind::download, p, row.remoteSize, std::nullopt});
    };
    auto conflict = [&] {
      transfers.push_back(
          SyncOp{OpKind::conflict, p, (L ? row.localSize : 0) + (R ? row.remoteSize : 0), freeConflictName(p)});
    };
    auto equalOrConflict = [&] {
      if (contentsEqual())
        indexUpdate(*md5);
      else
        conflict();
    };

    using S = State;
    if (ls == S::unchanged && rs == S::unchanged) {
      if (hashConfirmed || !row.indexRefIsRemoteRef()) indexUpdate(md5 ? md5 : row.indexHash.hex());
    } else if (ls == S::changed && rs == S::unchanged) {
      upload();
    } else if (ls == S::deleted && rs == S::unchanged) {
      deletions.push_back(SyncOp{OpKind::deleteRemote, p, 0, std::nullopt});
      markDeletion(row, kDeletesRemote);
      ++remoteDeletes;
    } else if (ls == S::unchanged && rs == S::changed && !row.hasIndexRef() && !row.remoteHash.has()) {
      // The run that wrote the row could not learn which version the server
      // took (another device's upload of the name met ours): the server's
      // file may be another device's, so neither replaces the other.
      equalOrConflict();
    } else if (ls == S::unchanged && rs == S::changed) {
      download();
    } else if (ls == S::unchanged && rs == S::deleted) {
      deletions.push_back(SyncOp{OpKind::deleteLocal, p, 0, std::nullopt});
      markDeletion(row, kDeletesLocal);
      ++localDeletes;
    } else if ((ls == S::changed && rs == S::changed) || (ls == S::added && rs == S::added)) {
      equalOrConflict();
    } else if (ls == S::deleted && rs == S::changed) {
      download();
      result.notes.push_back("resurrected (edit beat deletion): " + p);
    } else if (ls == S::changed && rs == S::deleted) {
      upload();
      result.notes.push_back("resurrected (edit beat deletion): " + p);
    } else if (ls == S::deleted && rs == S::deleted) {
      result.indexRemovals.push_back(p);
    } else if (ls == S::added && rs == S::absent) {
      upload();
    } else if (ls == S::absent && rs == S::added) {
      download();
    } else {
      throw StateError("impossible state pair for " + p);
    }
  }

  // A file on one side where the other keeps a folder with files this plan
  // leaves there (one side replaced a folder by a file while the other
  // changed a file in it): neither can be carried over the other. The
  // folder keeps the path; the file becomes a conflict copy beside it on
  // both sides. A folder this plan empties gives way to the file instead
  // (the executor deletes first). A local file that may already be on the
  // server as a copy of the path (a run ended after the server took its
  // upload, before it could record it, and another device moved the upload
  // aside) takes that copy's name where it holds the same bytes: one
  // conflict, one copy. The copy's download is then the executor's to make,
  // where it does not.
  std::set<std::string> adoptedCopies;
  for (const std::size_t at : loneFiles) {
    SyncOp& op = transfers[at];
    const bool upload = op.kind == OpKind::upload;
    bool folderStays = false;
    for (const PathRow& below : table.rowsBelow(op.relPath)) {
      folderStays = upload ? below.hasRemote() && !deleted(below, kDeletesRemote)
                           : below.hasLocal() && !deleted(below, kDeletesLocal);
      if (folderStays) break;
    }
    if (!folderStays) continue;
    const std::string note = "resurrected (edit beat deletion): " + op.relPath;
    std::erase(result.notes, note);
    op = SyncOp{OpKind::conflict, op.relPath, op.bytes, freeConflictName(op.relPath)};
    if (auto held = heldCopies.find(at); upload && held != heldCopies.end() && adoptedCopies.insert(held->second).second)
      result.plan.existingCopies.emplace(op.relPath, held->second);
  }
  if (!adoptedCopies.empty())
    std::erase_if(transfers, [&](const SyncOp& op) {
      return op.kind == OpKind::download && adoptedCopies.contains(op.relPath);
    });

  // Paths were handled in order, so both lists are already sorted.
  result.plan.ops = std::move(transfers);
  result.plan.ops.insert(result.plan.ops.end(), std::make_move_iterator(deletions.begin()),
                         std::make_move_iterator(deletions.end()));
  result.plan.deleteGuard = (localDeletes >= 10 && localDeletes * 4 > localCount) ||
                            (remoteDeletes >= 10 && remoteDeletes * 4 > remoteCount);
  result.plan.destinationCount = remoteCount;
  return result;
}

}  // namespace tw::engine
