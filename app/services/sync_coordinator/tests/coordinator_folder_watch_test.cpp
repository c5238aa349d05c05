// The coordinator on a real folder with the platform's folder watch. Time is
// fake (the debounce fires when the test moves the clock); the waits are for
// the watch's own events, never for a fixed time.

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/services/sync_coordinator/sync_coordinator.h"
#include "app/state/tests/support/fake_timer_factory.h"
#include "app/state/tests/support/run_task.h"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kEventWaitMs = 5000;

void writeFile(const fs::path& path, const std::string& text, std::ios::openmode mode = std::ios::trunc) {
  std::ofstream out(path, std::ios::binary | std::ios::out | mode);
  out << text;
}

void settle() {
  for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
}

// What a run does to the folders, as the engine would: the test's stand-in
// for a real run, called inside it.
using RunWrites = std::function<void(const std::string& id)>;

QCoro::Task<bool> countRun(std::shared_ptr<std::map<std::string, int>> runs, std::shared_ptr<RunWrites> writes,
                           std::string id) {
  ++(*runs)[id];
  if (*writes) (*writes)(id);
  co_return true;
}

data::Pairing watching(const std::string& id, const fs::path& folder) {
  data::Pairing p;
  p.id = id;
  p.name = id;
  p.localPath = folder.string();
  p.accountId = "acc";
  p.direction = "twoWay";
  p.scheduleKind = data::ScheduleKind::onChange;
  return p;
}

// A watched folder with a file and a subfolder; the subfolder is watched by a
// second pairing. Both watches read one kernel queue in order, so once the
// second has reported, whatever a change caused for the first has arrived.
struct Fixture {
  QTemporaryDir temp;
  fs::path root;
  std::shared_ptr<testing::FakeTimerFactory> timers = std::make_shared<testing::FakeTimerFactory>();
  std::shared_ptr<std::map<std::string, int>> runs = std::make_shared<std::map<std::string, int>>();
  std::shared_ptr<RunWrites> writes = std::make_shared<RunWrites>();
  std::vector<std::string> errors;
  std::shared_ptr<SyncCoordinator> coordinator;

  Fixture() {
    root = fs::path(temp.path().toStdString()) / "watched";
    fs::create_directories(root / "sub");
    writeFile(root / "existing.txt", "first line\n");
    writeFile(root / "sub" / "inner.txt", "inner\n");
    SyncCoordinator::Collaborators c;
    c.runPairing = [runs = runs, writes = writes](std::string id) { return countRun(runs, writes, id); };
    c.runApproved = [runs = runs, writes = writes](std::string id, int64_t) { return countRun(runs, writes, id); };
    c.onError = [this](const std::string& id, const std::string& message) { errors.push_back(id + ": " + message); };
    c.timerFactory = timers;
    c.watcher = makePlatformDirectoryWatcher();
    coordinator = SyncCoordinator::create(std::move(c));
    coordinator->apply({watching("root", root), watching("sub", root / "sub")});
  }

  // Debounce timers armed so far, as the watch events arrive.
  bool waitForArmed(size_t count) {
    return QTest::qWaitFor([&] { return timers->activeCount() >= count; }, kEventWaitMs);
  }

  // Lets the quiet time pass and the runs it starts finish.
  void passQuietTime() {
    timers->advance(kFolderChangeDebounce);
    settle();
  }

  int runsOf(const std::string& id) { return (*runs)[id]; }
};

