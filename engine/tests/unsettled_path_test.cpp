// A path the listing reports unsettled (another device's write of it is
// half done, or was cut there: its version is unknown) is left alone by
// every kind of run: no deletion, download, upload or index write for it,
// nor for a file standing where its folder goes, until a listing shows it
// settled. End to end: a real folder, a real index file and a
// folder-backed remote.

#include <gtest/gtest.h>

#include <functional>

#include "engine/src/engine/sync_engine.h"
#include "engine/src/index/sqlite_index_store.h"
#include "engine/src/util/hash.h"
#include "engine/tests/support/engine_run.h"
#include "engine/tests/support/folder_provider.h"

namespace tw::engine {
namespace {

using testing::FolderProvider;
using testing::TempDir;
using testing::Tree;
using testing::treeOf;
using testing::writeFile;
namespace fs = std::filesystem;

struct UnsettledCase {
  const char* name;
  SyncDirection direction;
  Tree synced;  // in step on both sides and recorded
  // The other device's half-done write (its plain entry hidden where
  // `hidden`), and this device's changes meanwhile.
  std::string unsettled;
  bool hidden;
  std::function<void(const fs::path& local, const fs::path& remote)> meanwhile;
  std::vector<std::string> ops;  // "kind:path" the plan holds
};

TEST(UnsettledPaths, AreLeftAloneInEveryKindOfRun) {
  const Tree two{{"a.txt", "in step"}, {"b.txt", "in step too"}};
  const Tree inFolder{{"d/x.txt", "in step"}, {"b.txt", "in step too"}};
  const auto nothing = [](const fs::path&, const fs::path&) {};
  const UnsettledCase cases[] = {
      {"PushOfAnEdit", SyncDirection::push, two, "a.txt", true,
       [](const fs::path& local, const fs::path&) {
         writeFile(local, "a.txt", "edited here");
         writeFile(local, "b.txt", "edited too, and sent");
       },
       {"upload:b.txt"}},
      {"PullOfAHiddenFile", SyncDirection::pull, two, "a.txt", true, nothing, {}},
      {"TwoWayHiddenFile", SyncDirection::twoWay, two, "a.txt", true, nothing, {}},
      {"TwoWayHiddenFileEditedHere", SyncDirection::twoWay, two, "a.txt", true,
       [](const fs::path& local, const fs::path&) { writeFile(local, "a.txt", "edited here"); }, {}},
      // The new version placed, the old one not yet removed from aside.
      {"TwoWayPlacedVersion", SyncDirection::twoWay, two, "a.txt", false,
       [](const fs::path&, const fs::path& remote) { writeFile(remote, "a.txt", "placed by the other"); }, {}},
      {"TwoWayDeletedHere", SyncDirection::twoWay, two, "a.txt", true,
       [](const fs::path& local, const fs::path&) { fs::remove(local / "a.txt"); }, {}},
      // A file here where the unsettled path's folder stands there.
      {"TwoWayFolderGivenWayHere", SyncDirection::twoWay, inFolder, "d/x.txt", true,
       [](const fs::path& local, const fs::path&) {
         fs::remove_all(local / "d");
         writeFile(local, "d", "a file now");
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path local = dir.path() / "local", remote = dir.path() / "remote";
    fs::create_directories(local);
    fs::create_directories(remote);
    SqliteIndexStore store(pathToUtf8(dir.path() / "sync_index.db"));
    FolderProvider provider(remote);
    const PairingConfig config{"p", pathToUtf8(local), c.direction, {}, "laptop"};
    for (const auto& [path, content] : c.synced) writeFile(local, path, content);
    testing::runChecked(store, PairingConfig{"p", pathToUtf8(local), SyncDirection::push, {}, "laptop"}, provider, 2);
    std::map<std::string, IndexEntry> rows;
    store.visitAll("p", [&](IndexEntry&& e) { rows[e.relPath] = e; });
    ASSERT_EQ(rows.size(), c.synced.size());

    if (c.hidden) fs::rename(remote / c.unsettled, dir.path() / "aside");
    RemoteEntry unsettled;
    unsettled.relPath = c.unsettled;
    unsettled.unsettled = true;
    provider.extraListing = {unsettled};
    c.meanwhile(local, remote);
    const Tree localBefore = treeOf(local), remoteBefore = treeOf(remote);

    const auto log = testing::runChecked(store, config, provider, 2);
    std::vector<std::string> ops;
    std::vector<SyncOp> planned;
    for (const auto& event : log.events())
      if (const auto* ready = std::get_if<PlanReady>(&event)) planned = ready->plan.ops;
    for (const auto& op : planned)
      ops.push_back(std::string(kOpKindNames.name(op.kind)) + ":" + op.relPath);
    EXPECT_EQ(ops, c.ops);
    EXPECT_TRUE(log.report().conflicts.empty());
    std::map<std::string, IndexEntry> after;
    store.visitAll("p", [&](IndexEntry&& e) { after[e.relPath] = e; });
    EXPECT_EQ(after.at(c.unsettled), rows.at(c.unsettled)) << "its row was written";
    if (c.ops.empty()) {
      EXPECT_EQ(treeOf(local), localBefore);
      EXPECT_EQ(treeOf(remote), remoteBefore);
    }
  }
}

// A listing can miss a file that another device renames over while its
// folder is read. What the plan would then delete locally is asked about
// once more; a path the server shows after all is left alone, as an
// unsettled one, and the next listing that shows it brings its version.
// So is a file deleted here whose row the plan would drop as gone there
// too: the next listing carries the deletion over (or brings the other
// device's edit), where a dropped row would bring the file back as new.
// A path that is gone indeed still goes.
enum class There { changed, unchanged, gone };

struct MissedCase {
  const char* name;
  SyncDirection direction;
  There there;       // a.txt, which the listing misses, on the server
  bool deletedHere;  // a.txt deleted here before the run
  std::vector<std::string> ops;
  std::vector<std::string> nextOps;  // of the run after, whose listing misses nothing
};

TEST(MissedByTheListing, IsNoDeletion) {
  const MissedCase cases[] = {
      {"TwoWay", SyncDirection::twoWay, There::changed, false, {"deleteLocal:b.txt"}, {"download:a.txt"}},
      {"Pull", SyncDirection::pull, There::changed, false, {"deleteLocal:b.txt"}, {"download:a.txt"}},
      {"TwoWayGoneIndeed", SyncDirection::twoWay, There::gone, false, {"deleteLocal:a.txt", "deleteLocal:b.txt"}, {}},
      {"TwoWayDeletedHere", SyncDirection::twoWay, There::unchanged, true, {"deleteLocal:b.txt"},
       {"deleteRemote:a.txt"}},
      {"TwoWayDeletedHereEditedThere", SyncDirection::twoWay, There::changed, true, {"deleteLocal:b.txt"},
       {"download:a.txt"}},
      {"TwoWayDeletedOnBoth", SyncDirection::twoWay, There::gone, true, {"deleteLocal:b.txt"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path local = dir.path() / "local", remote = dir.path() / "remote";
    fs::create_directories(local);
    fs::create_directories(remote);
    SqliteIndexStore store(pathToUtf8(dir.path() / "sync_index.db"));
    FolderProvider provider(remote);
    const Tree synced{{"a.txt", "in step"}, {"b.txt", "in step too"}, {"c.txt", "stays"}};
    for (const auto& [path, content] : synced) writeFile(local, path, content);
    testing::runChecked(store, PairingConfig{"p", pathToUtf8(local), SyncDirection::push, {}, "laptop"}, provider, 2);
    std::map<std::string, IndexEntry> rows;
    store.visitAll("p", [&](IndexEntry&& e) { rows[e.relPath] = e; });

    // Another device put a new version of a.txt in place while this
    // device's listing read the folder (or left it, or deleted it), and
    // deleted b.txt.
    if (c.there == There::changed)
      writeFile(remote, "a.txt", "the other device's version");
    else if (c.there == There::gone)
      fs::remove(remote / "a.txt");
    fs::remove(remote / "b.txt");
    if (c.deletedHere) fs::remove(local / "a.txt");
    provider.listingMisses = {"a.txt"};
    const PairingConfig config{"p", pathToUtf8(local), c.direction, {}, "laptop"};
    EXPECT_EQ(testing::plannedOps(testing::runChecked(store, config, provider, 2)), c.ops);
    EXPECT_EQ(fs::exists(local / "a.txt"), c.there != There::gone && !c.deletedHere);
    EXPECT_FALSE(fs::exists(local / "b.txt"));
    std::map<std::string, IndexEntry> after;
    store.visitAll("p", [&](IndexEntry&& e) { after[e.relPath] = e; });
    if (c.there != There::gone) {
      ASSERT_TRUE(after.contains("a.txt")) << "its row was dropped";
      EXPECT_EQ(after.at("a.txt"), rows.at("a.txt")) << "its row was written";
    } else {
      EXPECT_FALSE(after.contains("a.txt"));
    }

    provider.listingMisses.clear();
    EXPECT_EQ(testing::plannedOps(testing::runChecked(store, config, provider, 2)), c.nextOps);
    EXPECT_EQ(treeOf(local), treeOf(remote));
  }
}

}  // namespace
}  // namespace tw::engine
