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

#include "engine/src/apply/hashing_file_source.h"
#include "engine/src/model/sync_types.h"

namespace tw::engine {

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
  // included, in any order.
  virtual void list(const EntryVisitor& onEntry, std::stop_token stop) = 0;

  virtual ProviderCapabilities capabilities() const = 0;

  // Called once before the first operation of a run; a provider may answer
  // none. See ProviderBatch.
  virtual std::unique_ptr<ProviderBatch> beginBatch(int workers) = 0;

  // Stores the bytes read from source under source.relPath(), creating
  // missing parent folders and replacing an existing file. The source may be
  // read more than once (a resend starts it over). While a batch of this
  // provider lives, the answer's ref may be empty: the batch learns it.
  virtual RemoteEntry upload(HashingFileSource& source, std::stop_token stop) = 0;

  // Hands the whole content of the remote file to onChunk, in order.
  virtual void openDownload(const std::string& relPath, const ChunkSink& onChunk, std::stop_token stop) = 0;

  // The remote file is gone afterwards; a file already missing is no error.
  virtual void remove(const std::string& relPath, std::stop_token stop) = 0;

  // True when another attempt at the same operation may succeed.
  virtual bool isTransientError(const std::exception_ptr& error) const = 0;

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
