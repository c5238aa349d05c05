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

QCoro::Task<bool> countRun(std::shared_ptr<std::map<std::string, int>> runs, std::string id) {
  ++(*runs)[id];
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
  std::vector<std::string> errors;
  std::shared_ptr<SyncCoordinator> coordinator;

  Fixture() {
    root = fs::path(temp.path().toStdString()) / "watched";
    fs::create_directories(root / "sub");
    writeFile(root / "existing.txt", "first line\n");
    writeFile(root / "sub" / "inner.txt", "inner\n");
    SyncCoordinator::Collaborators c;
    c.runPairing = [runs = runs](std::string id) { return countRun(runs, id); };
    c.runApproved = [runs = runs](std::string id, int64_t) { return countRun(runs, id); };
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
