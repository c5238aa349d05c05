/*
 * Counts a call before passing it on, so a listing, upload, download or removal that throws in the
 * inner provider is counted too. The remaining calls are forwarded without a count. The counters
 * start at zero and are not reset, so a test that makes several runs with one object compares
 * differences.
 */
#pragma once
// A RemoteProvider that forwards every call to a real one and counts the
// transfers, so a test can prove that a run moved no bytes.

#include <atomic>
#include <cstdint>

#include "engine/src/provider/remote_provider.h"

namespace tw::engine::testing {

class CountingProvider : public RemoteProvider {
 public:
  explicit CountingProvider(RemoteProvider& inner) : inner_(inner) {}

  void ensureLayoutVersion(int version, std::stop_token stop) override { inner_.ensureLayoutVersion(version, stop); }
  void list(const EntryVisitor& onEntry, std::stop_token stop) override {
    ++lists;
    inner_.list(onEntry, stop);
  }
  std::vector<std::string> presentAfterAll(const std::vector<std::string>& paths, std::stop_token stop) override {
    return inner_.presentAfterAll(paths, stop);
  }
  ProviderCapabilities capabilities() const override { return inner_.capabilities(); }
  // Hands out the inner provider's own batch, so calls made directly on that batch do not pass
  // these counters.
  std::unique_ptr<ProviderBatch> beginBatch(int workers) override { return inner_.beginBatch(workers); }
  RemoteEntry upload(HashingFileSource& source, const WriteBase& base, std::stop_token stop) override {
    ++uploads;
    return inner_.upload(source, base, stop);
  }
  void openDownload(const std::string& relPath, const ChunkSink& onChunk, std::stop_token stop) override {
    ++downloads;
    inner_.openDownload(relPath, onChunk, stop);
  }
  void remove(const std::string& relPath, const WriteBase& base, std::stop_token stop) override {
    ++removes;
    inner_.remove(relPath, base, stop);
  }
  bool isTransientError(const std::exception_ptr& error) const override { return inner_.isTransientError(error); }

  // Atomic, so calls from several threads can be counted without a lock.
  std::atomic<int64_t> lists{0}, uploads{0}, downloads{0}, removes{0};

 private:
  // Not owned: the inner provider must outlive this object.
  RemoteProvider& inner_;
};

}  // namespace tw::engine::testing
