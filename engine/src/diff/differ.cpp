#include "engine/src/diff/differ.h"

#include "core/errors.h"

namespace tw::engine {
namespace {

// Whether the file at a path both sides hold with equal sizes must move.
bool needsTransfer(const ProviderCapabilities& caps, const HashLocalFn& hashLocal, const PathMap<IndexEntry>& index,
                   const LocalEntry& local, const RemoteEntry& remote, int64_t nowMs,
                   std::vector<IndexEntry>& indexUpdates) {
  auto it = index.find(local.relPath);
  bool current = it != index.end() && it->second.localSize == local.size && it->second.localMtime == local.mtime;
  if (current) {
    const IndexEntry& entry = it->second;
    if (caps.comparableHashes && entry.contentHash && remote.hash) return *entry.contentHash != *remote.hash;
    return !(entry.remoteRef && *entry.remoteRef == remote.ref);
  }
  if (caps.comparableHashes && remote.hash) {
    std::string md5 = hashLocal(local.relPath);
    if (md5 != *remote.hash) return true;
    indexUpdates.push_back(IndexEntry{local.relPath, local.size, local.mtime, md5, remote.ref, nowMs});
    return false;
  }
  return true;
}

}  // namespace

DiffResult Differ::compute(const ProviderCapabilities& capabilities, SyncDirection direction,
                           const HashLocalFn& hashLocal, const PathMap<IndexEntry>& index,
                           const PathMap<LocalEntry>& local, int64_t nowMs, const PathMap<RemoteEntry>& remote) {
  if (direction == SyncDirection::twoWay) throw ArgumentError("The one-way differ takes push or pull", "direction");
  const bool push = direction == SyncDirection::push;
  DiffResult result;
  auto& ops = result.plan.ops;

  auto transfer = [&](const std::string& path) {
    if (push)
      ops.push_back(SyncOp{OpKind::upload, path, local.at(path).size, std::nullopt});
    else
      ops.push_back(SyncOp{OpKind::download, path, remote.at(path).size, std::nullopt});
  };

  // PathMap iterates in UTF-16 order, which is the order the plan needs.
  if (push) {
    for (const auto& [path, l] : local) {
      auto r = remote.find(path);
      if (r == remote.end() || l.size != r->second.size ||
          needsTransfer(capabilities, hashLocal, index, l, r->second, nowMs, result.indexUpdates))
        transfer(path);
    }
    for (const auto& [path, r] : remote)
      if (!local.contains(path)) ops.push_back(SyncOp{OpKind::deleteRemote, path, 0, std::nullopt});
    result.plan.destinationCount = static_cast<int64_t>(remote.size());
  } else {
    for (const auto& [path, r] : remote) {
      auto l = local.find(path);
      if (l == local.end() || l->second.size != r.size ||
          needsTransfer(capabilities, hashLocal, index, l->second, r, nowMs, result.indexUpdates))
        transfer(path);
    }
    for (const auto& [path, l] : local)
      if (!remote.contains(path)) ops.push_back(SyncOp{OpKind::deleteLocal, path, 0, std::nullopt});
    result.plan.destinationCount = static_cast<int64_t>(local.size());
  }
  return result;
}

}  // namespace tw::engine
