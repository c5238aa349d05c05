#pragma once
// The storage interface every provider implements and the engine calls.
//
// Threading: one provider object serves one task (a sync run, a connection
// test, a conflict resolution). Within a run, upload, openDownload, remove,
// isTransientError and stallFailure may be called from several transfer
// threads at once; ensureLayoutVersion, list, capabilities and beginBatch are
// called from the run's own thread before any transfer starts. Blocking
// calls honour the stop token where they can and throw when the work could
// not be done.

#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/apply/hashing_file_source.h"
#include "engine/src/model/sync_types.h"

namespace tw::engine {

// What a write may replace or remove at its path. The remote folder is
// shared with other devices: a write acts only on the version the run
// listed. A provider checks right before it writes (or sends the write
// conditionally where the server is known to honour that) and throws
// RemoteChangedError, writing nothing, when the server holds another
// version, or holds a file where the run listed none and the check costs
// nothing extra.
struct WriteBase {
  enum class Kind {
    anything,  // replace whatever is there (tools and tests, never a sync run)
    nothing,   // the run listed no file at the path
    listed,    // the run listed `entry` at the path
  };
  Kind kind = Kind::anything;
  RemoteEntry entry{};
  // With Kind::nothing: the name folds by case onto another listed or
  // planned name, so the provider asks the server about this name first,
  // even where that costs a request, and throws CaseClashError when the
  // server answers with a file of another name, RemoteChangedError when it
  // holds a file of this very name.
  bool checkCase = false;
  // With Kind::nothing: the version this device last recorded at the path,
  // where the run lists none (another device removed it). A server whose
  // ref is the size and the whole second gives the new file a time after
  // it, so that a device still holding that row never takes a new version
  // of the same size, made within that second, for the old one.
  std::optional<RemoteEntry> gone;

  static WriteBase anything() { return {}; }
  static WriteBase nothing(bool checkCase = false) { return {Kind::nothing, {}, checkCase, std::nullopt}; }
  static WriteBase listed(RemoteEntry entry) { return {Kind::listed, std::move(entry), false, std::nullopt}; }

  // True when `now`, the server's file at the path as the provider sees it
  // at this moment, is the listed version: the same ref when the listing
  // had one, else the same size and (where both tell it) modification time.
  bool isListedVersion(const RemoteEntry& now) const {
    if (kind != Kind::listed || entry.unsettled || now.unsettled) return false;
    if (!entry.ref.empty()) return now.ref == entry.ref;
    if (entry.modifiedMs && now.modifiedMs && *entry.modifiedMs != *now.modifiedMs) return false;
    return now.size == entry.size;
  }
};

// A conflict copy a provider made on its own (a version found in a
// write's way, or one that another device's cut write left aside), which
// the run reports as it does the conflicts of its plan.
struct ProviderConflictCopy {
  std::string relPath;
  std::string conflictRelPath;
  bool operator==(const ProviderConflictCopy&) const = default;
};

// Receives the bytes of a download in order.
using ChunkSink = std::function<void(std::string_view chunk)>;
// Receives one listed remote file.
using EntryVisitor = std::function<void(RemoteEntry entry)>;

class RemoteProvider {
 public:
  virtual ~RemoteProvider() = default;

  // Makes sure the remote folder carries the layout marker of `version`.
  virtual void ensureLayoutVersion(int version, std::stop_token stop) = 0;

  // Calls onEntry once per file anywhere below the remote folder, folders not
  // included, in any order. A path whose version another device's write
  // has taken out of sight for the moment comes as an entry with
  // `unsettled` set, besides or instead of a plain one.
  virtual void list(const EntryVisitor& onEntry, std::stop_token stop) = 0;

  virtual ProviderCapabilities capabilities() const = 0;

