// What a run does before its transfers: the layout marker it writes (and
// meets other devices' writes of), and the local names it cannot carry.
// End-to-end runs with real index databases and the folder-backed remote.

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "core/errors.h"
#include "engine/src/engine/sync_engine.h"
#include "engine/src/index/sqlite_index_store.h"
#include "engine/src/util/hash.h"
#include "engine/tests/support/engine_run.h"
#include "engine/tests/support/event_log.h"
#include "engine/tests/support/folder_provider.h"

namespace tw::engine {
namespace {

using testing::EventLog;
using testing::FolderProvider;
using testing::TempDir;
using testing::treeOf;
using testing::writeFile;
namespace fs = std::filesystem;
using testing::FakeSleeper;
using testing::Tree;

struct Device {
  explicit Device(const fs::path& dir, const std::string& name)
      : localRoot(dir / name), store(pathToUtf8(dir / (name + ".db"))), name(name) {
    fs::create_directories(localRoot);
  }
  EventLog run(RemoteProvider& provider, Sleeper& sleeper, SyncDirection direction = SyncDirection::twoWay) {
    return testing::runChecked(store, PairingConfig{"p", pathToUtf8(localRoot), direction, {}, name}, provider, 2, {},
                               &sleeper);
  }
  fs::path localRoot;
  SqliteIndexStore store;
  std::string name;
};

// A marker write that fails before it succeeds: transient failures are
// retried on the operations' schedule, any other ends the run at once.
TEST(LayoutMarker, AFailedWriteIsRetriedLikeAnyOperation) {
  struct Case {
    const char* name;
    int failures;
    bool transient;
    bool completes;
    std::vector<int64_t> waits;
  } cases[] = {
      {"one 423", 1, true, true, {500}},
      {"two resets", 2, true, true, {500, 1000}},
      {"as many as attempts", kRetryMaxAttempts, true, false, {500, 1000}},
      {"refused for good", 1, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Device device(dir.path(), "laptop");
    writeFile(device.localRoot, "a.txt", "alpha");
    FolderProvider provider(dir.path() / "remote");
    int failed = 0;
    provider.hook = [&](const std::string& op, const std::string&) {
      if (op != "layout" || failed >= c.failures) return;
      ++failed;
      if (c.transient) throw SocketError("WebDAV PUT failed with 423 Locked for .tarnwicker/format");
      throw StateError("WebDAV PUT failed with 403 for .tarnwicker/format");
    };
    FakeSleeper sleeper;
    if (c.completes) {
      const EventLog log = device.run(provider, sleeper);
      EXPECT_EQ(log.report().status, SyncStatus::ok);
      EXPECT_EQ(treeOf(dir.path() / "remote"), (Tree{{"a.txt", "alpha"}}));
      EXPECT_EQ(provider.layoutCalls, 1);
    } else {
      EXPECT_ANY_THROW(device.run(provider, sleeper));
      EXPECT_EQ(provider.layoutCalls, 0);  // no attempt got through to the write
      EXPECT_EQ(provider.uploads, 0);
    }
    EXPECT_EQ(failed, c.failures);
    EXPECT_EQ(sleeper.waits, c.waits);
  }
}

// The marker as a server that locks a path while it is written (rclone
// serve webdav): another device's write of it meanwhile gets 423 Locked.
// The first device holds its write until both others have met the lock.
class LockedMarker {
 public:
  void write(const std::function<void()>& doWrite) {
    std::unique_lock lock(mutex_);
    if (held_) {
      ++refusals_;
      changed_.notify_all();
      throw SocketError("WebDAV PUT failed with 423 Locked for .tarnwicker/format");
    }
    held_ = true;
    if (!firstDone_) {
      firstDone_ = true;
      changed_.wait(lock, [&] { return refusals_ >= 2; });
    }
    lock.unlock();
    doWrite();
    lock.lock();
    held_ = false;
    changed_.notify_all();
  }
  // A retry's wait: until the lock is free.
  void waitFree() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !held_; });
  }
  int refusals() {
    std::lock_guard lock(mutex_);
    return refusals_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false, firstDone_ = false;
  int refusals_ = 0;
};

class LockingProvider : public FolderProvider {
 public:
  LockingProvider(fs::path root, LockedMarker& marker) : FolderProvider(std::move(root)), marker_(marker) {}
  void ensureLayoutVersion(int version, std::stop_token stop) override {
    marker_.write([&] { FolderProvider::ensureLayoutVersion(version, stop); });
  }

