#pragma once
// A sync runner for tests: each run is a real worker with the real engine,
// against a folder that stands for the remote storage.
#include <filesystem>
#include <functional>

#include "app/services/sync_runner/sync_runner.h"
#include "engine/tests/support/folder_provider.h"

namespace tw::app::testing {

// The remote of a pairing is `remoteRoot` / its remote folder. `configure`
// is applied to each run's provider on the worker's thread (latency,
// hooks); whatever it captures must outlive the runs.
SyncRunner folderSyncRunner(std::filesystem::path remoteRoot,
                            std::function<void(engine::testing::FolderProvider&)> configure = {});

}  // namespace tw::app::testing
