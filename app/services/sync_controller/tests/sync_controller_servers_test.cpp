// The controller with the real worker and real providers against the
// loopback servers the test script starts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/state/accounts_notifier.h"
#include "app/state/pairings_notifier.h"
#include "app/services/sync_controller/sync_controller.h"
#include "app/state/tests/support/state_fixture.h"
#include "engine/tests/support/test_env.h"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using engine::testing::env;
using engine::testing::withoutServer;
using engine::testing::writeFile;
using testing::runTask;

// How many files stand directly in `folder`.
size_t filesIn(const fs::path& folder) {
  size_t n = 0;
  for (const auto& entry : fs::directory_iterator(folder)) n += entry.is_regular_file();
  return n;
}

struct ControllerServers : testing::StateFixture {
  // Two folders of one Apache server stand for two servers: "full-<tag>"
  // and "empty-<tag>", both empty yet. An account on the first, and a
  // pairing "p1" of it at the server's root with its local folder made,
  // not yet added.
  struct TwoFolders {
    std::string tag;
    std::string password;
    data::Account account;
    data::Pairing pairing;
  };
  TwoFolders onTwoFolders() {
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(std::rand());
    for (const auto* name : {"full-", "empty-"}) {
      auto folder = fs::path(*env("TW_APACHE_WEBDAV_DIR")) / (name + tag);
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms::all);  // the server's own user writes there
    }
    const std::string password = *env("TW_APACHE_WEBDAV_PASSWORD");
    data::Account account(
        "acc-dav", "Apache", data::ProviderKind::webdav,
        {{"baseUrl", *env("TW_APACHE_WEBDAV_URL") + "full-" + tag + "/"}, {"username", *env("TW_APACHE_WEBDAV_USER")}});
    runTask(container->notifier(accountsProvider).add(account, {{"password", password}}));
    auto p = testing::pairingNamed("p1", account.id);
    p.localPath = (dir.path() / "local").string();
    p.remotePrefix = "";
    fs::create_directories(p.localPath);
    return {tag, password, account, p};
  }

  // A push pairing of two files into a fresh remote folder; runs it twice.
  // `serverDir` is where the server keeps its files, when the remote folder
  // must exist before the first run.
  void pushTwice(data::Account account, data::StringMap secretValues, std::optional<std::string> serverDir = {}) {
    runTask(container->notifier(accountsProvider).add(account, secretValues));
    auto p = testing::pairingNamed("p1", account.id);
    p.localPath = (dir.path() / "local").string();
    p.remotePrefix = "ctrl-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand());
    if (serverDir) {
      auto folder = fs::path(*serverDir) / p.remotePrefix;
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms::all);  // the server's own user writes there
    }
    p.direction = "push";
    fs::create_directories(p.localPath);
    writeFile(p.localPath, "a.txt", "alpha");
    writeFile(p.localPath, "sub/b.txt", "beta");
    container->notifier(pairingsProvider).add(p);
    auto& controller = container->notifier(syncControllerProvider("p1"));
    ASSERT_TRUE(runTask(controller.syncNow()));
    auto* idle = std::get_if<StatusIdle>(&controller.state());
    ASSERT_NE(idle, nullptr) << std::get<StatusError>(controller.state()).message;
    EXPECT_EQ(idle->lastReport->filesTransferred, 2);
    auto plan = runTask(controller.preview());
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->ops.empty());
    ASSERT_TRUE(runTask(controller.syncNow()));
    EXPECT_EQ(std::get<StatusIdle>(controller.state()).lastReport->filesTransferred, 0);
    EXPECT_EQ(db->listReports("p1").size(), 2u);
  }
};

TEST_F(ControllerServers, PushToApacheWebDav) {
  if (withoutServer("TW_APACHE_WEBDAV_URL", "no WebDAV server")) return;
  data::Account account("acc-dav", "Apache", data::ProviderKind::webdav,
                        {{"baseUrl", *env("TW_APACHE_WEBDAV_URL")}, {"username", *env("TW_APACHE_WEBDAV_USER")}});
  pushTwice(account, {{"password", *env("TW_APACHE_WEBDAV_PASSWORD")}}, env("TW_APACHE_WEBDAV_DIR"));
}

TEST_F(ControllerServers, PushToOpenSshRecordsTheHostKey) {
  if (withoutServer("SSHD_PORT", "no sshd")) return;
  data::Account account("acc-ssh", "sshd", data::ProviderKind::sftp,
                        {{"host", *env("SSHD_HOST")},
                         {"port", *env("SSHD_PORT")},
                         {"username", *env("SSHD_USER")},
                         {"basePath", *env("SSHD_ROOT")}});
  pushTwice(account, {{"password", *env("SSHD_PASSWORD")}});
  EXPECT_TRUE(fs::exists(fs::path(indexPath).parent_path() / "known_hosts"));
}

TEST_F(ControllerServers, AWrongPasswordIsAFailedRun) {
  if (withoutServer("TW_APACHE_WEBDAV_URL", "no WebDAV server")) return;
  data::Account account("acc-dav", "Apache", data::ProviderKind::webdav,
                        {{"baseUrl", *env("TW_APACHE_WEBDAV_URL")}, {"username", *env("TW_APACHE_WEBDAV_USER")}});
  runTask(container->notifier(accountsProvider).add(account, {{"password", "wrong"}}));
  auto p = testing::pairingNamed("p1", account.id);
  p.localPath = (dir.path() / "local").string();
  p.direction = "push";
  fs::create_directories(p.localPath);
  writeFile(p.localPath, "a.txt", "alpha");
  container->notifier(pairingsProvider).add(p);
  auto& controller = container->notifier(syncControllerProvider("p1"));
  EXPECT_TRUE(runTask(controller.syncNow()));
  auto* error = std::get_if<StatusError>(&controller.state());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message.rfind("Bad state: ", 0), 0u) << error->message;
  EXPECT_EQ(db->listReports("p1")[0].status, engine::SyncStatus::failed);
}