 private:
  LockedMarker& marker_;
};

class UntilFree : public Sleeper {
 public:
  explicit UntilFree(LockedMarker& marker) : marker_(marker) {}
  bool sleepFor(std::chrono::milliseconds, std::stop_token stop) override {
    marker_.waitFree();
    return !stop.stop_requested();
  }

 private:
  LockedMarker& marker_;
};

TEST(LayoutMarker, ThreeDevicesStartingTogetherAllComplete) {
  TempDir dir;
  const fs::path remote = dir.path() / "remote";
  LockedMarker marker;
  UntilFree sleeper(marker);
  std::vector<std::unique_ptr<Device>> devices;
  for (const char* name : {"laptop", "desktop", "tablet"}) {
    devices.push_back(std::make_unique<Device>(dir.path(), name));
    writeFile(devices.back()->localRoot, std::string(name) + ".txt", std::string("from the ") + name);
  }
  std::vector<SyncReport> reports(devices.size());
  {
    std::vector<std::jthread> runs;
    for (std::size_t i = 0; i < devices.size(); ++i)
      runs.emplace_back([&, i] {
        LockingProvider provider(remote, marker);
        reports[i] = devices[i]->run(provider, sleeper).report();
      });
  }
  EXPECT_GE(marker.refusals(), 2);
  for (const auto& report : reports) {
    EXPECT_EQ(report.status, SyncStatus::ok);
    EXPECT_GE(report.filesTransferred, 1);  // its own file, perhaps another's too
  }
  // One more round, one device at a time, brings every folder in step.
  for (auto& device : devices) {
    LockingProvider provider(remote, marker);
    EXPECT_EQ(device->run(provider, sleeper).report().status, SyncStatus::ok);
  }
  const Tree all{{"desktop.txt", "from the desktop"}, {"laptop.txt", "from the laptop"},
                 {"tablet.txt", "from the tablet"}};
  EXPECT_EQ(treeOf(remote), all);
  for (auto& device : devices) EXPECT_EQ(treeOf(device->localRoot), all) << device->name;
}

// A local file whose name no remote path carries is left out with a note
// that names it, in every direction that reads the local folder; the run
// is otherwise ok, and nothing of that name reaches the server.
TEST(LocalNames, AFileSkippedForItsNameIsNoted) {
  for (const auto direction : {SyncDirection::push, SyncDirection::twoWay}) {
    SCOPED_TRACE(kSyncDirectionNames.name(direction));
    TempDir dir;
    Device device(dir.path(), "laptop");
    writeFile(device.localRoot, "plain.txt", "plain");
    // Written as the user's programs would: no relative path carries them.
    fs::create_directories(device.localRoot / "dir\\name");
    std::ofstream(device.localRoot / "back\\slash.txt") << "one";
    std::ofstream(device.localRoot / "dir\\name" / "inner.txt") << "two";
    FolderProvider provider(dir.path() / "remote");
    FakeSleeper sleeper;
    const SyncReport report = device.run(provider, sleeper, direction).report();
    EXPECT_EQ(report.status, SyncStatus::ok);
    EXPECT_EQ(report.filesTransferred, 1);
    std::set<std::string> notes(report.notes.begin(), report.notes.end());
    EXPECT_EQ(notes, (std::set<std::string>{std::string(kBackslashNameNote) + "back\\slash.txt",
                                            std::string(kBackslashNameNote) + "dir\\name/inner.txt"}));
    EXPECT_EQ(treeOf(dir.path() / "remote"), (Tree{{"plain.txt", "plain"}}));
    // Told again each run while the file keeps its name; never deleted.
    const SyncReport again = device.run(provider, sleeper, direction).report();
    EXPECT_EQ(again.notes.size(), 2u);
    EXPECT_TRUE(fs::exists(device.localRoot / "back\\slash.txt"));
    EXPECT_TRUE(fs::exists(device.localRoot / "dir\\name" / "inner.txt"));
  }
}

}  // namespace
}  // namespace tw::engine
