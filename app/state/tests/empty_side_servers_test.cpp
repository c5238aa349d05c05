// A side that went empty, through the sync controller with the real worker:
// a real local folder and the loopback Apache WebDAV server. The run is held
// for approval however few files it would delete; the approved run then
// deletes exactly those.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "app/state/accounts_notifier.h"
#include "app/state/pairings_notifier.h"
#include "app/services/sync_controller/sync_controller.h"
#include "app/state/tests/support/state_fixture.h"
#include "engine/tests/support/test_env.h"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using engine::testing::env;
using engine::testing::treeOf;
using engine::testing::writeFile;
using testing::runTask;
using Tree = std::map<std::string, std::string>;

// Relative path to content, the same form treeOf returns, so whole trees can be compared with ==.
// One file sits in a subfolder so that nested paths are covered too.
const Tree kThreeFiles{{"a.txt", "alpha"}, {"b.txt", "bravo"}, {"sub/c.txt", "charlie"}};

struct EmptySideServers : testing::StateFixture {
  void SetUp() override {
    // Returns before the other server variables are read, as they are dereferenced below without a
    // check.
    if (engine::testing::withoutServer("TW_APACHE_WEBDAV_URL", "no WebDAV server")) return;
    scratch = dir.path();
    localRoot = scratch / "local";
    // The server's folder is shared between runs: the process id keeps test processes apart, and
    // the next rand value keeps tests within one process apart.
    prefix = "guard-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand());
    // The same folder is reached in two ways: the tests look at it and change it directly on disk,
    // while the pairing reaches it over WebDAV through remotePrefix.
    serverFolder = fs::path(*env("TW_APACHE_WEBDAV_DIR")) / prefix;
    fs::create_directories(serverFolder);
    fs::permissions(serverFolder, fs::perms::all);  // the server's own user writes there
  }

  // A pairing of three files in step on both sides.
  SyncController& syncThreeFiles(const std::string& direction) {
    data::Account account("acc-dav", "Apache", data::ProviderKind::webdav,
                          {{"baseUrl", *env("TW_APACHE_WEBDAV_URL")}, {"username", *env("TW_APACHE_WEBDAV_USER")}});
    runTask(container->notifier(accountsProvider).add(account, {{"password", *env("TW_APACHE_WEBDAV_PASSWORD")}}));
    auto p = testing::pairingNamed("p1", account.id);
    p.localPath = localRoot.string();
    p.remotePrefix = prefix;
    p.direction = direction;
    for (const auto& [path, content] : kThreeFiles) writeFile(localRoot, path, content);
    container->notifier(pairingsProvider).add(p);
    auto& controller = container->notifier(syncControllerProvider("p1"));
    EXPECT_TRUE(runTask(controller.syncNow()));
    auto* idle = std::get_if<StatusIdle>(&controller.state());
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // must return the controller. The null check below takes its place.
    EXPECT_NE(idle, nullptr);
    if (idle) {
      // The server folder starts empty, so the first run has to upload all three files in either
      // direction.
      EXPECT_EQ(idle->lastReport->filesTransferred, 3);
    }
    EXPECT_EQ(serverFiles(), kThreeFiles);
    return controller;
  }

  // Leaves out what lies under .tarnwicker/, so that comparisons with the local tree see only the
  // user's files.
  Tree serverFiles() const {
    Tree tree = treeOf(serverFolder);
    std::erase_if(tree, [](const auto& kv) { return kv.first.starts_with(".tarnwicker/"); });
    return tree;
  }

  fs::path scratch, localRoot, serverFolder;
  std::string prefix;
};

// One way for a side to lose files: change is applied after the first sync, and deletions is the
// number the next run must hold back.
struct HeldCase {
  const char* name;
  const char* direction;
  std::function<void(EmptySideServers&)> change;
  int64_t deletions;
  // Without this GoogleTest would print the parameter as raw bytes in its messages.
  friend void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }
};

