#include "engine/src/diff/two_way_differ.h"

#include <optional>

#include "core/errors.h"
#include "engine/src/diff/conflict_name.h"

namespace tw::engine {
namespace {

enum class State { absent, added, changed, deleted, unchanged };

// The smallest key not yet visited among the three sorted maps, with the
// entry each map holds for it (so no map is searched again).
class PathUnion {
 public:
  struct Step {
    std::string path;
    const LocalEntry* local = nullptr;
    const RemoteEntry* remote = nullptr;
    const IndexEntry* index = nullptr;
  };

  PathUnion(const PathMap<LocalEntry>& l, const PathMap<RemoteEntry>& r, const PathMap<IndexEntry>& i)
      : l_(l.begin()), le_(l.end()), r_(r.begin()), re_(r.end()), i_(i.begin()), ie_(i.end()) {}

  std::optional<Step> next() {
    const std::string* best = nullptr;
    auto consider = [&](const std::string& key) {
      if (!best || utf16Less(key, *best)) best = &key;
    };
    if (l_ != le_) consider(l_->first);
    if (r_ != re_) consider(r_->first);
    if (i_ != ie_) consider(i_->first);
    if (!best) return std::nullopt;
    Step step{*best};
    if (l_ != le_ && l_->first == step.path) step.local = &(l_++)->second;
    if (r_ != re_ && r_->first == step.path) step.remote = &(r_++)->second;
    if (i_ != ie_ && i_->first == step.path) step.index = &(i_++)->second;
    return step;
  }

 private:
  PathMap<LocalEntry>::const_iterator l_, le_;
  PathMap<RemoteEntry>::const_iterator r_, re_;
  PathMap<IndexEntry>::const_iterator i_, ie_;
};

}  // namespace

TwoWayDiffResult TwoWayDiffer::compute(const ProviderCapabilities& capabilities, const std::string& dateStamp,
                                       const std::string& deviceName, const HashLocalFn& hashLocal,
                                       const PathMap<IndexEntry>& index, const PathMap<LocalEntry>& local,
                                       int64_t nowMs, const PathMap<RemoteEntry>& remote,
                                       const NameTakenFn& takenElsewhere) {
  TwoWayDiffResult result;
  std::vector<SyncOp> transfers, deletions;
  int64_t localDeletes = 0, remoteDeletes = 0;

  auto nameTaken = [&](const std::string& name) {
    return local.contains(name) || remote.contains(name) || index.contains(name) ||
           (takenElsewhere && takenElsewhere(name));
  };

  PathUnion paths(local, remote, index);
  while (auto next = paths.next()) {
    const std::string& p = next->path;
    const LocalEntry* L = next->local;
    const RemoteEntry* R = next->remote;
    const IndexEntry* I = next->index;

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
    } else if (L->size != I->localSize) {
      ls = State::changed;
    } else if (L->mtime == I->localMtime) {
      ls = State::unchanged;
    } else {
      const std::string& h = localHashOnce();
      hashConfirmed = I->contentHash && *I->contentHash == h;
      ls = hashConfirmed ? State::unchanged : State::changed;
    }

    State rs;
    if (!I) {
      rs = R ? State::added : State::absent;
    } else if (!R) {
      rs = State::deleted;
    } else if (R->hash && I->contentHash) {
      rs = *R->hash == *I->contentHash ? State::unchanged : State::changed;
    } else {
      rs = I->remoteRef && *I->remoteRef == R->ref ? State::unchanged : State::changed;
    }

    auto contentsEqual = [&] { return capabilities.comparableHashes && R && R->hash && localHashOnce() == *R->hash; };
    auto indexUpdate = [&](std::optional<std::string> contentHash) {
      result.indexUpdates.push_back(IndexEntry{p, L->size, L->mtime, std::move(contentHash), R->ref, nowMs});
    };
    auto upload = [&] { transfers.push_back(SyncOp{OpKind::upload, p, L->size, std::nullopt}); };
    auto download = [&] { transfers.push_back(SyncOp{OpKind::download, p, R->size, std::nullopt}); };
    auto conflict = [&] {
      std::string name = conflictName(p, deviceName, dateStamp);
      for (int attempt = 1; nameTaken(name); ++attempt) name = conflictName(p, deviceName, dateStamp, attempt);
      transfers.push_back(SyncOp{OpKind::conflict, p, (L ? L->size : 0) + (R ? R->size : 0), std::move(name)});
    };
    auto equalOrConflict = [&] {
      if (contentsEqual())
        indexUpdate(*md5);
      else
        conflict();
    };

    using S = State;
    if (ls == S::unchanged && rs == S::unchanged) {
      if (hashConfirmed || !(I->remoteRef && *I->remoteRef == R->ref)) indexUpdate(md5 ? md5 : I->contentHash);
    } else if (ls == S::changed && rs == S::unchanged) {
      upload();
    } else if (ls == S::deleted && rs == S::unchanged) {
      deletions.push_back(SyncOp{OpKind::deleteRemote, p, 0, std::nullopt});
      ++remoteDeletes;
    } else if (ls == S::unchanged && rs == S::changed) {
      download();
    } else if (ls == S::unchanged && rs == S::deleted) {
      deletions.push_back(SyncOp{OpKind::deleteLocal, p, 0, std::nullopt});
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

  // Paths were handled in order, so both lists are already sorted.
  result.plan.ops = std::move(transfers);
  result.plan.ops.insert(result.plan.ops.end(), std::make_move_iterator(deletions.begin()),
                         std::make_move_iterator(deletions.end()));
  const auto localCount = static_cast<int64_t>(local.size());
  const auto remoteCount = static_cast<int64_t>(remote.size());
  result.plan.deleteGuard = (localDeletes >= 10 && localDeletes * 4 > localCount) ||
                            (remoteDeletes >= 10 && remoteDeletes * 4 > remoteCount);
  result.plan.destinationCount = remoteCount;
  return result;
}

}  // namespace tw::engine
