// Whole sync cycles of the engine over SFTP: push, pull and two-way with a
// conflict, against sshd and rclone serve sftp, with a real index database
// and the event order checked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "engine/src/engine/sync_engine.h"
#include "engine/src/index/sqlite_index_store.h"
#include "engine/src/util/hash.h"
#include "engine/tests/support/engine_run.h"
#include "engine/tests/support/event_log.h"
#include "engine/tests/support/folder_provider.h"
#include "providers/sftp/sftp_errors.h"
#include "providers/sftp/sftp_provider.h"
#include "providers/sftp/tests/support/sftp_test_env.h"
#include "providers/sftp/tests/support/tcp_relay.h"

namespace tw::providers {
namespace {

using engine::SyncDirection;
using engine::testing::EventLog;
using engine::testing::readFile;
using engine::testing::TempDir;
using engine::testing::treeOf;
using engine::testing::writeFile;
namespace fs = std::filesystem;

class SftpEngine : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    auto get = [&](const char* key) { return testing::env((GetParam() + "_" + key).c_str()).value_or(""); };
    host_ = get("HOST");
    if (host_.empty()) {
      if (std::getenv("TW_TEST_SERVERS")) FAIL() << GetParam() << " server variables missing";
      GTEST_SKIP() << GetParam() << " server not started";
    }
    port_ = std::stoi(get("PORT"));
    user_ = get("USER");
    password_ = get("PASSWORD");
    const std::string folder = testing::uniqueName("e2e");
    if (GetParam() == "SSHD") {
      // sshd serves the whole file system: a folder of the server's user.
      const fs::path base = fs::path(get("ROOT")) / folder;
      fs::create_directories(base);
      testing::giveTo(user_, base);
      serverFolder_ = base;
      basePath_ = base.string();
    } else {
      // rclone serves its data folder as "/" and caches its listings, so the
      // pairing's folder is made through it: a file uploaded and removed.
      basePath_ = "/";
      prefix_ = folder;
    }
    localRoot_ = dir_.path() / "local";
    fs::create_directories(localRoot_);
    if (!prefix_.empty()) {
      const std::string prefix = std::exchange(prefix_, "");
      putRemote(prefix + "/probe", "");
      provider()->remove(prefix + "/probe", {});
      prefix_ = prefix;
    }
    store_ = std::make_unique<engine::SqliteIndexStore>(engine::pathToUtf8(dir_.path() / "sync_index.db"));
  }

  void TearDown() override {
    std::error_code ec;
    if (!serverFolder_.empty()) fs::remove_all(serverFolder_, ec);
  }

  // A provider per run, as the application builds one for each task.
  std::unique_ptr<SftpProvider> provider() {
    auto config = SftpConfig::make(host_, port_, user_, password_, std::nullopt, std::nullopt, basePath_, prefix_);
    if (stallTimeout_) config.stallTimeout = *stallTimeout_;
    return std::make_unique<SftpProvider>(config, dir_.path() / "known_hosts");
  }

  EventLog run(SyncDirection direction, std::optional<std::chrono::system_clock::time_point> now = std::nullopt) {
    auto p = provider();
    auto log = runWith(*p, direction, now);
    p->close();
    return log;
  }

  EventLog runWith(engine::RemoteProvider& p, SyncDirection direction,
                   std::optional<std::chrono::system_clock::time_point> now = std::nullopt) {
    EventLog log;
    engine::SyncEngine::Clock clock;
    if (now) clock = [t = *now] { return t; };
    engine::SyncEngine engine(*store_, nullptr, clock);
    engine.run(engine::PairingConfig{"p1", engine::pathToUtf8(localRoot_), direction, {}, "laptop"}, p, 4, log.sink());
    EXPECT_EQ(log.violation(), "");
    return log;
  }

