#include "tests/e2e/multi_device_folder_target.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/errors.h"
#include "engine/src/util/hash.h"
#include "engine/tests/support/folder_provider.h"

namespace tw::e2e {
namespace {

using engine::RemoteProvider;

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
  engine::ProviderCapabilities capabilities() const override { return inner_.capabilities(); }
  std::unique_ptr<engine::ProviderBatch> beginBatch(int) override { return nullptr; }
  using RemoteProvider::remove;
  using RemoteProvider::upload;
  engine::RemoteEntry upload(engine::HashingFileSource& source, const engine::WriteBase& base,
                             std::stop_token stop) override {
    std::lock_guard hold(*lock_);
    return inner_.upload(source, base, stop);
  }
  // A folder is no file to download, on a server either (the folder
  // provider would read one as an empty file).
  void openDownload(const std::string& relPath, const engine::ChunkSink& onChunk, std::stop_token stop) override {
    std::lock_guard hold(*lock_);
    const auto file = folder_ / engine::pathFromUtf8(relPath);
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
  threads.lock();
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) {
      threads.unlock();
      throw std::runtime_error(std::string("flock: ") + std::strerror(errno));
    }
}

void LockedFolderTarget::Lock::unlock() {
  ::flock(fd, LOCK_UN);
  threads.unlock();
}

LockedFolderTarget::LockedFolderTarget(std::filesystem::path folder)
    : folder_(std::move(folder)),
      lock_(std::make_shared<Lock>(folder_.parent_path() / (folder_.filename().string() + ".lock"))) {
  std::filesystem::create_directories(folder_);
}

std::unique_ptr<RemoteProvider> LockedFolderTarget::provider() {
  return std::make_unique<LockedProvider>(folder_, lock_);
}

}  // namespace tw::e2e
