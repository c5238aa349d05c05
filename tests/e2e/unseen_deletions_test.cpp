// Against each real server: what one side lacks of a path the runs before
// left out by a rule is no deletion to carry over; a one-way run that never
// went ahead with its index holds every deletion on the destination until
// approved; and a folder replaced by a file on one side while the other
// edits a file in it keeps both and settles in one run.

#include <gtest/gtest.h>

#include "core/errors.h"
#include "tests/e2e/e2e_fixture.h"

namespace tw::e2e {
namespace {

using engine::FilterAction;
using engine::FilterRule;
using engine::FilterTarget;
using engine::RunOptions;

class UnseenDeletions : public E2eTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override { useServer(GetParam()); }

  // One run on a provider of its own that may end held.
  EventLog runOnce(const PairingConfig& cfg, RunOptions options = {}) {
    auto provider = target().provider();
    EventLog log;
    engine::SyncEngine engine(store());
    engine.run(cfg, *provider, 4, log.sink(), options);
    EXPECT_EQ(log.violation(), "") << cfg.pairingId;
    return log;
  }

  static PairingConfig withRules(PairingConfig cfg, std::vector<FilterRule> rules) {
    cfg.filters = std::move(rules);
    return cfg;
  }

  void removeRemote(const std::string& relPath) {
    auto provider = target().provider();
    provider->remove(relPath, {});
  }

  void putOnServer(const std::string& relPath, const std::string& content) {
    auto provider = target().provider();
    putRemote(*provider, scratch(), relPath, content);
  }

  // d/a.txt and d/b.txt synced; one side makes a file of d while the other
  // edits d/a.txt; a run keeps both.
  void expectBothKept(const PairingConfig& cfg, const fs::path& local, bool onTheServer);
};

const Tree kWithVideos{{"notes.txt", "notes"}, {"videos/a.mp4", "clip a"}, {"videos/b.mp4", "clip b"},
                       {"videos/c.mp4", "clip c"}};

std::vector<FilterRule> noVideos() { return {FilterRule::create(FilterAction::exclude, "videos", FilterTarget::folders)}; }

// The user deletes the local copy of a folder that no longer syncs, then
// lifts the rule: two-way brings the folder back from the server.
TEST_P(UnseenDeletions, TwoWayBringsBackWhatWasDeletedLocallyWhileLeftOut) {
  const fs::path local = localRoot("local");
  const auto cfg = config("two", local, SyncDirection::twoWay);
  for (const auto& [path, content] : kWithVideos) writeFile(local, path, content);
  ASSERT_EQ(run(cfg).report().filesTransferred, 4);
  EXPECT_TRUE(opsOf(run(withRules(cfg, noVideos()))).empty());
  fs::remove_all(local / "videos");
  EXPECT_TRUE(opsOf(run(withRules(cfg, noVideos()))).empty());

  auto back = run(cfg);
  EXPECT_EQ(back.report().filesDeleted, 0);
  EXPECT_EQ(back.report().filesTransferred, 3);
  EXPECT_TRUE(back.report().failures.empty()) << back.report().failures.front().message;
  EXPECT_EQ(treeOf(local), kWithVideos);
  EXPECT_EQ(remote(), kWithVideos);
  // Settled, and a file on both sides took no conflict copy on the way.
  EXPECT_TRUE(opsOf(run(cfg)).empty());

  // A file deleted on the server while left out by a file rule comes back from the local copy.
  const std::vector<FilterRule> noClips{FilterRule::create(FilterAction::exclude, "*.mp4", FilterTarget::files)};
  EXPECT_TRUE(opsOf(run(withRules(cfg, noClips))).empty());
  removeRemote("videos/a.mp4");
  auto kept = run(cfg);
  EXPECT_EQ(kept.report().filesDeleted, 0);
  EXPECT_EQ(treeOf(local), kWithVideos);
  EXPECT_EQ(remote(), kWithVideos);
}

// The same in a push: the deletions on the server wait for approval.
TEST_P(UnseenDeletions, APushDeletingWhatWasLeftOutWaitsForApproval) {
  const fs::path local = localRoot("local");
  const auto cfg = config("push", local, SyncDirection::push);
  for (const auto& [path, content] : kWithVideos) writeFile(local, path, content);
  ASSERT_EQ(run(cfg).report().filesTransferred, 4);
  EXPECT_TRUE(opsOf(run(withRules(cfg, noVideos()))).empty());
  fs::remove_all(local / "videos");

  auto held = runOnce(cfg);
  ASSERT_EQ(held.names().back(), "NeedsAttention");
  EXPECT_EQ(planOf(held).deleteCount(), 3);
  EXPECT_EQ(remote(), kWithVideos);
  auto approved = runOnce(cfg, RunOptions{.approvedDeleteCount = 3});
  ASSERT_EQ(approved.names().back(), "CycleCompleted");
  EXPECT_EQ(approved.report().filesDeleted, 3);
  EXPECT_EQ(remote(), (Tree{{"notes.txt", "notes"}}));
}

// A second device's first push onto the folder another device's push keeps:
// all the deletions on the server wait, however few; once approved, the
// ordinary guard applies.
TEST_P(UnseenDeletions, ASecondDevicesFirstPushHoldsItsDeletions) {
  const fs::path desktop = localRoot("desktop");
  Tree desktopFiles;
  for (int i = 0; i < 8; ++i) desktopFiles["desk/file " + std::to_string(i) + ".txt"] = "desktop " + std::to_string(i);
  for (const auto& [path, content] : desktopFiles) writeFile(desktop, path, content);
  ASSERT_EQ(run(config("desktop", desktop, SyncDirection::push)).report().filesTransferred, 8);

  const fs::path laptop = localRoot("laptop");
  const Tree laptopFiles{{"laptop/a.txt", "laptop a"}, {"laptop/b.txt", "laptop b"}};
  for (const auto& [path, content] : laptopFiles) writeFile(laptop, path, content);
  const auto cfg = config("laptop", laptop, SyncDirection::push);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto held = runOnce(cfg);
    ASSERT_EQ(held.names().back(), "NeedsAttention") << attempt;
    EXPECT_EQ(planOf(held).deleteCount(), 8);
    EXPECT_EQ(planOf(held).destinationCount, 8);
    EXPECT_EQ(remote(), desktopFiles);
  }
  auto approved = runOnce(cfg, RunOptions{.approvedDeleteCount = 8});
  ASSERT_EQ(approved.names().back(), "CycleCompleted");
  EXPECT_EQ(approved.report().filesDeleted, 8);
  EXPECT_EQ(remote(), laptopFiles);