  // A run through a relay that `interrupt` breaks once `afterBytes` have
  // passed it, on a thread of its own so that a hanging run shows.
  EventLog runBroken(SyncDirection direction, long long afterBytes,
                     const std::function<void(testing::TcpRelay&)>& interrupt) {
    auto relay = std::make_unique<testing::TcpRelay>(port_);
    const int serverPort = std::exchange(port_, relay->port());
    auto pending = std::async(std::launch::async, [&] { return run(direction); });
    for (int i = 0; i < 4000 && relay->bytesForwarded() < afterBytes; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    interrupt(*relay);
    if (pending.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      ADD_FAILURE() << "the run hangs";
      relay->cut();  // lets the run end so that the test can
    }
    auto log = pending.get();
    port_ = serverPort;
    return log;
  }

  std::string download(SftpProvider& p, const std::string& relPath) {
    std::string content;
    p.openDownload(relPath, [&](std::string_view c) { content.append(c); }, {});
    return content;
  }

  // The remote tree through the provider: every listed file and its content.
  std::map<std::string, std::string> remote() {
    auto p = provider();
    std::vector<std::string> paths;
    p->list([&](engine::RemoteEntry e) { paths.push_back(e.relPath); }, {});
    std::map<std::string, std::string> tree;
    for (const auto& rel : paths) tree[rel] = download(*p, rel);
    return tree;
  }

  void putRemote(const std::string& relPath, const std::string& content) {
    auto file = dir_.path() / "staging";
    writeFile(dir_.path(), "staging", content);
    auto source = engine::HashingFileSource::forFile(file, relPath);
    provider()->upload(*source, {});
  }

  std::map<std::string, std::string> local() { return treeOf(localRoot_); }

  TempDir dir_;
  fs::path localRoot_;
  fs::path serverFolder_;
  std::unique_ptr<engine::SqliteIndexStore> store_;
  std::string host_, user_, password_, basePath_, prefix_;
  int port_ = 0;
  std::optional<std::chrono::milliseconds> stallTimeout_;
};

// Whole cycles against each server run in tests/e2e; this one needs a relay
// between the client and sshd that it can cut.
class SftpEngineLost : public SftpEngine {};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SftpEngine);

TEST_P(SftpEngineLost, ServerGoneMidPushEndsTheRunWithFailures) {
  // The relay stands for the server's side of the connection: cutting it
  // resets the TCP connection as a killed server's kernel would.
  auto relay = std::make_unique<testing::TcpRelay>(port_);
  const int serverPort = std::exchange(port_, relay->port());
  for (int i = 0; i < 8; ++i)
    writeFile(localRoot_, "big/f" + std::to_string(i) + ".bin", std::string(8u << 20, 'a' + i));
  auto pending = std::async(std::launch::async, [&] {
    auto p = provider();
    EventLog log;
    engine::SyncEngine engine(*store_);
    engine.run(engine::PairingConfig{"p1", engine::pathToUtf8(localRoot_), SyncDirection::push, {}, "laptop"}, *p, 4,
               log.sink());
    p->close();
    return log;
  });
  for (int i = 0; i < 4000 && relay->bytesForwarded() < (20ll << 20); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  relay->cut();
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "the run hangs";
  const auto log = pending.get();
  EXPECT_EQ(log.violation(), "");
  const auto report = log.report();
  EXPECT_NE(report.status, engine::SyncStatus::ok);
  EXPECT_FALSE(report.failures.empty());
  EXPECT_LT(report.filesTransferred, 8);

  // The next run, on a new connection, finishes the push.
  port_ = serverPort;
  EXPECT_EQ(run(SyncDirection::push).report().status, engine::SyncStatus::ok);
  EXPECT_EQ(remote(), local());
}

TEST_P(SftpEngineLost, EditWhoseUploadWasKilledReachesTheServerWholeNextRun) {
  // The connection dies in the middle of the edit's upload (as when the
  // process is killed): no cut-short file may stand under the real name, or
  // the next two-way run would take it for another device's edit.
  writeFile(localRoot_, "doc.bin", std::string(3000, 'o'));
  ASSERT_EQ(run(SyncDirection::twoWay).report().status, engine::SyncStatus::ok);
  const std::string edit(24u << 20, 'e');
  writeFile(localRoot_, "doc.bin", edit);
  const auto broken = runBroken(SyncDirection::twoWay, 4ll << 20, [](testing::TcpRelay& r) { r.cut(); });
  EXPECT_EQ(broken.report().filesTransferred, 0);
  if (!serverFolder_.empty()) {
    EXPECT_TRUE(readFile(serverFolder_, "doc.bin") == std::string(3000, 'o'));
  }
  const auto next = run(SyncDirection::twoWay);
  EXPECT_EQ(next.report().status, engine::SyncStatus::ok);
  EXPECT_TRUE(next.report().conflicts.empty());
  EXPECT_TRUE(local() == (std::map<std::string, std::string>{{"doc.bin", edit}}));
  EXPECT_TRUE(remote() == local());
}

TEST_P(SftpEngineLost, StalledServerEndsTheRunWithFailuresInsteadOfHanging) {
  stallTimeout_ = std::chrono::milliseconds(800);
  for (int i = 0; i < 4; ++i) writeFile(localRoot_, "f" + std::to_string(i) + ".bin", std::string(6u << 20, 'a' + i));
  const auto log = runBroken(SyncDirection::push, 3ll << 20, [](testing::TcpRelay& r) { r.stall(); });
  const auto report = log.report();
  EXPECT_NE(report.status, engine::SyncStatus::ok);
  EXPECT_LT(report.filesTransferred, 4);
  ASSERT_FALSE(report.failures.empty());
  for (const auto& f : report.failures)
    EXPECT_TRUE(f.message.starts_with("TimeoutException: ")) << f.relPath << ": " << f.message;
  stallTimeout_.reset();
  EXPECT_EQ(run(SyncDirection::push).report().status, engine::SyncStatus::ok);
  EXPECT_EQ(remote(), local());
}

TEST_P(SftpEngineLost, StalledRunLeavesNoTemporaryFileOnTheServer) {
  // The run's connection hangs while the server still answers others: the
  // partial files of the stalled uploads are removed on a fresh connection.
  stallTimeout_ = std::chrono::milliseconds(800);
  for (int i = 0; i < 4; ++i) writeFile(localRoot_, "f" + std::to_string(i) + ".bin", std::string(6u << 20, 'a' + i));
  const auto log = runBroken(SyncDirection::push, 3ll << 20,
                             [](testing::TcpRelay& r) { r.stall(testing::TcpRelay::StallScope::openConnections); });
  EXPECT_NE(log.report().status, engine::SyncStatus::ok);
  ASSERT_FALSE(serverFolder_.empty());
  std::vector<std::string> temporaries;
  for (const auto& e : fs::recursive_directory_iterator(serverFolder_))
    if (e.path().filename().string().ends_with(".tarnwicker-tmp")) temporaries.push_back(e.path().string());
  EXPECT_EQ(temporaries, std::vector<std::string>{});
}

TEST_P(SftpEngineLost, WhatAStalledRunLeftOnTheServerItsNextRunRemoves) {
  // The whole server stalls, so the clean-up connection gets nowhere either;
  // the run records what it left, and the next run, a moment later, removes it.
  stallTimeout_ = std::chrono::milliseconds(800);
  writeFile(localRoot_, "kept.txt", "synced before");
  ASSERT_EQ(run(SyncDirection::push).report().status, engine::SyncStatus::ok);
  for (int i = 0; i < 2; ++i) writeFile(localRoot_, "f" + std::to_string(i) + ".bin", std::string(6u << 20, 'a' + i));
  const auto log = runBroken(SyncDirection::push, 3ll << 20,
                             [](testing::TcpRelay& r) { r.stall(testing::TcpRelay::StallScope::everything); });
  EXPECT_NE(log.report().status, engine::SyncStatus::ok);
  ASSERT_FALSE(serverFolder_.empty());
  const auto temporaries = [&] {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(serverFolder_))
      if (e.path().filename().string().ends_with(".tarnwicker-tmp")) out.insert(e.path().filename().string());
    return out;
  };
  const auto left = temporaries();
  ASSERT_FALSE(left.empty());
  const auto recorded = store_->leftovers("p1");
  EXPECT_EQ(std::set<std::string>(recorded.begin(), recorded.end()), left);

  stallTimeout_.reset();
  EXPECT_EQ(run(SyncDirection::push).report().status, engine::SyncStatus::ok);
  EXPECT_EQ(temporaries(), std::set<std::string>{});
  EXPECT_TRUE(store_->leftovers("p1").empty());
  EXPECT_EQ(remote(), local());
}

