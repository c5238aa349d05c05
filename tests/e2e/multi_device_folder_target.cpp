/*
 * Serves a plain local folder as the remote that several devices share, whether they run as
 * threads or as separate processes. Each provider() call builds a LockedProvider with a folder
 * provider of its own, and all providers of one target share one Lock. Calls that read or change
 * the folder hold that lock from start to end, so they follow one another. The Lock takes a lock
 * among threads first and then an flock on a file beside the folder.
 */
#include "tests/e2e/multi_device_folder_target.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/errors.h"
#include "engine/src/util/hash.h"
#include "engine/tests/support/folder_provider.h"

namespace tw::e2e {
namespace {

using engine::RemoteProvider;

// The folder provider's upload temporaries ("<prefix><n>-<pid>") of
// processes that are gone, in the folder a file is to replace: a killed
// run's, which a server's own sweep would remove; left there, they would keep
// the folder from giving way to the file for good.
void sweepDeadUploads(const std::filesystem::path& folder) {
  static const std::string prefix = ".tw-folder-upload-";
  std::error_code ec;
  // symlink_status does not follow links, so a link to a folder is left alone, as is a missing
  // path or a plain file.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec))) return;
  // Collected first and removed after the walk, so that the iterator never runs over a folder
  // being changed by this function.
  std::vector<std::filesystem::path> dead;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    // The number after the last dash is the process: ".tw-folder-upload-7-4321" gives 4321.
    const auto dash = name.rfind('-');
    const pid_t pid = static_cast<pid_t>(std::strtol(name.c_str() + dash + 1, nullptr, 10));
    // Signal 0 only asks whether the process exists. A failure other than ESRCH, such as a lack of
    // permission, means it does, so its file stays. Zero and negative values would address process
    // groups, and text that is no number parses as 0.
    if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) dead.push_back(it->path());
  }
  for (const auto& file : dead) std::filesystem::remove(file, ec);
}

// Every call of the folder provider under the lock all devices share.
class LockedProvider : public RemoteProvider {
 public:
  LockedProvider(const std::filesystem::path& folder, std::shared_ptr<LockedFolderTarget::Lock> lock)
      : folder_(folder), inner_(folder), lock_(std::move(lock)) {}

  void ensureLayoutVersion(int version, std::stop_token stop) override {
    std::lock_guard hold(*lock_);
    inner_.ensureLayoutVersion(version, stop);
  }
  void list(const engine::EntryVisitor& onEntry, std::stop_token stop) override {
    std::lock_guard hold(*lock_);
    inner_.list(onEntry, stop);
  }
  std::vector<std::string> presentAfterAll(const std::vector<std::string>& paths, std::stop_token stop) override {
    std::lock_guard hold(*lock_);
    return inner_.presentAfterAll(paths, stop);
  }
  engine::ProviderCapabilities capabilities() const override { return inner_.capabilities(); }
  std::unique_ptr<engine::ProviderBatch> beginBatch(int) override { return nullptr; }
  using RemoteProvider::remove;
  using RemoteProvider::upload;
  engine::RemoteEntry upload(engine::HashingFileSource& source, const engine::WriteBase& base,
                             std::stop_token stop) override {
    std::lock_guard hold(*lock_);
    // Swept under the same hold as the upload, so no other device's locked call comes in between.
    sweepDeadUploads(folder_ / engine::pathFromUtf8(source.relPath()));
    return inner_.upload(source, base, stop);
  }
  // A folder is no file to download, on a server either (the folder
  // provider would read one as an empty file).
  void openDownload(const std::string& relPath, const engine::ChunkSink& onChunk, std::stop_token stop) override {
    std::lock_guard hold(*lock_);
    const auto file = folder_ / engine::pathFromUtf8(relPath);
    // The link itself is examined, so a symbolic link is refused like a folder, with the error of
    // a missing file.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file)))
      throw FileSystemError("Cannot open file", engine::pathToUtf8(file), ENOENT);
    inner_.openDownload(relPath, onChunk, stop);
  }
  void remove(const std::string& relPath, const engine::WriteBase& base, std::stop_token stop) override {
    std::lock_guard hold(*lock_);
    inner_.remove(relPath, base, stop);
  }
  bool isTransientError(const std::exception_ptr& error) const override { return inner_.isTransientError(error); }

 private:
  const std::filesystem::path folder_;
  engine::testing::FolderProvider inner_;
  // Shared ownership keeps the descriptor open for a provider that outlives its target.
  std::shared_ptr<LockedFolderTarget::Lock> lock_;
};

}  // namespace

LockedFolderTarget::Lock::Lock(const std::filesystem::path& file) {
  fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open " + file.string() + ": " + std::strerror(errno));
}

LockedFolderTarget::Lock::~Lock() {
  ::close(fd);
}

void LockedFolderTarget::Lock::lock() {
  // An flock belongs to the open file, so threads sharing this descriptor would all be granted it;
  // `threads` is what keeps them apart.
  threads.lock();
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) {
      // A lock_guard whose lock() throws never calls unlock(), so `threads` has to be released
      // here.
      threads.unlock();
      throw std::runtime_error(std::string("flock: ") + std::strerror(errno));
    }
}

// The reverse order of lock(): were `threads` released first, the next thread could pass flock on
// the shared descriptor and then lose it to this LOCK_UN.
void LockedFolderTarget::Lock::unlock() {
  ::flock(fd, LOCK_UN);
  threads.unlock();
}

// The folder "srv" gets "srv.lock" beside it, outside what a listing of the folder sees. The
// parent must exist already, because the lock file is opened before the body creates any folder.
LockedFolderTarget::LockedFolderTarget(std::filesystem::path folder)
    : folder_(std::move(folder)),
      lock_(std::make_shared<Lock>(folder_.parent_path() / (folder_.filename().string() + ".lock"))) {
  std::filesystem::create_directories(folder_);
}

std::unique_ptr<RemoteProvider> LockedFolderTarget::provider() {
  return std::make_unique<LockedProvider>(folder_, lock_);
}

}  // namespace tw::e2e
