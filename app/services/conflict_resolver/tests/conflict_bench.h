#pragma once
// Real conflicts for the resolver tests: a local folder, a real index and a
// real application database in a temporary folder, and two-way runs of the
// engine against any remote, recorded the way the sync controller records
// them, so the rows and the conflict-copy names are the engine's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/data/app_database.h"
#include "engine/src/engine/sync_engine.h"
#include "engine/src/index/sqlite_index_store.h"
#include "engine/src/util/hash.h"
#include "engine/src/util/paths.h"
#include "engine/tests/support/folder_provider.h"

namespace tw::app::testing {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

// Retries of the engine without waiting.
class NoWaitSleeper : public engine::Sleeper {
 public:
  bool sleepFor(std::chrono::milliseconds, std::stop_token stop) override { return !stop.stop_requested(); }
};

// Passes every call to another provider after a scripted hook, which may
// throw to make the remote fail at that point.
class ScriptedRemote : public engine::RemoteProvider {
 public:
  // `op` is "upload", "download", "delete", "list" or "layout".
  using Hook = std::function<void(const std::string& op, const std::string& relPath)>;

  explicit ScriptedRemote(engine::RemoteProvider& inner) : inner_(inner) {}

  void ensureLayoutVersion(int version, std::stop_token stop) override {
    call("layout", "");
    inner_.ensureLayoutVersion(version, stop);
  }
  void list(const engine::EntryVisitor& onEntry, std::stop_token stop) override {
    call("list", "");
    inner_.list(onEntry, stop);
  }
  engine::ProviderCapabilities capabilities() const override { return inner_.capabilities(); }
  std::unique_ptr<engine::ProviderBatch> beginBatch(int workers) override { return inner_.beginBatch(workers); }
  using engine::RemoteProvider::remove;
  using engine::RemoteProvider::upload;
  engine::RemoteEntry upload(engine::HashingFileSource& source, const engine::WriteBase& base,
                             std::stop_token stop) override {
    call("upload", source.relPath());
    return inner_.upload(source, base, stop);
  }
  void openDownload(const std::string& relPath, const engine::ChunkSink& onChunk, std::stop_token stop) override {
    call("download", relPath);
    inner_.openDownload(relPath, onChunk, stop);
  }
  void remove(const std::string& relPath, const engine::WriteBase& base, std::stop_token stop) override {
    call("delete", relPath);
    inner_.remove(relPath, base, stop);
  }
  bool isTransientError(const std::exception_ptr& error) const override { return inner_.isTransientError(error); }

  Hook hook;
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void call(const std::string& op, const std::string& relPath) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(op + ":" + relPath);
    }
    if (hook) hook(op, relPath);
  }
  engine::RemoteProvider& inner_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// One conflict to make: the file's base content, this device's edit and the
// other side's edit.
struct ConflictSeed {
  std::string relPath;
  std::string mine;
  std::string theirs;
};

class ConflictBench {
 public:
  static constexpr const char* kPairingId = "p1";

  ConflictBench()
      : local(dir.path() / "local"),
        index(indexPath()),
        db(data::AppDatabase::open(engine::pathToUtf8(dir.path() / "tarnwicker.db"), [] { return "laptop"; })) {
    fs::create_directories(local);
  }

  std::string localRoot() const { return engine::pathToUtf8(local); }
  std::string indexPath() const { return engine::pathToUtf8(dir.path() / "sync_index.db"); }

  // One two-way cycle; a completed run is recorded with its conflict rows.
  engine::SyncReport sync(engine::RemoteProvider& remote) {
    engine::SyncEngine engine(index, &sleeper);
    engine::SyncReport report;
    engine::PairingConfig config{kPairingId, localRoot(), engine::SyncDirection::twoWay, {}, "laptop"};
    engine.run(config, remote, 2, [&](const engine::SyncEvent& event) {
      if (const auto* done = std::get_if<engine::CycleCompleted>(&event)) report = done->report;
    });
    db.insertReport(kPairingId, report);
    for (const auto& conflict : report.conflicts) db.insertConflict(kPairingId, conflict, report.startedAtMs);
    return report;
  }

  // Syncs the base contents, edits each file on both sides and syncs again:
  // the open conflict rows of the database, in their order.
  std::vector<data::ConflictRow> makeConflicts(engine::RemoteProvider& remote, const std::vector<ConflictSeed>& seeds,
                                               const Tree& others = {}) {
    for (const auto& seed : seeds)
      engine::testing::writeFile(local, seed.relPath, "base of " + seed.relPath, 1'600'000'000);
    for (const auto& [relPath, content] : others) engine::testing::writeFile(local, relPath, content, 1'600'000'000);
    sync(remote);
    for (const auto& seed : seeds) {
      engine::testing::writeFile(local, seed.relPath, seed.mine, 1'700'000'000);
      putRemote(remote, seed.relPath, seed.theirs);
    }
    auto report = sync(remote);
    EXPECT_EQ(report.conflicts.size(), seeds.size());
    // Concurrent transfers record their conflicts as they finish; the tests
    // name rows in the order of their paths.
    auto rows = db.listOpenConflicts(kPairingId);
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.relPath < b.relPath; });
    return rows;
  }

  // Stores content at relPath on the remote through the provider.
  void putRemote(engine::RemoteProvider& remote, const std::string& relPath, const std::string& content) {
    auto file = dir.path() / "scratch";
    engine::testing::writeFile(dir.path(), "scratch", content);
    engine::HashingFileSource source(file, relPath, static_cast<int64_t>(content.size()));
    remote.upload(source, {});
  }

  Tree localTree() const { return engine::testing::treeOf(local); }

  // Every remote file with its content, the layout marker left out.
  static Tree remoteTree(engine::RemoteProvider& remote) {
    std::vector<std::string> paths;
    remote.list([&](engine::RemoteEntry entry) { paths.push_back(entry.relPath); }, {});
    Tree tree;
    for (const auto& path : paths) {
      if (engine::IgnoreRules::underMetadataDir(path)) continue;
      std::string content;
      remote.openDownload(path, [&](std::string_view chunk) { content.append(chunk); }, {});
      tree[path] = content;
    }
    return tree;
  }

  // Removes every remote file the tests made, marker included.
  static void clearRemote(engine::RemoteProvider& remote) {
    std::vector<std::string> paths;
    remote.list([&](engine::RemoteEntry entry) { paths.push_back(entry.relPath); }, {});
    for (const auto& path : paths) remote.remove(path, {});
    remote.remove(".tarnwicker/format", {});
  }

  engine::testing::TempDir dir;
  fs::path local;
  engine::SqliteIndexStore index;
  data::AppDatabase db;
  NoWaitSleeper sleeper;
};

// A bench with a folder-backed remote beside it, for the tests that need no
// server.
class FolderRemoteTest : public ::testing::Test {
 protected:
  ConflictBench bench;
  fs::path remoteRoot = bench.dir.path() / "remote";
  engine::testing::FolderProvider remote{remoteRoot};
};

}  // namespace tw::app::testing
