#pragma once
// A RemoteProvider backed by a local folder, for end-to-end engine tests,
// with scripted faults, latency and a count of calls in flight.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/src/model/sync_types.h"
#include "engine/src/provider/remote_provider.h"

namespace tw::engine::testing {

class FolderProvider : public RemoteProvider {
 public:
  // A hook run before each operation; it may throw to script a fault.
  // `op` is "upload", "download", "delete", "list" or "layout".
  using Hook = std::function<void(const std::string& op, const std::string& relPath)>;

  explicit FolderProvider(std::filesystem::path root, bool md5Hashes = false);

  void ensureLayoutVersion(int version, std::stop_token stop) override;
  void list(const EntryVisitor& onEntry, std::stop_token stop) override;
  ProviderCapabilities capabilities() const override;
  std::unique_ptr<ProviderBatch> beginBatch(int workers) override;
  using RemoteProvider::remove;
  using RemoteProvider::upload;
  RemoteEntry upload(HashingFileSource& source, const WriteBase& base, std::stop_token stop) override;
  void openDownload(const std::string& relPath, const ChunkSink& onChunk, std::stop_token stop) override;
  void remove(const std::string& relPath, const WriteBase& base, std::stop_token stop) override;
  bool isTransientError(const std::exception_ptr& error) const override;
  // Of the paths, those a file stands at now (recorded as "recheck").
  std::vector<std::string> presentAfterAll(const std::vector<std::string>& paths, std::stop_token stop) override;

  const std::filesystem::path& root() const { return root_; }

  // Configuration, set before a run.
  Hook hook;
  std::chrono::milliseconds latency{0};
  std::size_t chunkSize = 64 * 1024;
  // Extra entries the listing yields (e.g. unsafe paths).
  std::vector<RemoteEntry> extraListing;
  // Files the listing leaves out though they are there, as a listing that
  // read a folder while another device renamed them over.
  std::vector<std::string> listingMisses;
  // A server that serves another body than it stores (a cut or padded
  // body, a page in the file's place): given the path and the stored bytes,
  // answers the bytes a download receives.
  std::function<std::string(const std::string& relPath, std::string stored)> servedBody;
  // A server that stores another body than it was sent (a quota or proxy
  // that cuts it): given the path and the bytes sent, answers the bytes
  // stored, which the upload's answer then describes.
  std::function<std::string(const std::string& relPath, std::string sent)> storedBody;
  // The upload's answer names no revision (as a server without ETags).
  bool answerWithoutRef = false;

  // Observations.
  std::atomic<int> inFlight{0};
  std::atomic<int> maxInFlight{0};
  std::atomic<int> layoutCalls{0};
  std::atomic<int> uploads{0};
  std::atomic<int> downloads{0};
  std::atomic<int> deletes{0};
  std::atomic<int> batchWorkers{-1};
  // Order of calls, "op:path".
  std::vector<std::string> calls() const;

 private:
  struct InFlight;
  void record(const std::string& op, const std::string& relPath);
  RemoteEntry entryFor(const std::string& relPath) const;
  // Throws RemoteChangedError when the file at relPath is not what base allows.
  void checkBase(const std::string& relPath, const WriteBase& base) const;

  std::filesystem::path root_;
  bool md5Hashes_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Writes a file below root, creating folders; sets the modification time
// when given (seconds since the epoch).
void writeFile(const std::filesystem::path& root, const std::string& relPath, const std::string& content,
               std::optional<int64_t> mtimeSeconds = std::nullopt);
std::string readFile(const std::filesystem::path& root, const std::string& relPath);
// Every regular file below root as relPath -> content, skipping ".tarnwicker".
std::map<std::string, std::string> treeOf(const std::filesystem::path& root);
// Every regular file below root as the scan would record it (size, mtime in
// microseconds); empty when root does not exist.
PathMap<LocalEntry> localEntriesOf(const std::filesystem::path& root);

// A temporary folder removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tw::engine::testing
