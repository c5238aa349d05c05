#pragma once
// What every end-to-end test shares: a temporary folder holding the local
// folders and a real index database, a remote folder of its own on one real
// server, and runs of the engine whose event order is checked every time.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/src/engine/sync_engine.h"
#include "engine/src/index/sqlite_index_store.h"
#include "engine/src/util/hash.h"
#include "engine/tests/support/event_log.h"
#include "engine/tests/support/folder_provider.h"
#include "engine/tests/support/test_env.h"
#include "tests/e2e/remote_target.h"

namespace tw::e2e {

namespace fs = std::filesystem;
using engine::testing::EventLog;
using engine::PairingConfig;
using engine::SyncDirection;
using engine::SyncPlan;
using engine::testing::readFile;
using engine::testing::TempDir;
using engine::testing::treeOf;
using engine::testing::writeFile;

using Tree = std::map<std::string, std::string>;

inline std::string pseudoRandom(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

class E2eTest : public ::testing::Test {
 protected:
  // Skips (or fails, when the servers were promised) without the server.
  void useServer(const std::string& kind) {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string missing;
    target_ = makeTarget(kind, test, scratch(), &missing);
    if (!target_)
      engine::testing::skipOrFail(kind + ": " + missing + " unset", kind + " not started (" + missing + " unset)");
  }

  fs::path scratch() const { return dir_.path(); }
  fs::path localRoot(const std::string& name) {
    auto p = dir_.path() / name;
    fs::create_directories(p);
    return p;
  }
  engine::SqliteIndexStore& store() { return store_; }
  RemoteTarget& target() { return *target_; }

  PairingConfig config(const std::string& pairingId, const fs::path& root, SyncDirection direction) const {
    return PairingConfig{pairingId, engine::pathToUtf8(root), direction, {}, deviceName};
  }

  // One run on a provider of its own, as a sync task has; the event order
  // is checked and the run must have executed its plan.
  EventLog run(const PairingConfig& cfg, engine::RemoteProvider* provider = nullptr,
               engine::SyncEngine::Clock clock = {}, int concurrency = 4) {
    std::unique_ptr<engine::RemoteProvider> own;
    if (!provider) {
      own = target_->provider();
      provider = own.get();
    }
    EventLog log;
    engine::SyncEngine engine(store_, nullptr, std::move(clock));
    engine.run(cfg, *provider, concurrency, log.sink());
    EXPECT_EQ(log.violation(), "") << cfg.pairingId;
    auto names = log.names();
    EXPECT_FALSE(names.empty() || names.back() != "CycleCompleted") << "run did not complete: " << cfg.pairingId;
    return log;
  }

  static SyncPlan planOf(const EventLog& log) {
    for (const auto& e : log.events())
      if (auto* p = std::get_if<engine::PlanReady>(&e)) return p->plan;
    ADD_FAILURE() << "no PlanReady";
    return {};
  }

  // The plan's operations as "kind:path", in plan order.
  static std::vector<std::string> opsOf(const EventLog& log) {
    std::vector<std::string> out;
    for (const auto& op : planOf(log).ops) out.push_back(std::string(engine::kOpKindNames.name(op.kind)) + ":" + op.relPath);
    return out;
  }

  Tree remote() {
    auto p = target_->provider();
    return remoteTree(*p);
  }

  static void expectNoTemporaryFiles(const fs::path& root) {
    for (auto& e : fs::recursive_directory_iterator(root))
      EXPECT_FALSE(engine::pathToUtf8(e.path()).ends_with(".tarnwicker-tmp")) << e.path();
  }

  // Characters above U+FFFF and an apostrophe reach the conflict-copy names.
  const std::string deviceName = "Ana's \xF0\x9F\x92\xBB";

 private:
  TempDir dir_;
  engine::SqliteIndexStore store_{engine::pathToUtf8(dir_.path() / "sync_index.db")};
  std::unique_ptr<RemoteTarget> target_;
};

}  // namespace tw::e2e
