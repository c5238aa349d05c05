// Two devices syncing one remote folder at nearly the same time, over SFTP
// and S3: the desktop's run has listed the folder, and its write of x.txt
// waits (a hook on its provider) while the laptop's run writes x.txt. The
// desktop's write must then leave the laptop's version alone; its next run
// keeps both.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "core/errors.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/pausing_provider.h"

namespace tw::e2e {
namespace {


enum class DesktopDoes { edit, remove, create };

struct RaceCase {
  std::string server;
  DesktopDoes desktop;
};

void PrintTo(const RaceCase& c, std::ostream* os) {
  static const char* const does[] = {"edits", "removes", "creates"};
  *os << c.server << ", the desktop " << does[static_cast<int>(c.desktop)] << " x.txt";
}

class TwoDeviceWrites : public E2eTest, public ::testing::WithParamInterface<RaceCase> {};

TEST_P(TwoDeviceWrites, AWriteHeldBackWhileTheOtherDeviceWroteLosesNeitherVersion) {
  useServer(GetParam().server);
  if (IsSkipped() || HasFatalFailure()) return;
  const auto desktop = localRoot("desktop");
  const auto laptop = localRoot("laptop");
  const auto desktopCfg = config("desktop", desktop, SyncDirection::twoWay);
  const auto laptopCfg = config("laptop", laptop, SyncDirection::twoWay);
  const bool create = GetParam().desktop == DesktopDoes::create;
  writeFile(desktop, "other.txt", "synced by both");
  if (!create) writeFile(desktop, "x.txt", "the first version");
  ASSERT_EQ(run(desktopCfg).report().status, engine::SyncStatus::ok);
  ASSERT_EQ(run(laptopCfg).report().status, engine::SyncStatus::ok);
  ASSERT_EQ(treeOf(laptop), treeOf(desktop));

  switch (GetParam().desktop) {
    case DesktopDoes::edit: writeFile(desktop, "x.txt", "the desktop's edit"); break;
    case DesktopDoes::remove: fs::remove(desktop / "x.txt"); break;
    case DesktopDoes::create: writeFile(desktop, "x.txt", "the desktop's new file"); break;
  }
  writeFile(laptop, "x.txt", create ? "the laptop's new file!" : "the laptop's edit, longer");

  // The desktop has listed; before its write goes out the laptop syncs.
  bool laptopRan = false;
  PausingProvider paused(target().provider(), [&](const std::string& relPath) {
    if (relPath != "x.txt" || laptopRan) return;
    laptopRan = true;
    EXPECT_EQ(run(laptopCfg).report().status, engine::SyncStatus::ok);
  });
  const auto held = run(desktopCfg, &paused).report();
  ASSERT_TRUE(laptopRan);
  ASSERT_EQ(held.failures.size(), 1u);
  EXPECT_EQ(held.failures[0].relPath, "x.txt");
  EXPECT_EQ(held.failures[0].message, std::string("Bad state: ") + kRemoteChangedMessage);
  const std::string laptops = create ? "the laptop's new file!" : "the laptop's edit, longer";
  EXPECT_EQ(remote().at("x.txt"), laptops);

  // The desktop's next run sees a change on both sides.
  const auto next = run(desktopCfg).report();
  EXPECT_EQ(next.status, engine::SyncStatus::ok);
  EXPECT_TRUE(next.failures.empty());
  ASSERT_EQ(run(laptopCfg).report().status, engine::SyncStatus::ok);
  const Tree both = treeOf(desktop);
  EXPECT_EQ(treeOf(laptop), both);
  EXPECT_EQ(remote(), both);
  bool laptopKept = false, desktopKept = GetParam().desktop == DesktopDoes::remove;
  for (const auto& [path, content] : both) {
    laptopKept = laptopKept || content == laptops;
    desktopKept = desktopKept || content == "the desktop's edit" || content == "the desktop's new file";
  }
  EXPECT_TRUE(laptopKept);
  EXPECT_TRUE(desktopKept);
}

std::vector<RaceCase> cases() {
  std::vector<RaceCase> out;
  for (const char* server : {"sshd", "rclone_sftp", "s3rver"})
    for (DesktopDoes does : {DesktopDoes::edit, DesktopDoes::remove, DesktopDoes::create}) {
      // A new file meets a same-named one only where the check is free:
      // OpenSSH's rename keeps an existing target; rclone's and S3's PUT replace it.
      if (does == DesktopDoes::create && std::string(server) != "sshd") continue;
      out.push_back({server, does});
    }
  return out;
}

std::string caseName(const ::testing::TestParamInfo<RaceCase>& info) {
  static const char* const does[] = {"edit", "remove", "create"};
  return info.param.server + "_" + does[static_cast<int>(info.param.desktop)];
}

INSTANTIATE_TEST_SUITE_P(Servers, TwoDeviceWrites, ::testing::ValuesIn(cases()), caseName);

}  // namespace
}  // namespace tw::e2e