// The fixture is already a test class, so only the parameter interface is added.
struct HeldRuns : EmptySideServers, ::testing::WithParamInterface<HeldCase> {};

TEST_P(HeldRuns, WaitForApprovalAndThenDeleteExactlyThose) {
  const HeldCase& c = GetParam();
  auto& controller = syncThreeFiles(c.direction);
  c.change(*this);
  // Taken after the change, so the comparisons below show that the held run itself touched neither
  // side.
  const Tree localBefore = treeOf(localRoot);
  const Tree serverBefore = serverFiles();

  // True here does not mean that files were synced: a held run returns it too, so the outcome is
  // read from the state.
  EXPECT_TRUE(runTask(controller.syncNow()));
  auto* attention = std::get_if<StatusAttention>(&controller.state());
  ASSERT_NE(attention, nullptr) << "the run was not held";
  EXPECT_EQ(attention->plan.deleteCount(), c.deletions);
  EXPECT_EQ(treeOf(localRoot), localBefore);
  EXPECT_EQ(serverFiles(), serverBefore);
  EXPECT_EQ(db->listReports("p1").front().status, engine::SyncStatus::attention);

  // The approval is the number of deletions the user was shown. It is read before the call starts;
  // attention points into the controller's state, which this run replaces, so it must not be used
  // afterwards.
  EXPECT_TRUE(runTask(controller.syncNow(attention->plan.deleteCount())));
  auto* idle = std::get_if<StatusIdle>(&controller.state());
  ASSERT_NE(idle, nullptr);
  EXPECT_EQ(idle->lastReport->filesDeleted, c.deletions);
  // Both sides agree again: empty in the first two cases, a.txt and b.txt left in the link case.
  EXPECT_EQ(serverFiles(), treeOf(localRoot));
}

const HeldCase kHeldCases[] = {
    // The watched folder replaced by an empty one: its files must stay on the server.
    {"PushFromAReplacedEmptyFolder", "push",
     [](EmptySideServers& t) {
       // Renaming and creating anew puts a different directory at the same path, which is not the
       // same as emptying the old one.
       fs::rename(t.localRoot, t.scratch / "local-old");
       fs::create_directories(t.localRoot);
     },
     3},
    {"TwoWayAfterTheServerFolderWasWiped", "twoWay",
     [](EmptySideServers& t) {
       // Only the files go; the server folder and its sub directory remain.
       for (const auto& [path, _] : kThreeFiles) fs::remove(t.serverFolder / path);
     },
     3},
    // A link to another folder that holds two of the three files.
    {"PushFromALinkToAnotherFolder", "push",
     [](EmptySideServers& t) {
       // Only sub/c.txt is missing from the other folder, hence one deletion. It is held all the
       // same, as the path now leads to another directory.
       const fs::path other = t.scratch / "other";
       writeFile(other, "a.txt", "alpha");
       writeFile(other, "b.txt", "bravo");
       fs::rename(t.localRoot, t.scratch / "local-old");
       fs::create_directory_symlink(other, t.localRoot);
     },
     1},
};

INSTANTIATE_TEST_SUITE_P(EmptySide, HeldRuns, ::testing::ValuesIn(kHeldCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The counterpart to the link case: also one deletion in a push, but the directory is still the
// one synced before, so the run needs no approval and ends idle.
TEST_F(EmptySideServers, ADeletionInTheSameFolderGoesAhead) {
  auto& controller = syncThreeFiles("push");
  fs::remove(localRoot / "a.txt");
  EXPECT_TRUE(runTask(controller.syncNow()));
  auto* idle = std::get_if<StatusIdle>(&controller.state());
  ASSERT_NE(idle, nullptr);
  EXPECT_EQ(idle->lastReport->filesDeleted, 1);
  EXPECT_EQ(serverFiles(), treeOf(localRoot));
}

}  // namespace
}  // namespace tw::app
