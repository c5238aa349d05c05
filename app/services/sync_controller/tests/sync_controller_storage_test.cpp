// A run whose results the application database cannot take: a full file
// system, one mounted read-only, a file another connection holds locked.
// Real databases, a real two-way run on a folder-backed remote; the full
// and read-only file systems are a small tmpfs mounted as root, as CI runs.
#include "app/services/sync_controller/sync_controller.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "app/data/app_database.h"
#include "app/state/accounts_notifier.h"
#include "app/state/pairings_notifier.h"
#include "app/state/startup_values.h"
#include "app/state/sync_values.h"
#include "app/state/tests/support/state_fixture.h"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using engine::testing::FolderProvider;
using engine::testing::treeOf;
using engine::testing::writeFile;
using testing::runTask;

constexpr const char* kTmpfsSize = "size=4m";

// A tmpfs mounted at `at` while this lives.
class Tmpfs {
 public:
  explicit Tmpfs(fs::path at) : at_(std::move(at)) {
    fs::create_directories(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, kTmpfsSize) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~Tmpfs() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  bool remount(bool readOnly) {
    return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | (readOnly ? MS_RDONLY : 0), kTmpfsSize) == 0;
  }
  // Takes every free block with one file; true once the file system is full.
  bool fill() {
    std::FILE* f = std::fopen((at_ / "filler").c_str(), "wb");
    if (!f) return false;
    std::setvbuf(f, nullptr, _IONBF, 0);
    const std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
    }
    const bool full = errno == ENOSPC;
    std::fclose(f);
    return full;
  }
  void drain() { fs::remove(at_ / "filler"); }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string error_;
};

enum class Fault { fullDisk, readOnlyFileSystem, locked };

struct Case {
  const char* name;
  Fault fault;
  bool needsRoot;
  // The run's index shares the faulty folder, so the run itself fails.
  bool indexThere;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

class SyncControllerStorageTest : public testing::StateFixture, public ::testing::WithParamInterface<Case> {
 protected:
  fs::path remoteRoot = dir.path() / "remote";
  fs::path dataFolder = dir.path() / "data";
  std::unique_ptr<Tmpfs> tmpfs;
  sqlite3* locker = nullptr;
  int runnerCalls = 0;

  ~SyncControllerStorageTest() override {
    container.reset();
    if (locker) sqlite3_close(locker);
    db->close();
    tmpfs.reset();
  }

  Override folderRunner() {
    return syncRunnerProvider.overrideWithValue(SyncRunner([this](SyncRunRequest request) {
      ++runnerCalls;
      SyncWorkerArgs args{request.pairing,
                          request.remote,
                          request.indexDbPath,
                          request.previewOnly,
                          request.approvedDeleteCount,
                          request.concurrency,
                          request.environment};
      auto root = remoteRoot / request.remote.remotePrefix;
      request.isolateMain = [args, root](WorkerMailbox& box, std::stop_token stop) {
        syncWorkerMain(args, box, stop, [&](const data::ProviderSpec&, const ProviderEnvironment&) {
          return std::make_unique<FolderProvider>(root);
        });
      };
      return runSyncInIsolate(std::move(request));
    }));
  }

  // The application database (and on a full disk the index too) in a data
  // folder of its own, on a tmpfs where the fault needs one. False: skipped.
  bool prepare() {
    const Case& c = GetParam();
    if (c.needsRoot && ::geteuid() != 0) {
      if (std::getenv("TW_TEST_SERVERS")) ADD_FAILURE() << "needs root to mount a file system, as CI runs";
      return false;
    }
    if (c.needsRoot) {
      tmpfs = std::make_unique<Tmpfs>(dataFolder);
      if (!tmpfs->mounted()) {
        ADD_FAILURE() << "cannot mount a tmpfs: " << tmpfs->error();
        return false;
      }
    } else {
      fs::create_directories(dataFolder);
    }
    db->close();
    dbPath = (dataFolder / "tarnwicker.db").string();
    db = std::make_shared<data::AppDatabase>(data::AppDatabase::open(dbPath, [] { return std::string("test-host"); }));
    indexPath = ((c.indexThere ? dataFolder : dir.path()) / "sync_index.db").string();
    rebuildContainer({folderRunner()});
    return true;
  }

  // The same database object (the container holds it) on a new connection.
  void reopenDatabase(const std::function<void()>& between) {
    db->close();
    between();
    *db = data::AppDatabase::open(dbPath, [] { return std::string("test-host"); });
  }

