// Runs against local trees that hold symbolic links or where a folder and a
// file of the same name trade places: a temporary local folder, a real index
// database and a folder-backed remote.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "core/errors.h"
#include "engine/src/engine/sync_engine.h"
#include "engine/src/index/sqlite_index_store.h"
#include "engine/src/util/hash.h"
#include "engine/tests/support/engine_run.h"
#include "engine/tests/support/event_log.h"
#include "engine/tests/support/folder_provider.h"

namespace tw::engine {
namespace {

using testing::EventLog;
using testing::FolderProvider;
using testing::readFile;
using testing::TempDir;
using testing::treeOf;
using testing::writeFile;
namespace fs = std::filesystem;
using testing::NoWait;
using testing::Tree;

// One pairing in a fresh folder: local/, remote/ and, beside them, outside/,
// which no run may touch.
struct Pairing {
  Pairing()
      : local(dir.path() / "local"),
        remote(dir.path() / "remote"),
        outside(dir.path() / "outside"),
        store(pathToUtf8(dir.path() / "sync_index.db")),
        provider(remote) {
    fs::create_directories(local);
    fs::create_directories(outside);
  }

  EventLog run(SyncDirection direction, int concurrency = 1, const RunOptions& options = {}) {
    return testing::runChecked(store, PairingConfig{"p", pathToUtf8(local), direction, {}, "laptop"}, provider,
                               concurrency, options, &sleeper);
  }

  // Puts a link to `target` where the folder `rel` of the local side stands.
  void swapForLink(const std::string& rel, const fs::path& target) const {
    fs::remove_all(local / rel);
    fs::create_directory_symlink(target, local / rel);
  }