TEST_P(SftpEngine, FolderAndFileSwapsReachTheServerInOneRun) {
  // Locally a folder became a file of its name and a file became a folder;
  // the server still holds the old shapes.
  writeFile(localRoot_, "was-folder/a.txt", "a");
  writeFile(localRoot_, "was-file", "f");
  // A file that stays: a folder none of whose recorded files remain is held
  // for approval, which is not what this test is about.
  writeFile(localRoot_, "stays.txt", "s");
  ASSERT_EQ(run(SyncDirection::push).report().status, engine::SyncStatus::ok);
  fs::remove_all(localRoot_ / "was-folder");
  fs::remove(localRoot_ / "was-file");
  writeFile(localRoot_, "was-folder", "now a file");
  writeFile(localRoot_, "was-file/b.txt", "now in a folder");
  // The old shapes are deleted first, then the uploads take their room.
  const auto first = run(SyncDirection::push).report();
  EXPECT_EQ(first.status, engine::SyncStatus::ok);
  EXPECT_TRUE(first.failures.empty()) << first.failures.front().message;
  EXPECT_EQ(remote(), local());
  const auto second = run(SyncDirection::push).report();
  EXPECT_EQ(second.filesTransferred + second.filesDeleted, 0);
  EXPECT_TRUE(run(SyncDirection::twoWay).report().failures.empty());
  EXPECT_EQ(remote(), local());
}