// Two folders of one Apache server stand for two servers: the account is
// moved from one where three files are in step to an empty one. Its
// pairing's next run must be a first run (nothing deleted), and with the
// password left blank it must wait for credentials instead of sending the
// old one.
TEST_F(ControllerServers, AnAccountMovedToAnEmptyServerDeletesNothing) {
  if (withoutServer("TW_APACHE_WEBDAV_URL", "no WebDAV server")) return;
  auto [tag, password, account, p] = onTwoFolders();
  for (const auto* name : {"a.txt", "b.txt", "c.txt"}) writeFile(p.localPath, name, name);
  container->notifier(pairingsProvider).add(p);
  auto& controller = container->notifier(syncControllerProvider("p1"));
  ASSERT_TRUE(runTask(controller.syncNow()));
  ASSERT_TRUE(runTask(controller.syncNow()));
  auto* idle = std::get_if<StatusIdle>(&controller.state());
  ASSERT_NE(idle, nullptr);
  ASSERT_EQ(idle->lastReport->status, engine::SyncStatus::ok);
  const auto localFiles = [&] { return filesIn(p.localPath); };
  ASSERT_EQ(localFiles(), 3u);

  auto moved = account;
  moved.settings["baseUrl"] = *env("TW_APACHE_WEBDAV_URL") + "empty-" + tag + "/";
  runTask(container->notifier(accountsProvider).update(moved, {{"password", ""}}));
  ASSERT_TRUE(runTask(controller.syncNow()));
  EXPECT_EQ(std::get<StatusError>(controller.state()).message, "Account not found or credentials missing");
  EXPECT_EQ(localFiles(), 3u);

  runTask(container->notifier(accountsProvider).update(moved, {{"password", password}}));
  ASSERT_TRUE(runTask(controller.syncNow()));
  idle = std::get_if<StatusIdle>(&controller.state());
  ASSERT_NE(idle, nullptr) << std::get<StatusError>(controller.state()).message;
  EXPECT_EQ(idle->lastReport->status, engine::SyncStatus::ok);
  EXPECT_EQ(idle->lastReport->filesDeleted, 0);
  EXPECT_EQ(idle->lastReport->filesTransferred, 3);  // a first run merges: all three go up
  EXPECT_EQ(localFiles(), 3u);
  for (const auto* name : {"a.txt", "b.txt", "c.txt"})
    EXPECT_TRUE(fs::exists(fs::path(*env("TW_APACHE_WEBDAV_DIR")) / ("empty-" + tag) / name)) << name;
}

// A pull pairing whose account moves to a server folder that is empty: the
// move drops the index, and the next run would delete every local file. It
// is held as any large deletion is, and goes ahead once approved.
TEST_F(ControllerServers, APullMovedToAnEmptyServerFolderDeletesNothingUntilApproved) {
  if (withoutServer("TW_APACHE_WEBDAV_URL", "no WebDAV server")) return;
  auto [tag, password, account, p] = onTwoFolders();
  const fs::path serverDir = *env("TW_APACHE_WEBDAV_DIR");
  for (const auto* name : {"a.txt", "b.txt", "c.txt"}) writeFile(serverDir / ("full-" + tag), name, name);
  p.direction = "pull";
  container->notifier(pairingsProvider).add(p);
  auto& controller = container->notifier(syncControllerProvider("p1"));
  ASSERT_TRUE(runTask(controller.syncNow()));
  auto* idle = std::get_if<StatusIdle>(&controller.state());
  ASSERT_NE(idle, nullptr);
  ASSERT_EQ(idle->lastReport->filesTransferred, 3);
  const auto localFiles = [&] { return filesIn(p.localPath); };
  ASSERT_EQ(localFiles(), 3u);

  auto moved = account;
  moved.settings["baseUrl"] = *env("TW_APACHE_WEBDAV_URL") + "empty-" + tag + "/";
  runTask(container->notifier(accountsProvider).update(moved, {{"password", password}}));
  ASSERT_TRUE(runTask(controller.syncNow()));
  auto* attention = std::get_if<StatusAttention>(&controller.state());
  ASSERT_NE(attention, nullptr);
  EXPECT_EQ(attention->plan.deleteCount(), 3);
  EXPECT_EQ(attention->plan.destinationCount, 3);
  EXPECT_EQ(db->listReports("p1")[0].status, engine::SyncStatus::attention);
  EXPECT_EQ(localFiles(), 3u);

  ASSERT_TRUE(runTask(controller.syncNow(attention->plan.deleteCount())));
  idle = std::get_if<StatusIdle>(&controller.state());
  ASSERT_NE(idle, nullptr);
  EXPECT_EQ(idle->lastReport->status, engine::SyncStatus::ok);
  EXPECT_EQ(idle->lastReport->filesDeleted, 3);
  EXPECT_EQ(localFiles(), 0u);
}

}  // namespace
}  // namespace tw::app
