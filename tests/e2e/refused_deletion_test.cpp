// A deletion the user approved that a real server keeps refusing: OpenSSH's
// SFTP server, serving as a user of its own, cannot remove files from a
// folder that user may not write. The approval holds for those files; the
// runs after it do the rest of their plans and report the refusals as
// failures of those files.

#include <gtest/gtest.h>

#include <unistd.h>

#include <set>

#include "tests/e2e/e2e_fixture.h"

namespace tw::e2e {
namespace {

using Paths = std::set<std::string>;

class RefusedDeletion : public E2eTest {
 protected:
  // One run that may end held.
  EventLog runOnce(const PairingConfig& cfg, engine::RunOptions options = {}) {
    auto provider = target().provider();
    EventLog log;
    engine::SyncEngine engine(store());
    engine.run(cfg, *provider, 2, log.sink(), options);
    EXPECT_EQ(log.violation(), "");
    return log;
  }

  static Paths failedPaths(const EventLog& log) {
    Paths out;
    for (const auto& f : log.report().failures) out.insert(f.relPath);
    return out;
  }
};

TEST_F(RefusedDeletion, AnApprovedDeletionTheServerRefusesHoldsNoLaterRun) {
  useServer("sshd");
  if (IsSkipped() || HasFatalFailure()) return;
  if (::geteuid() != 0) GTEST_SKIP() << "the server's folder can be locked against its user only by root";
  const auto local = localRoot("local");
  const auto cfg = config("refused", local, SyncDirection::push);
  const Paths locked{"locked/a.txt", "locked/b.txt", "locked/c.txt"};
  for (const auto& path : locked) writeFile(local, path, "content of " + path);
  ASSERT_EQ(run(cfg).report().filesTransferred, 3);

  // The server's user may no longer remove anything from the folder.
  const fs::path lockedDir = *target().serverFolder() / "locked";
  fs::permissions(lockedDir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  struct Unlock {
    fs::path dir;
    ~Unlock() { fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add); }
  } unlock{lockedDir};

  for (const auto& path : locked) fs::remove(local / path);
  auto held = runOnce(cfg);
  ASSERT_EQ(held.names().back(), "NeedsAttention");

  auto approved = runOnce(cfg, engine::RunOptions{.approvedDeleteCount = 3});
  ASSERT_EQ(approved.names().back(), "CycleCompleted");
  EXPECT_EQ(approved.report().status, engine::SyncStatus::partial);
  EXPECT_EQ(failedPaths(approved), locked);

  writeFile(local, "new.txt", "made since");
  auto next = runOnce(cfg);
  ASSERT_EQ(next.names().back(), "CycleCompleted");
  EXPECT_EQ(next.report().status, engine::SyncStatus::partial);
  EXPECT_EQ(next.report().filesTransferred, 1);
  EXPECT_EQ(next.report().filesDeleted, 0);
  EXPECT_EQ(failedPaths(next), locked);
  const Tree onServer = remote();
  EXPECT_EQ(onServer.at("new.txt"), "made since");
  for (const auto& path : locked) EXPECT_TRUE(onServer.contains(path)) << path;
}

}  // namespace
}  // namespace tw::e2e
