/*
 * Plans a one-way run by walking a path-ordered table that joins the local, remote and index
 * sides. A first pass emits a transfer for each source file the destination lacks or holds with
 * different content, and a second appends removals for files found on the destination alone. Equal
 * sizes prove nothing, so those rows go through a check that prefers the index and hashes the
 * local file when the index cannot settle it. Files proven equal that way yield index rows instead
 * of operations.
 */
#include "engine/src/diff/differ.h"

#include "core/errors.h"

namespace tw::engine {
namespace {

// Whether the file at a path both sides hold with equal sizes must move.
bool needsTransfer(const ProviderCapabilities& caps, const HashLocalFn& hashLocal, const PathRow& row,
                   std::string& path, int64_t nowMs, std::vector<IndexEntry>& indexUpdates) {
  bool current = row.localMatchesIndex();
  // A racy row is current once the content shows the file as indexed.
  if (!current && row.indexRacy() && row.indexSize == row.localSize && row.indexMtime == row.localMtime &&
      row.indexHash.has()) {
    // Size and time match here, yet an edit may have left both unchanged, so the content decides.
    // A differing hash means a transfer in either direction: a pull then overwrites the local
    // edit.
    path.assign(row.path());
    std::string md5 = hashLocal(path);
    if (!row.indexHash.equalsText(md5)) return true;
    // The local content equals the indexed content by now, so comparing the index with the remote
    // side stands in for comparing the file itself.
    const bool transfer = caps.comparableHashes && row.remoteHash.has() ? !(row.indexHash == row.remoteHash)
                                                                         : !row.indexRefIsRemoteRef();
    // Recorded again with this run's time, the row is no longer racy.
    if (!transfer)
      indexUpdates.push_back(IndexEntry{path, row.localSize, row.localMtime, std::move(md5),
                                        row.hasIndexRef() ? std::optional<std::string>(std::string(row.indexRef())) : std::nullopt, nowMs});
    return transfer;
  }
  if (current) {
    if (caps.comparableHashes && row.indexHash.has() && row.remoteHash.has()) return !(row.indexHash == row.remoteHash);
    return !row.indexRefIsRemoteRef();
  }
  // The index says nothing about this local file, but a matching server hash still proves both
  // sides equal. Recording the remote ref with it ties the row to that server version.
  if (caps.comparableHashes && row.remoteHash.has()) {
    path.assign(row.path());
    std::string md5 = hashLocal(path);
    if (!row.remoteHash.equalsText(md5)) return true;
    indexUpdates.push_back(
        IndexEntry{path, row.localSize, row.localMtime, std::move(md5), std::string(row.remoteRef()), nowMs});
    return false;
  }
  // Without a hash to compare, equality cannot be shown, so the file is transferred.
  return true;
}

}  // namespace

DiffResult Differ::compute(const ProviderCapabilities& capabilities, SyncDirection direction,
                           const HashLocalFn& hashLocal, const PathMap<IndexEntry>& index,
                           const PathMap<LocalEntry>& local, int64_t nowMs, const PathMap<RemoteEntry>& remote) {
  if (direction == SyncDirection::twoWay) throw ArgumentError("The one-way differ takes push or pull", "direction");
  return compute(capabilities, direction, hashLocal, PathTable::fromMaps(local, remote, index), nowMs);
}

DiffResult Differ::compute(const ProviderCapabilities& capabilities, SyncDirection direction,
                           const HashLocalFn& hashLocal, const PathTable& table, int64_t nowMs) {
  if (direction == SyncDirection::twoWay) throw ArgumentError("The one-way differ takes push or pull", "direction");
  const bool push = direction == SyncDirection::push;
  DiffResult result;
  auto& ops = result.plan.ops;
  std::string path;  // reused: the hash callback takes a string

  // The rows are in UTF-16 order, which is the order the plan needs.
  int64_t destinationCount = 0;
  for (const PathRow& row : table.rows()) {
    const bool source = push ? row.hasLocal() : row.hasRemote();
    const bool destination = push ? row.hasRemote() : row.hasLocal();
    // Counted before sourceless rows are skipped, so files about to be removed are included.
    // Pushing local {a, b} onto remote {b, c} gives 2, with c planned for removal.
    if (destination) ++destinationCount;
    if (!source) continue;
    // The order of these tests matters: a missing destination or a size difference settles the row
    // without hashing.
    if (!destination || row.localSize != row.remoteSize ||
        needsTransfer(capabilities, hashLocal, row, path, nowMs, result.indexUpdates)) {
      if (push)
        ops.push_back(SyncOp{OpKind::upload, std::string(row.path()), row.localSize, std::nullopt});
      else
        ops.push_back(SyncOp{OpKind::download, std::string(row.path()), row.remoteSize, std::nullopt});
    }
  }
  const OpKind removal = push ? OpKind::deleteRemote : OpKind::deleteLocal;
  for (const PathRow& row : table.rows()) {
    const bool source = push ? row.hasLocal() : row.hasRemote();
    const bool destination = push ? row.hasRemote() : row.hasLocal();
    if (destination && !source) ops.push_back(SyncOp{removal, std::string(row.path()), 0, std::nullopt});
  }
  result.plan.destinationCount = destinationCount;
  return result;
}

}  // namespace tw::engine
