/*
 * Builds a runner that points each request's worker at a subfolder of the remote root, then hands
 * the request to runSyncInIsolate.
 */
#include "app/state/tests/support/folder_runner.h"

namespace tw::app::testing {

SyncRunner folderSyncRunner(std::filesystem::path remoteRoot,
                            std::function<void(engine::testing::FolderProvider&)> configure) {
  return [remoteRoot = std::move(remoteRoot), configure = std::move(configure)](SyncRunRequest request) {
    auto root = remoteRoot / request.remote.remotePrefix;
    // The worker's arguments are taken before the request is moved away below, and the lambda owns
    // copies of what it uses.
    request.isolateMain = [args = request.workerArgs(), root, configure](WorkerMailbox& box, std::stop_token stop) {
      syncWorkerMain(args, box, stop, [&](const data::ProviderSpec&, const ProviderEnvironment&) {
        auto provider = std::make_unique<engine::testing::FolderProvider>(root);
        if (configure) configure(*provider);
        return provider;
      });
    };
    return runSyncInIsolate(std::move(request));
  };
}

}  // namespace tw::app::testing