  TempDir dir;
  fs::path local, remote, outside;
  SqliteIndexStore store;
  FolderProvider provider;
  NoWait sleeper;
};

std::string failureText(const SyncReport& report) {
  std::string all;
  for (const auto& f : report.failures) all += f.relPath + ": " + f.message + "\n";
  return all;
}

TEST(LinkedEntries, AreExcludedFoldersInEveryDirection) {
  for (auto direction : {SyncDirection::pull, SyncDirection::twoWay, SyncDirection::push}) {
    SCOPED_TRACE(kSyncDirectionNames.name(direction));
    Pairing p;
    writeFile(p.outside, "keep.txt", "theirs, outside the pairing");
    writeFile(p.outside, "file.txt", "a file outside");
    writeFile(p.local, "plain.txt", "plain");
    fs::create_directory_symlink(p.outside, p.local / "linked");
    fs::create_directories(p.local / "sub");
    fs::create_symlink(p.outside / "file.txt", p.local / "sub/linked-file");
    fs::create_symlink(p.outside / "file.txt", p.local / "file-link");
    // One remote file in plain sight, so that a pull has a source: a pull
    // from nothing but hidden entries would be held for deleting every
    // local file.
    const Tree remote = {{"linked/keep.txt", "remote copy"},
                         {"linked/new.txt", "remote only"},
                         {"sub/linked-file", "remote file at the link's name"},
                         {"file-link/below.txt", "remote below the link's name"},
                         {"remote.txt", "in plain sight"}};
    for (const auto& [rel, content] : remote) writeFile(p.remote, rel, content);

    for (int round = 0; round < 2; ++round) {
      // The first one-way run's one deletion waits for approval; it is given.
      auto report = p.run(direction, 1, RunOptions{.approvedDeleteCount = 1}).report();
      EXPECT_EQ(report.status, SyncStatus::ok) << failureText(report);
    }
    EXPECT_EQ(treeOf(p.outside), (Tree{{"keep.txt", "theirs, outside the pairing"}, {"file.txt", "a file outside"}}));
    Tree expectedRemote = remote;
    if (direction != SyncDirection::pull) expectedRemote["plain.txt"] = "plain";
    if (direction == SyncDirection::push) expectedRemote.erase("remote.txt");
    EXPECT_EQ(treeOf(p.remote), expectedRemote);
    EXPECT_TRUE(fs::is_symlink(p.local / "linked"));
    EXPECT_TRUE(fs::is_symlink(p.local / "sub/linked-file"));
    EXPECT_TRUE(fs::is_symlink(p.local / "file-link"));
    EXPECT_FALSE(p.store.loadAll("p").contains("linked/keep.txt"));
  }
}

// The listing goes into the run's rows while the walk still runs; the links
// the walk finds then take out the listed paths at and below them, and the
// index rows of those paths stay as they were, in every direction.
TEST(LinkedEntries, ALinkFoundByTheWalkTakesOutWhatTheListingGave) {
  for (auto direction : {SyncDirection::pull, SyncDirection::twoWay, SyncDirection::push}) {
    SCOPED_TRACE(kSyncDirectionNames.name(direction));
    Pairing p;
    writeFile(p.local, "d/kept.txt", "kept");
    writeFile(p.local, "d/sub/deep.txt", "deep");
    writeFile(p.local, "d/gone.txt", "gone");
    writeFile(p.local, "plain.txt", "plain");
    p.run(SyncDirection::twoWay);
    fs::remove(p.remote / "d/gone.txt");
    const auto indexBefore = p.store.loadAll("p");
    ASSERT_EQ(indexBefore.size(), 4u);
    // The folder becomes a link; the remote has a new file below it, and
    // its name is taken by a remote file beside another link.
    p.swapForLink("d", p.outside);
    writeFile(p.remote, "d/new.txt", "remote new");
    fs::create_symlink(p.outside / "missing", p.local / "file-link");
    writeFile(p.remote, "file-link", "remote at the link's name");
    writeFile(p.local, "plain.txt", "plain, edited", 2'000'000'000);
    const Tree remoteBefore = treeOf(p.remote);

    auto log = p.run(direction);
    auto report = log.report();
    EXPECT_EQ(report.status, SyncStatus::ok) << failureText(report);
    EXPECT_EQ(log.names().front(), "ScanStarted");
    EXPECT_TRUE(treeOf(p.outside).empty());
    Tree remoteAfter = remoteBefore;
    if (direction != SyncDirection::pull) remoteAfter["plain.txt"] = "plain, edited";
    EXPECT_EQ(treeOf(p.remote), remoteAfter);
    EXPECT_EQ(report.filesDeleted, 0);
    // Only plain.txt moves: up, or back down over the edit on a pull.
    EXPECT_EQ(report.filesTransferred, 1);
    EXPECT_EQ(readFile(p.local, "plain.txt"), direction == SyncDirection::pull ? "plain" : "plain, edited");
    auto indexAfter = p.store.loadAll("p");
    for (const char* rel : {"d/kept.txt", "d/sub/deep.txt", "d/gone.txt"}) {
      ASSERT_TRUE(indexAfter.contains(rel)) << rel;
      EXPECT_EQ(indexAfter[rel], indexBefore.at(rel)) << rel;
    }
    EXPECT_FALSE(indexAfter.contains("d/new.txt"));
    EXPECT_FALSE(indexAfter.contains("file-link"));
  }
}

// A folder of the local side becomes a link to a folder outside the pairing
// while the run is under way, before the operation that reaches into it.
TEST(LinkedEntries, ALinkSwappedInDuringTheRunIsNeverFollowed) {
  struct Case {
    const char* name;
    SyncDirection direction;
    std::function<void(Pairing&)> arrange;  // before the run; "a.txt" goes first and swaps "d"
    Tree outsideAfter;
    Tree remoteAfter;
  };
  const Case cases[] = {
      {"download into it",
       SyncDirection::pull,
       [](Pairing& p) {
         writeFile(p.local, "d/old-scan.txt", "x");
         writeFile(p.remote, "d/old-scan.txt", "x");
         writeFile(p.remote, "d/b.txt", "remote b");
       },
       {},
       {}},
      {"upload from it",
       SyncDirection::push,
       [](Pairing& p) {
         writeFile(p.local, "d/x.txt", "local x");
         writeFile(p.outside, "x.txt", "secret");
       },
       {{"x.txt", "secret"}},
       {}},
      {"delete in it",
       SyncDirection::pull,
       [](Pairing& p) {
         writeFile(p.local, "d/old.txt", "local old");
         writeFile(p.outside, "old.txt", "outside old");
       },
       {{"old.txt", "outside old"}},
       {}},
      {"conflict copy in it",
       SyncDirection::twoWay,
       [](Pairing& p) {
         writeFile(p.outside, "c.txt", "outside c");
         writeFile(p.local, "d/c.txt", "base", 1'000'000'000);
         p.run(SyncDirection::twoWay);
         writeFile(p.local, "d/c.txt", "mine", 1'100'000'000);
         writeFile(p.remote, "d/c.txt", "theirs!", 1'200'000'000);
       },
       {{"c.txt", "outside c"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pairing p;
    c.arrange(p);
    Tree remoteBefore = treeOf(p.remote);
    if (c.direction == SyncDirection::pull)
      writeFile(p.remote, "a.txt", "first");
    else
      writeFile(p.local, "a.txt", "first");
    p.provider.hook = [&](const std::string& op, const std::string& rel) {
      if ((op == "download" || op == "upload") && rel == "a.txt") p.swapForLink("d", p.outside);
    };
    // A first one-way run's deletions wait for approval; given here.
    auto report = p.run(c.direction, 1, RunOptions{.approvedDeleteCount = 1}).report();
    EXPECT_EQ(treeOf(p.outside), c.outsideAfter);
    Tree remoteAfter = treeOf(p.remote);
    remoteAfter.erase("a.txt");
    EXPECT_EQ(remoteAfter, remoteBefore);
    EXPECT_EQ(report.status, SyncStatus::partial);
    EXPECT_FALSE(report.failures.empty());
    for (const auto& f : report.failures) EXPECT_NE(f.message.find("symbolic link"), std::string::npos) << f.message;
  }
}

// Each side trades a file for a folder of the same name, or the reverse; in
// one run both sides hold the new shape and nothing is lost: what stands in
// the way is deleted before the transfer that needs its room.
TEST(FolderFileSwaps, ReachTheNewShapeInOneRun) {
  enum class Side { local, remote };
  struct Case {
    const char* name;
    Side side;
    SyncDirection direction;
    Tree before, after;
  };
  const Tree file = {{"x", "a file"}, {"other.txt", "o"}};
  const Tree folder = {{"x/y", "in a folder"}, {"x/a/b", "deeper"}, {"other.txt", "o"}};
  const Case cases[] = {
      {"local file to folder, two-way", Side::local, SyncDirection::twoWay, file, folder},
      {"local folder to file, two-way", Side::local, SyncDirection::twoWay, folder, file},
      {"remote file to folder, two-way", Side::remote, SyncDirection::twoWay, file, folder},
      {"remote folder to file, two-way", Side::remote, SyncDirection::twoWay, folder, file},
      {"local file to folder, push", Side::local, SyncDirection::push, file, folder},
      {"local folder to file, push", Side::local, SyncDirection::push, folder, file},
      {"remote file to folder, pull", Side::remote, SyncDirection::pull, file, folder},
      {"remote folder to file, pull", Side::remote, SyncDirection::pull, folder, file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pairing p;
    const fs::path& changed = c.side == Side::local ? p.local : p.remote;
    for (const auto& [rel, content] : c.before) writeFile(changed, rel, content);
    ASSERT_EQ(p.run(c.direction).report().status, SyncStatus::ok);
    ASSERT_EQ(treeOf(p.local), treeOf(p.remote));

    fs::remove_all(changed / "x");
    for (const auto& [rel, content] : c.after) writeFile(changed, rel, content);
    auto first = p.run(c.direction).report();
    EXPECT_EQ(first.status, SyncStatus::ok) << failureText(first);
    EXPECT_EQ(first.conflicts.size(), 0u);
    EXPECT_EQ(treeOf(p.local), c.after);
    EXPECT_EQ(treeOf(p.remote), c.after);
    auto second = p.run(c.direction).report();
    EXPECT_EQ(second.filesTransferred + second.filesDeleted, 0);
  }
}

// One side trades a folder for a file while the other edits a file in the
// folder: both are kept in one run, the folder with its edited file at the
// path and the file beside it under a conflict copy's name, and the pairing
// is settled. In push and pull the source's shape wins, in one run too.
TEST(FolderFileClashes, KeepBothAndSettleInOneRun) {
  enum class Side { local, remote };
  struct Case {
    const char* name;
    Side fileSide;  // the side that replaced the folder by a file
    SyncDirection direction;
    Tree after;     // both sides; "COPY" stands for the conflict copy's name
  };
  const Tree folder = {{"d/a.txt", "a"}, {"d/b.txt", "b"}, {"other.txt", "o"}};
  const Case cases[] = {
      {"remote file, local edit, two-way", Side::remote, SyncDirection::twoWay,
       {{"COPY", "now a file"}, {"d/a.txt", "a, edited"}, {"other.txt", "o"}}},
      {"local file, remote edit, two-way", Side::local, SyncDirection::twoWay,
       {{"COPY", "now a file"}, {"d/a.txt", "a, edited"}, {"other.txt", "o"}}},
      {"local file, remote edit, push", Side::local, SyncDirection::push, {{"d", "now a file"}, {"other.txt", "o"}}},
      {"remote file, local edit, push", Side::remote, SyncDirection::push,
       {{"d/a.txt", "a, edited"}, {"d/b.txt", "b"}, {"other.txt", "o"}}},
      {"remote file, local edit, pull", Side::remote, SyncDirection::pull, {{"d", "now a file"}, {"other.txt", "o"}}},
      {"local file, remote edit, pull", Side::local, SyncDirection::pull,
       {{"d/a.txt", "a, edited"}, {"d/b.txt", "b"}, {"other.txt", "o"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pairing p;
    const bool pull = c.direction == SyncDirection::pull;
    for (const auto& [rel, content] : folder) writeFile(pull ? p.remote : p.local, rel, content, 1'000'000'000);
    ASSERT_EQ(p.run(c.direction).report().status, SyncStatus::ok);
    ASSERT_EQ(treeOf(p.local), treeOf(p.remote));

    const fs::path& fileSide = c.fileSide == Side::local ? p.local : p.remote;
    const fs::path& editSide = c.fileSide == Side::local ? p.remote : p.local;
    fs::remove_all(fileSide / "d");
    writeFile(fileSide, "d", "now a file");
    writeFile(editSide, "d/a.txt", "a, edited", 1'100'000'000);

    auto first = p.run(c.direction, 2).report();
    EXPECT_EQ(first.status, SyncStatus::ok) << failureText(first);
    Tree after;
    std::string copy;
    for (const auto& [rel, content] : treeOf(p.local)) {
      if (rel.starts_with("d (conflict from laptop on ")) copy = rel;
      after[rel.starts_with("d (conflict from laptop on ") ? "COPY" : rel] = content;
    }
    EXPECT_EQ(after, c.after);
    EXPECT_EQ(treeOf(p.remote), treeOf(p.local));
    if (c.after.contains("COPY")) {
      ASSERT_EQ(first.conflicts.size(), 1u);
      EXPECT_EQ(first.conflicts[0].relPath, "d");
      EXPECT_EQ(first.conflicts[0].conflictRelPath, copy);
    } else {
      EXPECT_TRUE(first.conflicts.empty());
    }
    auto second = p.run(c.direction).report();
    EXPECT_EQ(second.status, SyncStatus::ok) << failureText(second);
    EXPECT_EQ(second.filesTransferred + second.filesDeleted, 0);
    EXPECT_EQ(treeOf(p.remote), treeOf(p.local));
  }
}

}  // namespace
}  // namespace tw::engine
