#pragma once
// The control for the multi-device test: a remote folder on the local disk
// whose every request, from any device, runs alone under one lock, so each
// check and its write are one step. On it only the engine is on trial; a
// seed that fails here fails for the engine or for the test itself.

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

 private:
  std::filesystem::path folder_;
  std::shared_ptr<std::mutex> lock_ = std::make_shared<std::mutex>();
};

}  // namespace tw::e2e
