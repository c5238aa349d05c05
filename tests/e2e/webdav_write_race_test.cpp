// Two devices with two-way pairings on one WebDAV folder whose writes of
// x.txt meet at the last moment: the desktop's run has checked the listed
// version (under its lock, or moved aside where the server offers no
// locks) and is about to act when the laptop's whole run goes. The
// laptop's write meets 423 Locked, which its retries do not outlast, or
// finds the name changed, and fails for this run only; the runs after keep
// every version (a conflict copy where both edited). A new file on both
// sides meets the other device's file before its write.

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <set>
#include <string>

#include "core/errors.h"
#include "providers/webdav/webdav_provider.h"
#include "tests/e2e/pausing_provider.h"
#include "tests/e2e/two_devices_fixture.h"

namespace tw::e2e {
namespace {

enum class Does { edit, remove, create };

struct RaceCase {
  std::string server;
  Does desktop, laptop;
  std::size_t size;
};

const char* named(Does does) {
  static const char* const names[] = {"edit", "remove", "create"};
  return names[static_cast<int>(does)];
}

void PrintTo(const RaceCase& c, std::ostream* os) {
  *os << c.server << ": desktop " << named(c.desktop) << ", laptop " << named(c.laptop) << ", " << c.size << " bytes";
}

class WebDavWriteRaces : public TwoDevicesTest, public ::testing::WithParamInterface<RaceCase> {
 protected:
  void SetUp() override { useDevices(GetParam().server); }

  static std::vector<std::string> failedPaths(const EventLog& log) {
    std::vector<std::string> out;
    for (const auto& f : log.report().failures) out.push_back(f.relPath);
    return out;
  }
};

TEST_P(WebDavWriteRaces, WritesMeetingAtTheLastMomentLoseNoVersion) {
  const RaceCase c = GetParam();
  // One length for both edits: a revision told by length would take either.
  const std::string first(c.size, 'f'), mine(c.size + 10, 'd'), theirs(c.size + 10, 'l');
  writeFile(desktop_, "other.txt", "synced by both");
  if (c.desktop != Does::create) writeFile(desktop_, "x.txt", first);
  ASSERT_TRUE(run(desktopConfig()).report().failures.empty());
  ASSERT_TRUE(runLaptop().report().failures.empty());
  ASSERT_EQ(treeOf(laptop_), treeOf(desktop_));

  auto act = [&](const fs::path& root, Does does, const std::string& content) {
    if (does == Does::remove)
      fs::remove(root / "x.txt");
    else
      writeFile(root, "x.txt", content);
  };
  act(desktop_, c.desktop, mine);
  act(laptop_, c.laptop, theirs);

  bool laptopRan = false;
  std::vector<std::string> laptopFailed;
  auto runLaptopOnce = [&] {
    if (laptopRan) return;
    laptopRan = true;
    laptopFailed = failedPaths(runLaptop());
  };
  // The desktop's lock outlasts every wait of the laptop's run for it.
  target().setLockTime(std::chrono::seconds(60));
  std::unique_ptr<engine::RemoteProvider> own = target().provider();
  target().setLockTime(std::chrono::seconds(1));
  std::unique_ptr<PausingProvider> paused;
  engine::RemoteProvider* desktopProvider = own.get();
  if (c.desktop == Does::create) {
    // A new name has no lock to hold: the laptop writes before the desktop.
    paused = std::make_unique<PausingProvider>(std::move(own), onceBeforeWriteOf("x.txt", runLaptopOnce));
    desktopProvider = paused.get();
  } else {
    auto* webdav = dynamic_cast<providers::WebDavProvider*>(own.get());
    ASSERT_NE(webdav, nullptr);
    webdav->setBeforeActHook([&](const std::string& relPath) {
      if (relPath == "x.txt") runLaptopOnce();
    });
  }
  const auto desktopRun = run(desktopConfig(), desktopProvider).report();
  ASSERT_TRUE(laptopRan);
  if (c.desktop == Does::create) {
    // The laptop's file came first; the desktop's write refused.
    EXPECT_TRUE(laptopFailed.empty());
    ASSERT_EQ(desktopRun.failures.size(), 1u);
    EXPECT_EQ(desktopRun.failures[0].message, RemoteChangedError().what());
  } else if (c.server != "nginx_webdav") {
    // The desktop acted on the version both listed under its lock; the
    // laptop was held off.
    EXPECT_TRUE(desktopRun.failures.empty()) << desktopRun.failures.front().message;
    EXPECT_EQ(laptopFailed, std::vector<std::string>{"x.txt"});
  }
  // Without a lock the laptop's listing meets the listed file aside and
  // leaves the name for this run, or finds it free; whichever write then
  // comes second refuses, or the version put back becomes a conflict copy.

  for (int i = 0; i < 2; ++i) {
    runLaptop();
    run(desktopConfig());
  }
  const Tree onServer = remote();
  EXPECT_TRUE(treeOf(desktop_) == onServer);
  EXPECT_TRUE(treeOf(laptop_) == onServer);
  // Every version a device wrote and did not itself replace survives.
  if (c.desktop != Does::remove) {
    EXPECT_TRUE(contents(onServer).count(mine)) << "the desktop's version was lost";
  }
  if (c.laptop != Does::remove) {
    EXPECT_TRUE(contents(onServer).count(theirs)) << "the laptop's version was lost";
  }
  EXPECT_EQ(onServer.at("other.txt"), "synced by both");
  if (auto folder = target().serverFolder()) expectNoTemporaryFiles(*folder);
}

std::vector<RaceCase> cases() {
  std::vector<RaceCase> out;
  for (const char* server : {"apache_webdav", "rclone_webdav", "nginx_webdav"}) {
    for (std::size_t size : {std::size_t(100), std::size_t(3) << 20}) {
      out.push_back({server, Does::edit, Does::edit, size});
      out.push_back({server, Does::remove, Does::edit, size});
      out.push_back({server, Does::edit, Does::remove, size});
      out.push_back({server, Does::create, Does::create, size});
    }
  }
  return out;
}

std::string caseName(const ::testing::TestParamInfo<RaceCase>& info) {
  return info.param.server + "_" + named(info.param.desktop) + "_" + named(info.param.laptop) + "_" +
         (info.param.size > 1000 ? "large" : "small");
}

INSTANTIATE_TEST_SUITE_P(Servers, WebDavWriteRaces, ::testing::ValuesIn(cases()), caseName);

}  // namespace
}  // namespace tw::e2e