  void breakStorage() {
    switch (GetParam().fault) {
      case Fault::fullDisk:
        ASSERT_TRUE(tmpfs->fill());
        break;
      case Fault::readOnlyFileSystem:
        // Open for writing, the file system cannot become read-only; so the
        // database is opened again, as at a start, once it is.
        reopenDatabase([&] { ASSERT_TRUE(tmpfs->remount(true)) << std::strerror(errno); });
        break;
      case Fault::locked:
        ASSERT_EQ(sqlite3_open(dbPath.c_str(), &locker), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(locker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        break;
    }
  }

  void mendStorage() {
    switch (GetParam().fault) {
      case Fault::fullDisk:
        tmpfs->drain();
        break;
      case Fault::readOnlyFileSystem:
        reopenDatabase([&] { ASSERT_TRUE(tmpfs->remount(false)) << std::strerror(errno); });
        break;
      case Fault::locked:
        ASSERT_EQ(sqlite3_exec(locker, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(locker);
        locker = nullptr;
        break;
    }
  }

  data::Pairing addTwoWayPairing() {
    runTask(container->notifier(accountsProvider).add(testing::webdavAccount("acc-p1"), {{"password", "pw"}}));
    auto p = testing::pairingNamed("p1", "acc-p1");
    p.localPath = (dir.path() / "local").string();
    p.concurrency = 1;
    fs::create_directories(p.localPath);
    container->notifier(pairingsProvider).add(p);
    return p;
  }

  SyncController& controller() { return container->notifier(syncControllerProvider("p1")); }
};

// The run's conflict copy is made while the database refuses the results:
// the status leaves "syncing" with the cause, nothing else runs meanwhile,
// and once the database takes writes the conflict is recorded after all,
// once, with the report of the run that found it.
TEST_P(SyncControllerStorageTest, ARunWhoseResultsCannotBeStoredKeepsThemForWhenTheDatabaseTakesWrites) {
  if (!prepare()) GTEST_SKIP() << "needs root to mount a file system";
  const auto p = addTwoWayPairing();
  const fs::path remote = remoteRoot / p.remotePrefix;
  writeFile(p.localPath, "a.txt", "one");
  ASSERT_TRUE(runTask(controller().syncNow()));
  ASSERT_TRUE(std::holds_alternative<StatusIdle>(controller().state()));
  writeFile(p.localPath, "a.txt", "mine, longer");
  writeFile(remote, "a.txt", "theirs");

  breakStorage();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(runTask(controller().syncNow()));
  EXPECT_FALSE(controller().busy());
  const auto* error = std::get_if<StatusError>(&controller().state());
  ASSERT_NE(error, nullptr) << "the status stayed as it was";
  EXPECT_TRUE(error->message.starts_with(data::kRunNotStoredMessage)) << error->message;
  const auto local = treeOf(p.localPath);
  const bool ranThrough = !GetParam().indexThere;
  ASSERT_EQ(local.size(), ranThrough ? 2u : 1u);
  std::string copy;
  for (const auto& [path, content] : local)
    if (path != "a.txt") copy = path;
  if (ranThrough) {
    EXPECT_NE(copy.find("(conflict"), std::string::npos) << copy;
  }

  // Still refused: no run starts that would make more copies no one records.
  const int runsBefore = runnerCalls;
  EXPECT_TRUE(runTask(controller().syncNow()));
  EXPECT_EQ(runnerCalls, runsBefore);
  ASSERT_TRUE(std::holds_alternative<StatusError>(controller().state()));
  EXPECT_EQ(treeOf(p.localPath), local);

  mendStorage();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(runTask(controller().syncNow()));
  ASSERT_TRUE(std::holds_alternative<StatusIdle>(controller().state()))
      << std::get<StatusError>(controller().state()).message;
  const auto conflicts = db->listOpenConflicts("p1");
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts[0].relPath, "a.txt");
  EXPECT_EQ(container->read(conflictsProvider).at("p1"), 1);
  const auto reports = db->listReports("p1");
  ASSERT_EQ(reports.size(), 3u);
  if (ranThrough) {
    // The kept report carries the conflict; the run after it found nothing new.
    EXPECT_EQ(conflicts[0].conflictRelPath, copy);
    EXPECT_EQ(reports[1].conflicts.size(), 1u);
    EXPECT_TRUE(reports[0].conflicts.empty());
  } else {
    // The failure is on record, and the run once space was back found the
    // conflict the failed one never reached.
    EXPECT_EQ(reports[1].status, engine::SyncStatus::failed);
    ASSERT_EQ(reports[1].failures.size(), 1u);
    EXPECT_EQ(reports[1].failures[0].relPath, "");
    EXPECT_EQ(reports[0].conflicts.size(), 1u);
  }
  EXPECT_EQ(treeOf(p.localPath).size(), 2u);
  // Written once: a further run adds no second record.
  ASSERT_TRUE(runTask(controller().syncNow()));
  EXPECT_EQ(db->listOpenConflicts("p1").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Faults, SyncControllerStorageTest,
                         ::testing::Values(Case{"fullDisk", Fault::fullDisk, true, false},
                                           Case{"fullDiskUnderTheIndexToo", Fault::fullDisk, true, true},
                                           Case{"readOnlyFileSystem", Fault::readOnlyFileSystem, true, false},
                                           Case{"lockedByAnotherWriter", Fault::locked, false, false}),
                         caseName);

}  // namespace
}  // namespace tw::app