  putOnServer("late.txt", "from elsewhere");
  auto next = runOnce(cfg);
  ASSERT_EQ(next.names().back(), "CycleCompleted");
  EXPECT_EQ(next.report().filesDeleted, 1);
  EXPECT_EQ(remote(), laptopFiles);
}

// One side replaced the folder d by a file d while the other edited
// d/a.txt: one two-way run keeps both, and the next has nothing to do.
TEST_P(UnseenDeletions, AFolderReplacedByAFileBesideAnEditKeepsBoth) {
  for (const bool onTheServer : {true, false}) {
    SCOPED_TRACE(onTheServer ? "the server's folder became a file" : "the local folder became a file");
    const fs::path local = localRoot(onTheServer ? "server-file" : "local-file");
    const auto cfg = config(onTheServer ? "server-file" : "local-file", local, SyncDirection::twoWay);
    expectBothKept(cfg, local, onTheServer);
    // The next case starts from an empty server folder.
    for (const auto& [path, content] : remote()) removeRemote(path);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, UnseenDeletions,
                         ::testing::Values("apache_webdav", "rclone_webdav", "sshd", "s3rver"),
                         [](const auto& info) { return info.param; });

}  // namespace

void UnseenDeletions::expectBothKept(const PairingConfig& cfg, const fs::path& local, bool onTheServer) {
  writeFile(local, "d/a.txt", "a");
  writeFile(local, "d/b.txt", "b");
  writeFile(local, "other.txt", "o");  // each side keeps a file of the index: no emptied side
  ASSERT_EQ(run(cfg).report().filesTransferred, 3);
  if (onTheServer) {
    removeRemote("d/a.txt");
    removeRemote("d/b.txt");
    putOnServer("d", "now a file");
    writeFile(local, "d/a.txt", "a, edited here", 2'000'000'000);
  } else {
    fs::remove_all(local / "d");
    writeFile(local, "d", "now a file");
    putOnServer("d/a.txt", "a, edited here");
  }

  auto clash = run(cfg);
  auto report = clash.report();
  EXPECT_TRUE(report.failures.empty()) << report.failures.front().message;
  ASSERT_EQ(report.conflicts.size(), 1u);
  EXPECT_EQ(report.conflicts[0].relPath, "d");
  const std::string copy = report.conflicts[0].conflictRelPath;
  EXPECT_TRUE(copy.starts_with("d (conflict from ")) << copy;
  const Tree both{{"d/a.txt", "a, edited here"}, {copy, "now a file"}, {"other.txt", "o"}};
  EXPECT_EQ(treeOf(local), both);
  EXPECT_EQ(remote(), both);
  EXPECT_TRUE(opsOf(run(cfg)).empty());
}

}  // namespace tw::e2e