// The provider of a run whose listing misses one path, its file and any
// aside copy of it, as OpenSSH's server's listing does when another device
// moves the file aside between the server's read of the folder's names and
// its look at each; every other call goes to the real provider.
class MissingOnePath : public engine::RemoteProvider {
 public:
  MissingOnePath(SftpProvider& inner, std::string missed) : inner_(inner), missed_(std::move(missed)) {}
  void ensureLayoutVersion(int version, std::stop_token stop) override { inner_.ensureLayoutVersion(version, stop); }
  void list(const engine::EntryVisitor& onEntry, std::stop_token stop) override {
    inner_.list(
        [&](engine::RemoteEntry e) {
          if (e.relPath != missed_) onEntry(std::move(e));
        },
        stop);
  }
  std::vector<std::string> presentAfterAll(const std::vector<std::string>& paths, std::stop_token stop) override {
    return inner_.presentAfterAll(paths, stop);
  }
  engine::ProviderCapabilities capabilities() const override { return inner_.capabilities(); }
  std::unique_ptr<engine::ProviderBatch> beginBatch(int workers) override { return inner_.beginBatch(workers); }
  using engine::RemoteProvider::remove;
  using engine::RemoteProvider::upload;
  engine::RemoteEntry upload(engine::HashingFileSource& source, const engine::WriteBase& base,
                             std::stop_token stop) override {
    return inner_.upload(source, base, stop);
  }
  void openDownload(const std::string& relPath, const engine::ChunkSink& onChunk, std::stop_token stop) override {
    inner_.openDownload(relPath, onChunk, stop);
  }
  void openDownload(const engine::RemoteEntry& listed, const engine::ChunkSink& onChunk,
                    std::stop_token stop) override {
    inner_.openDownload(listed, onChunk, stop);
  }
  void remove(const std::string& relPath, const engine::WriteBase& base, std::stop_token stop) override {
    inner_.remove(relPath, base, stop);
  }
  bool isTransientError(const std::exception_ptr& error) const override { return inner_.isTransientError(error); }
  std::exception_ptr stallFailure() const override { return inner_.stallFailure(); }

 private:
  SftpProvider& inner_;
  std::string missed_;
};

// Another device replaces x.txt while this device's runs list the folder
// and miss it: the one while the file is aside (neither it nor its aside
// copy listed), the one after it is placed. Neither deletes this device's
// copy, in a two-way or a pull run; the first run that lists it fetches the
// new version.
TEST_P(SftpEngine, AFileTheListingMissedWhileAnotherDeviceReplacedItStays) {
  for (const auto direction : {SyncDirection::twoWay, SyncDirection::pull}) {
    SCOPED_TRACE(direction == SyncDirection::pull ? "pull" : "two-way");
    fs::remove_all(localRoot_);
    writeFile(localRoot_, "x.txt", "the first version");
    writeFile(localRoot_, "other.txt", "stays");
    ASSERT_EQ(run(SyncDirection::push).report().status, engine::SyncStatus::ok);
    auto otherDevice = provider();
    engine::RemoteEntry listed;
    otherDevice->list([&](engine::RemoteEntry e) { if (e.relPath == "x.txt") listed = e; }, {});
    std::optional<std::vector<std::string>> planned;
    auto writer = std::make_unique<SftpProvider>([&] {
      auto config = otherDevice->config();
      // The first "aside" step: the file aside and checked, the new version
      // not placed yet.
      config.onWriteStep = [&](std::string_view step, const std::string& relPath) {
        if (step != "aside" || relPath != "x.txt" || planned) return;
        auto mine = provider();
        MissingOnePath missing(*mine, "x.txt");
        const auto log = runWith(missing, direction);
        EXPECT_EQ(log.report().status, engine::SyncStatus::ok);
        planned = engine::testing::plannedOps(log);
      };
      return config;
    }(), dir_.path() / "known_hosts");
    const auto file = dir_.path() / "edit";
    writeFile(dir_.path(), "edit", "the other device's version");
    auto source = engine::HashingFileSource::forFile(file, "x.txt");
    writer->upload(*source, engine::WriteBase::listed(listed), {});
    EXPECT_EQ(planned, std::vector<std::string>{}) << "while x.txt was aside";
    EXPECT_EQ(readFile(localRoot_, "x.txt"), "the first version");

    auto mine = provider();
    MissingOnePath missing(*mine, "x.txt");
    EXPECT_EQ(engine::testing::plannedOps(runWith(missing, direction)), std::vector<std::string>{})
        << "once x.txt was placed";
    EXPECT_EQ(engine::testing::plannedOps(run(direction)), std::vector<std::string>{"download:x.txt"});
    EXPECT_EQ(local(), remote());
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, SftpEngine, ::testing::Values("SSHD", "RCLONE_SFTP"),
                         [](const auto& info) { return info.param; });
INSTANTIATE_TEST_SUITE_P(Servers, SftpEngineLost, ::testing::Values("SSHD"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tw::providers