  // Of `paths`, files that the run's listing did not show and that its
  // plan would delete locally (or, deleted locally too, forget), those the
  // server holds after all, or holds
  // another device's write under way of. For a listing that can miss a
  // file another device renames over while its folder is read (OpenSSH's
  // server reads a folder's names first and leaves out a name it then
  // cannot find); the run leaves the paths it answers alone until a later
  // listing shows them. Called on the run's thread after the listing, before
  // the plan is handed on. The default answers none: a listing that misses
  // no file.
  virtual std::vector<std::string> presentAfterAll(const std::vector<std::string>& paths, std::stop_token stop) {
    (void)paths, (void)stop;
    return {};
  }

  // Called once before the first operation of a run; a provider may answer
  // none. See ProviderBatch.
  virtual std::unique_ptr<ProviderBatch> beginBatch(int workers) = 0;

  // Stores the bytes read from source under source.relPath(), creating
  // missing parent folders and replacing the file `base` allows (see
  // WriteBase). The source may be read more than once (a resend starts it
  // over). A failed or cut-short upload leaves the server's previous
  // version, or no file for a new one, as it was. While a batch of this
  // provider lives, the answer's ref may be empty: the batch learns it.
  virtual RemoteEntry upload(HashingFileSource& source, const WriteBase& base, std::stop_token stop) = 0;
  RemoteEntry upload(HashingFileSource& source, std::stop_token stop) {
    return upload(source, WriteBase::anything(), stop);
  }

  // Hands the whole content of the remote file to onChunk, in order.
  virtual void openDownload(const std::string& relPath, const ChunkSink& onChunk, std::stop_token stop) = 0;

  // Hands the whole content of the version the run listed to onChunk, in
  // order, and throws TransferMismatchError (before or after handing chunks)
  // where the answer shows another version: an ETag other than listed.ref,
  // a body whose hash the server names and that does not match it, a length
  // other than listed.size announced by the answer. The caller still checks
  // the bytes it received against listed.size. The default only asks for
  // the path; a provider that can tell more overrides it (and brings the
  // path form into scope with a using-declaration).
  virtual void openDownload(const RemoteEntry& listed, const ChunkSink& onChunk, std::stop_token stop) {
    openDownload(listed.relPath, onChunk, stop);
  }

  // The remote file is gone afterwards; a file already missing is no error.
  // Removes only the version `base` allows (see WriteBase).
  virtual void remove(const std::string& relPath, const WriteBase& base, std::stop_token stop) = 0;
  void remove(const std::string& relPath, std::stop_token stop) { remove(relPath, WriteBase::anything(), stop); }

  // True when another attempt at the same operation may succeed.
  virtual bool isTransientError(const std::exception_ptr& error) const = 0;

  // What this provider's writes left on the server in this run and could not
  // remove (a clean-up that failed after a stall or a cut connection):
  // temporary files, unfinished uploads, as names of the provider's own
  // making. The engine records them with the pairing's index, so the next
  // run hands them to removeLeftovers. Thread-safe.
  virtual std::vector<std::string> leftovers() const { return {}; }

  // Removes what an earlier run of the same pairing recorded through
  // leftovers(), whatever its age; a name that is not of this provider's
  // making is left alone. Answers the names now gone (removed, or missing
  // already); the others stay recorded. Called on the run's thread after
  // beginBatch, before the first transfer, never in a preview. Throws only
  // when the run should stop.
  virtual std::vector<std::string> removeLeftovers(const std::vector<std::string>& recorded, std::stop_token stop) {
    (void)recorded, (void)stop;
    return {};
  }

  // The name of this device as the user set it, for the conflict copies
  // the provider makes on its own. Called before beginBatch.
  virtual void setDeviceName(const std::string& name) { (void)name; }

  // The conflict copies this provider made on its own so far. Thread-safe.
  virtual std::vector<ProviderConflictCopy> conflictCopies() const { return {}; }

  // The failure of a request of this provider during which nothing moved
  // for the provider's stall limit (a server that stopped answering without
  // closing the connection), once there was one; none before. From then on
  // the provider fails every request at once, so the engine makes no further
  // attempt at anything that needs the server in this run: each such
  // operation fails with this error, which stays transient, and the next
  // run, with a new provider, tries the server again. Thread-safe.
  virtual std::exception_ptr stallFailure() const { return nullptr; }
};

}  // namespace tw::engine
