// Two devices, each with a two-way pairing of its own on one remote folder,
// syncing at nearly the same time: a run's upload or deletion must never
// replace or remove a version the other device wrote after the run listed
// the folder. Each device keeps its own index file, as real ones do.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "core/errors.h"
#include "tests/e2e/pausing_provider.h"
#include "tests/e2e/two_devices_fixture.h"

namespace tw::e2e {
namespace {

class TwoDevicesOnWebDav : public TwoDevicesTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override { useDevices(GetParam()); }

  // Both devices hold `files` in step with the server.
  void syncBoth(const Tree& files) {
    for (const auto& [path, content] : files) writeFile(desktop_, path, content);
    auto first = run(desktopConfig());
    ASSERT_TRUE(first.report().failures.empty());
    auto second = runLaptop();
    ASSERT_TRUE(second.report().failures.empty());
    ASSERT_EQ(treeOf(laptop_), treeOf(desktop_));
  }

  static std::vector<std::string> failedPaths(const EventLog& log) {
    std::vector<std::string> out;
    for (const auto& f : log.report().failures) out.push_back(f.relPath + ": " + f.message);
    return out;
  }
};

// The laptop uploads its edit while the desktop's run, which listed the
// folder before, is about to upload its own edit of the same file: a small
// file (one PUT after the check) and a large one (a temporary name, the
// check, a move).
TEST_P(TwoDevicesOnWebDav, AnEditUploadedMeanwhileIsNotReplaced) {
  struct Case {
    std::string path;
    std::size_t size;
  };
  // Texts of their own lengths: a server without entity tags (nginx) tells
  // versions apart by size and time, in whole seconds.
  auto text = [](const std::string& what, std::size_t size) {
    std::string out;
    while (out.size() < size) out += what + " ";
    return out;
  };
  for (const Case& c : {Case{"x.txt", 100}, Case{"big.bin", std::size_t(3) << 20}}) {
    SCOPED_TRACE(c.path);
    syncBoth({{c.path, text("first", c.size)}});
    const std::string mine = text("the desktop's edit", c.size + 100),
                      theirs = text("the laptop's edit", c.size + 200);
    writeFile(desktop_, c.path, mine);
    writeFile(laptop_, c.path, theirs);

    int laptopRuns = 0;
    PausingProvider desktopProvider(target().provider(), onceBeforeWriteOf(c.path, [&] {
      ++laptopRuns;
      auto laptop = runLaptop();
      EXPECT_TRUE(laptop.report().failures.empty()) << failedPaths(laptop).front();
    }));
    auto desktop = run(desktopConfig(), &desktopProvider);
    EXPECT_EQ(laptopRuns, 1);
    EXPECT_TRUE(remote().at(c.path) == theirs) << "the laptop's edit was replaced";
    const auto failures = failedPaths(desktop);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], c.path + ": " + RemoteChangedError().what());

    // The next runs settle it as a change on both sides: both edits kept.
    run(desktopConfig());
    runLaptop();
    const Tree onServer = remote();
    EXPECT_TRUE(contents(onServer).count(theirs));
    EXPECT_TRUE(contents(onServer).count(mine));
    EXPECT_TRUE(treeOf(desktop_) == onServer);
    EXPECT_TRUE(treeOf(laptop_) == onServer);
    if (auto folder = target().serverFolder()) expectNoTemporaryFiles(*folder);
  }
}

// The desktop deleted x.txt; the laptop's new version of it lands before
// the desktop's deletion goes out.
TEST_P(TwoDevicesOnWebDav, AVersionWrittenMeanwhileIsNotDeleted) {
  syncBoth({{"x.txt", "first"}, {"y.txt", "other"}});
  fs::remove(desktop_ / "x.txt");
  writeFile(laptop_, "x.txt", "the laptop's edit, longer");
  PausingProvider desktopProvider(target().provider(), onceBeforeWriteOf("x.txt", [&] { runLaptop(); }));
  auto desktop = run(desktopConfig(), &desktopProvider);
  EXPECT_EQ(remote().at("x.txt"), "the laptop's edit, longer");
  EXPECT_EQ(failedPaths(desktop), std::vector<std::string>{"x.txt: " + std::string(RemoteChangedError().what())});

  run(desktopConfig());
  EXPECT_EQ(readFile(desktop_, "x.txt"), "the laptop's edit, longer");
  EXPECT_EQ(remote().at("x.txt"), "the laptop's edit, longer");
}

// No hook: the desktop's run uploads many changed files, one at a time,
// before x.txt; the laptop's run starts once the desktop's plan is made.
// Whichever write reaches the server first, the other run refuses to write
// over it, and a few more runs keep both edits.
TEST_P(TwoDevicesOnWebDav, ASlowRunAndAFastOneKeepBothEdits) {
  Tree files{{"x.txt", "first"}};
  constexpr int kFiles = 150;
  for (int i = 0; i < kFiles; ++i) files["a/" + std::to_string(1000 + i) + ".txt"] = "v1 " + std::to_string(i);
  syncBoth(files);
  for (int i = 0; i < kFiles; ++i) writeFile(desktop_, "a/" + std::to_string(1000 + i) + ".txt", "v2, edited " + std::to_string(i));
  writeFile(desktop_, "x.txt", "the desktop's edit");
  writeFile(laptop_, "x.txt", "the laptop's edit");

  std::promise<void> planned;
  std::future<void> plannedFuture = planned.get_future();
  std::atomic<bool> told{false};
  EventLog desktopLog;
  auto desktopSink = desktopLog.sink();
  std::thread desktopRun([&] {
    auto provider = target().provider();
    engine::SyncEngine engine(store());
    engine.run(desktopConfig(), *provider, 1,
               [&](const engine::SyncEvent& event) {
                 desktopSink(event);
                 if (std::holds_alternative<engine::PlanReady>(event) && !told.exchange(true)) planned.set_value();
               });
    if (!told.exchange(true)) planned.set_value();
  });
  plannedFuture.wait();
  runLaptop();
  desktopRun.join();
  EXPECT_EQ(desktopLog.violation(), "");

  for (int i = 0; i < 2; ++i) {
    run(desktopConfig());
    runLaptop();
  }
  const Tree onServer = remote();
  EXPECT_TRUE(contents(onServer).count("the laptop's edit"));
  EXPECT_TRUE(contents(onServer).count("the desktop's edit"));
  EXPECT_EQ(onServer.at("a/1000.txt"), "v2, edited 0");
  EXPECT_TRUE(treeOf(desktop_) == onServer);
  EXPECT_TRUE(treeOf(laptop_) == onServer);
}

INSTANTIATE_TEST_SUITE_P(Servers, TwoDevicesOnWebDav, ::testing::Values("apache_webdav", "rclone_webdav", "nginx_webdav"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tw::e2e
