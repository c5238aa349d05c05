#pragma once
// The control for the multi-device test: a remote folder on the local disk
// whose every request, from any device, runs alone under one lock, so each
// check and its write are one step. On it only the engine is on trial; a
// seed that fails here fails for the engine or for the test itself. The lock
// holds across processes too (a file lock beside the folder), for a device
// run in a child process; a killed child's hold ends with it.

#include <filesystem>
#include <memory>
#include <mutex>

#include "tests/e2e/remote_target.h"

namespace tw::e2e {

class LockedFolderTarget : public RemoteTarget {
 public:
  explicit LockedFolderTarget(std::filesystem::path folder);
  std::unique_ptr<engine::RemoteProvider> provider() override;
  std::optional<std::filesystem::path> serverFolder() const override { return folder_; }
  std::string folder() const override { return folder_.string(); }

  // The threads of this process take the mutex, then the file lock that
  // other processes' targets of the folder take.
  struct Lock {
    explicit Lock(const std::filesystem::path& file);
    ~Lock();
    void lock();
    void unlock();
    std::mutex threads;
    int fd = -1;
  };

 private:
  std::filesystem::path folder_;
  std::shared_ptr<Lock> lock_;
};

}  // namespace tw::e2e