TEST(CoordinatorFolderWatch, EveryKindOfChangeInTheFolderStartsOneRun) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
  };
  const Case cases[] = {
      {"append in place to an existing file",
       [](const fs::path& root) { writeFile(root / "existing.txt", "second line\n", std::ios::app); }},
      {"new file", [](const fs::path& root) { writeFile(root / "new.txt", "new\n"); }},
      {"deletion", [](const fs::path& root) { fs::remove(root / "existing.txt"); }},
      {"rename", [](const fs::path& root) { fs::rename(root / "existing.txt", root / "renamed.txt"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    ASSERT_EQ(f.coordinator->scheduleRuntime().at("root"), (ScheduleRuntime{std::nullopt, true}));
    c.change(f.root);
    ASSERT_TRUE(f.waitForArmed(1));
    f.timers->advance(kFolderChangeDebounce - 1ms);
    settle();
    EXPECT_EQ(f.runsOf("root"), 0);
    f.timers->advance(1ms);
    settle();
    EXPECT_EQ(f.runsOf("root"), 1);
    EXPECT_EQ(f.runsOf("sub"), 0);
    EXPECT_TRUE(f.errors.empty());
  }
}

TEST(CoordinatorFolderWatch, ChangesInsideASubfolderStartNoRunOfTheFolder) {
  const std::function<void(const fs::path&)> changes[] = {
      [](const fs::path& sub) { writeFile(sub / "inner.txt", "more\n", std::ios::app); },
      [](const fs::path& sub) { writeFile(sub / "created.txt", "x"); },
      [](const fs::path& sub) { fs::remove(sub / "inner.txt"); },
      [](const fs::path& sub) { fs::rename(sub / "inner.txt", sub / "renamed.txt"); },
  };
  for (const auto& change : changes) {
    Fixture f;
    change(f.root / "sub");
    // The subfolder's own pairing has its debounce armed: every event of the
    // change has been read.
    ASSERT_TRUE(f.waitForArmed(1));
    settle();
    EXPECT_EQ(f.timers->activeCount(), 1u);
    f.passQuietTime();
    EXPECT_EQ(f.runsOf("sub"), 1);
    EXPECT_EQ(f.runsOf("root"), 0);
  }
}

// What a run of the pairing itself writes into its folder starts no further
// run, also when the watch's events are read only after the run has ended;
// a user's change made while the run is under way still starts one.
TEST(CoordinatorFolderWatch, ARunsOwnWritesStartNoRunAndAUsersChangeDuringItDoes) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> writes;
    int runsAfter;
  };
  const auto download = [](const fs::path& folder, const std::string& name) {
    writeFile(folder / (name + ".tarnwicker-tmp"), "downloaded\n");
    fs::rename(folder / (name + ".tarnwicker-tmp"), folder / name);
  };
  const Case cases[] = {
      {"a download that breaks off",
       [](const fs::path& root) {
         writeFile(root / "big.bin.tarnwicker-tmp", "part");
         fs::remove(root / "big.bin.tarnwicker-tmp");
       },
       0},
      {"a download that lands", [&](const fs::path& root) { download(root, "new.txt"); }, 0},
      {"a download that replaces a file", [&](const fs::path& root) { download(root, "existing.txt"); }, 0},
      {"a download with a name too long for the suffix",
       [](const fs::path& root) {
         writeFile(root / ".tw-0123456789abcdef.tarnwicker-tmp", "x");
         fs::rename(root / ".tw-0123456789abcdef.tarnwicker-tmp", root / (std::string(250, 'n') + ".txt"));
       },
       0},
      {"a local deletion", [](const fs::path& root) { fs::remove(root / "existing.txt"); }, 0},
      {"a conflict copy and the other side's version",
       [&](const fs::path& root) {
         fs::rename(root / "existing.txt", root / "existing (conflict pc 2026-01-01).txt");
         download(root, "existing.txt");
       },
       0},
      {"a new folder on the way to a download",
       [&](const fs::path& root) {
         fs::create_directory(root / "made");
         download(root / "made", "inner.txt");
       },
       0},
      {"the metadata folder", [](const fs::path& root) { fs::create_directory(root / ".tarnwicker"); }, 0},
      {"the user appends to a file meanwhile",
       [](const fs::path& root) { writeFile(root / "existing.txt", "user's line\n", std::ios::app); }, 1},
      {"the user saves a new file meanwhile", [](const fs::path& root) { writeFile(root / "notes.txt", "mine\n"); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    *f.writes = [&](const std::string& id) {
      if (id == "root") c.writes(f.root);
    };
    EXPECT_EQ(testing::runTask(f.coordinator->syncPairing("root")), SyncAdmissionResult::completed);
    *f.writes = nullptr;
    // The subfolder's pairing reports a change made now: whatever the run
    // caused has been read by then.
    writeFile(f.root / "sub" / "sentinel.txt", "x");
    ASSERT_TRUE(f.waitForArmed(1 + size_t(c.runsAfter)));
    settle();
    f.passQuietTime();
    EXPECT_EQ(f.runsOf("sub"), 1);
    EXPECT_EQ(f.runsOf("root"), 1 + c.runsAfter);
  }
}

// Outside a run, the user's deletions and renames count like any change;
// the engine's names never do.
TEST(CoordinatorFolderWatch, OutsideARunOnlyTheEnginesNamesAreIgnored) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    int runs;
  };
  const Case cases[] = {
      {"a deletion", [](const fs::path& root) { fs::remove(root / "existing.txt"); }, 1},
      {"a rename", [](const fs::path& root) { fs::rename(root / "existing.txt", root / "renamed.txt"); }, 1},
      {"a new folder", [](const fs::path& root) { fs::create_directory(root / "folder"); }, 1},
      {"a file named like a download in progress",
       [](const fs::path& root) { writeFile(root / "x.tarnwicker-tmp", "x"); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.change(f.root);
    writeFile(f.root / "sub" / "sentinel.txt", "x");
    ASSERT_TRUE(f.waitForArmed(1 + size_t(c.runs)));
    settle();
    f.passQuietTime();
    EXPECT_EQ(f.runsOf("sub"), 1);
    EXPECT_EQ(f.runsOf("root"), c.runs);
  }
}

TEST(CoordinatorFolderWatch, DeletingTheWatchedFolderMakesItUnreachable) {
  Fixture f;
  fs::remove_all(f.root);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.errors.size() >= 2; }, kEventWaitMs));
  std::sort(f.errors.begin(), f.errors.end());
  EXPECT_EQ(f.errors, (std::vector<std::string>{"root: Folder unreachable", "sub: Folder unreachable"}));
  EXPECT_TRUE(f.coordinator->scheduleRuntime().empty());
}

}  // namespace
}  // namespace tw::app
