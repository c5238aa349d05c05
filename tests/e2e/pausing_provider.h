#pragma once
// A provider that holds a run's write open for the other device of a
// two-device test.

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/src/provider/remote_provider.h"

namespace tw::e2e {

// Hands every call on to the real provider; `beforeWrite` runs on the
// transfer thread right before an upload or a deletion is handed on.
class PausingProvider : public engine::RemoteProvider {
 public:
  PausingProvider(std::unique_ptr<engine::RemoteProvider> inner, std::function<void(const std::string&)> beforeWrite)
      : inner_(std::move(inner)), beforeWrite_(std::move(beforeWrite)) {}

  void ensureLayoutVersion(int version, std::stop_token stop) override { inner_->ensureLayoutVersion(version, stop); }
  void list(const engine::EntryVisitor& onEntry, std::stop_token stop) override { inner_->list(onEntry, stop); }
  std::vector<std::string> presentAfterAll(const std::vector<std::string>& paths, std::stop_token stop) override {
    return inner_->presentAfterAll(paths, stop);
  }
  engine::ProviderCapabilities capabilities() const override { return inner_->capabilities(); }
  std::unique_ptr<engine::ProviderBatch> beginBatch(int workers) override { return inner_->beginBatch(workers); }
  using engine::RemoteProvider::remove;
  using engine::RemoteProvider::upload;
  engine::RemoteEntry upload(engine::HashingFileSource& source, const engine::WriteBase& base,
                             std::stop_token stop) override {
    beforeWrite_(source.relPath());
    return inner_->upload(source, base, stop);
  }
  void openDownload(const std::string& relPath, const engine::ChunkSink& onChunk, std::stop_token stop) override {
    inner_->openDownload(relPath, onChunk, stop);
  }
  void remove(const std::string& relPath, const engine::WriteBase& base, std::stop_token stop) override {
    beforeWrite_(relPath);
    inner_->remove(relPath, base, stop);
  }
  bool isTransientError(const std::exception_ptr& error) const override { return inner_->isTransientError(error); }
  std::vector<std::string> leftovers() const override { return inner_->leftovers(); }
  std::vector<std::string> removeLeftovers(const std::vector<std::string>& recorded, std::stop_token stop) override {
    return inner_->removeLeftovers(recorded, stop);
  }
  std::exception_ptr stallFailure() const override { return inner_->stallFailure(); }

 private:
  std::unique_ptr<engine::RemoteProvider> inner_;
  std::function<void(const std::string&)> beforeWrite_;
};

// Calls `beforeWrite` once, when a write of `path` is about to go to the
// server: the moment between the run's listing and its write.
inline std::function<void(const std::string&)> onceBeforeWriteOf(std::string path, std::function<void()> beforeWrite) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [path = std::move(path), beforeWrite = std::move(beforeWrite), done](const std::string& relPath) {
    if (relPath == path && !done->exchange(true)) beforeWrite();
  };
}

}  // namespace tw::e2e
