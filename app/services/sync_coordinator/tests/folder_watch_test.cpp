// The platform folder watch on real folders of a temporary directory. Waits
// are for the watch's own events, never for a fixed time.
#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/services/sync_coordinator/folder_watch.h"
#include "core/errors.h"

namespace tw::app {
namespace {

namespace fs = std::filesystem;

// Makes real changes in a temporary folder and checks which of them the platform watch reports,
// under what kind and name, and when a watch ends. WatchedFolder sets up the folder and gathers
// the reports; the tests change the disk and then run the event loop until a report arrives. To
// show that something is not reported, a test waits for a second watch on the same watcher first,
// since an absence proves nothing until the events have been read. This limit is only reached when
// an expected report never comes.
constexpr int kEventWaitMs = 5000;

// The stream closes on return, so the text has reached the file before the caller goes on to wait
// or flush. The default mode replaces the content; passing app keeps it and adds at the end.
void writeFile(const fs::path& path, const std::string& text, std::ios::openmode mode = std::ios::trunc) {
  std::ofstream out(path, std::ios::binary | std::ios::out | mode);
  out << text;
}

// A folder with one file and one subfolder holding a file, and a watch on it
// that counts what it reports.
struct WatchedFolder {
  // Members are destroyed in reverse order, so the watch ends before its watcher, and both are
  // gone before the temporary folder is deleted.
  QTemporaryDir temp;
  fs::path root;
  std::unique_ptr<DirectoryWatcher> watcher = makePlatformDirectoryWatcher();
  std::unique_ptr<DirectoryWatch> watch;
  int changes = 0;
  int unreachable = 0;
  FolderChanges seen;

  // The files exist before the watch starts, so the setup itself is not counted. The callbacks
  // hold this, so the fixture must stay where it was built.
  WatchedFolder() {
    root = fs::path(temp.path().toStdString()) / "watched";
    fs::create_directories(root / "sub");
    writeFile(root / "existing.txt", "first line\n");
    writeFile(root / "sub" / "inner.txt", "inner\n");
    watch = watcher->watch(
        QString::fromStdString(root.string()),
        [this](const FolderChanges& c) {
          ++changes;
          seen.insert(seen.end(), c.begin(), c.end());
        },
        [this] { ++unreachable; });
  }

  bool waitForChange() {
    return QTest::qWaitFor([this] { return changes > 0; }, kEventWaitMs);
  }

  // Searches everything reported so far, so it does not matter how the changes were split over
  // callbacks or what else was reported beside the wanted one.
  bool waitFor(const FolderChange& change) {
    return QTest::qWaitFor([&] { return std::find(seen.begin(), seen.end(), change) != seen.end(); }, kEventWaitMs);
  }
};

TEST(FolderWatch, EveryKindOfChangeOfTheFolderItselfIsReportedWithItsName) {
  using Kind = FolderChange::Kind;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    // The fields are kind, name, former name and whether it is a folder: a rename gives
    // renamed.txt with existing.txt as the former name, a new subfolder gives another, an empty
    // former name and true.
    FolderChange reported;
  };
  const Case cases[] = {
      {"append in place to an existing file",
       [](const fs::path& root) { writeFile(root / "existing.txt", "second line\n", std::ios::app); },
       {Kind::written, "existing.txt"}},
      {"rewrite an existing file in place",
       [](const fs::path& root) {
         // Opening for both in and out does not truncate, so five bytes are overwritten in place
         // and "first line" becomes "FIRST line" at the same length.
         std::fstream file(root / "existing.txt", std::ios::binary | std::ios::in | std::ios::out);
         file.seekp(0);
         file << "FIRST";
       },
       {Kind::written, "existing.txt"}},
      {"new file", [](const fs::path& root) { writeFile(root / "new.txt", "new\n"); }, {Kind::added, "new.txt"}},
      {"deletion", [](const fs::path& root) { fs::remove(root / "existing.txt"); }, {Kind::removed, "existing.txt"}},
      {"rename",
       [](const fs::path& root) { fs::rename(root / "existing.txt", root / "renamed.txt"); },
       {Kind::renamed, "renamed.txt", "existing.txt"}},
      {"move into a subfolder",
       [](const fs::path& root) { fs::rename(root / "existing.txt", root / "sub" / "x"); },
       {Kind::removed, "existing.txt"}},
      {"move in from a subfolder",
       [](const fs::path& root) { fs::rename(root / "sub" / "inner.txt", root / "in.txt"); },
       {Kind::added, "in.txt"}},
      {"new subfolder",
       [](const fs::path& root) { fs::create_directory(root / "another"); },
       {Kind::added, "another", {}, true}},
      {"attribute change",
       [](const fs::path& root) {
         // The content stays as it was, yet a change of permissions alone is expected as written.
         fs::permissions(root / "existing.txt", fs::perms::owner_read, fs::perm_options::replace);
       },
       {Kind::written, "existing.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WatchedFolder folder;
    c.change(folder.root);
    EXPECT_TRUE(folder.waitFor(c.reported));
    EXPECT_EQ(folder.unreachable, 0);
  }
}

// A caller that has just changed the folder gets those changes delivered
// within flush(), before the loop has run again.
TEST(FolderWatch, FlushDeliversWhatTheKernelHasAlreadyQueued) {
  WatchedFolder folder;
  writeFile(folder.root / "own.txt", "x");
  // Nothing has run the event loop since the write, so a count above zero after the flush can only
  // come from the flush.
  EXPECT_EQ(folder.changes, 0);
  folder.watch->flush();
  EXPECT_GT(folder.changes, 0);
  EXPECT_NE(std::find(folder.seen.begin(), folder.seen.end(), FolderChange{FolderChange::Kind::added, "own.txt"}),
            folder.seen.end());
}

TEST(FolderWatch, ChangesInsideASubfolderAreNotReported) {
  const std::function<void(const fs::path&)> changes[] = {
      [](const fs::path& sub) { writeFile(sub / "inner.txt", "more\n", std::ios::app); },
      [](const fs::path& sub) { writeFile(sub / "created.txt", "x"); },
      [](const fs::path& sub) { fs::remove(sub / "inner.txt"); },
      [](const fs::path& sub) { fs::rename(sub / "inner.txt", sub / "renamed.txt"); },
      [](const fs::path& sub) { fs::create_directories(sub / "deeper" / "deepest"); },
  };
  for (const auto& change : changes) {
    WatchedFolder folder;
    // A watch of the subfolder on the same watcher reads its events from the
    // same kernel queue in order, so once it has reported, anything the same
    // change caused for the parent has been delivered too.
    int subChanges = 0;
    // Declared after the counter it refers to, so the watch ends before the counter goes away.
    auto subWatch = folder.watcher->watch(
        QString::fromStdString((folder.root / "sub").string()), [&](const FolderChanges&) { ++subChanges; }, [] {});
    change(folder.root / "sub");
    ASSERT_TRUE(QTest::qWaitFor([&] { return subChanges > 0; }, kEventWaitMs));
    EXPECT_EQ(folder.changes, 0);
  }
}

// A folder moved away still exists under another name, but the watch belongs to the path and must
// end just as it does for a deletion.
TEST(FolderWatch, DeletingOrMovingTheWatchedFolderMakesItUnreachableOnce) {
  const std::function<void(const fs::path&)> removals[] = {
      [](const fs::path& root) { fs::remove_all(root); },
      [](const fs::path& root) { fs::rename(root, root.parent_path() / "moved-away"); },
  };
  for (const auto& remove : removals) {
    WatchedFolder folder;
    remove(folder.root);
    ASSERT_TRUE(QTest::qWaitFor([&] { return folder.unreachable > 0; }, kEventWaitMs));
    // Recreated at the same place: the ended watch does not follow it.
    const int changesBefore = folder.changes;
    fs::create_directories(folder.root);
    int sentinel = 0;
    // A new watch on the recreated folder proves that the path can be watched again and that the
    // write below was noticed, which gives the unchanged counts of the old watch their meaning.
    auto sentinelWatch = folder.watcher->watch(
        QString::fromStdString(folder.root.string()), [&](const FolderChanges&) { ++sentinel; }, [] {});
    writeFile(folder.root / "after.txt", "x");
    ASSERT_TRUE(QTest::qWaitFor([&] { return sentinel > 0; }, kEventWaitMs));
    EXPECT_EQ(folder.unreachable, 1);
    EXPECT_EQ(folder.changes, changesBefore);
  }
}

TEST(FolderWatch, AMissingFolderOrAFileCannotBeWatched) {
  QTemporaryDir temp;
  const fs::path root(temp.path().toStdString());
  writeFile(root / "plain.txt", "x");
  auto watcher = makePlatformDirectoryWatcher();
  try {
    watcher->watch(
        QString::fromStdString((root / "missing").string()), [](const FolderChanges&) {}, [] {});
    // Reached only if watch() returned instead of throwing; FAIL also leaves the test.
    FAIL() << "a missing folder was watched";
  } catch (const FileSystemError& error) {
    EXPECT_TRUE(error.isNotFound());
    EXPECT_EQ(error.message(), "Folder unreachable");
    EXPECT_EQ(error.path(), (root / "missing").string());
    // message() is the short text alone, while what() must also carry the error's type name, so
    // the two are checked separately.
    EXPECT_NE(std::string(error.what()).find("PathNotFoundException"), std::string::npos);
  }
  EXPECT_THROW(watcher->watch(
                   QString::fromStdString((root / "plain.txt").string()), [](const FolderChanges&) {}, [] {}),
               FileSystemError);
}

TEST(FolderWatch, TwoWatchesOfOneFolderEndIndependently) {
  WatchedFolder folder;
  int second = 0;
  auto secondWatch = folder.watcher->watch(
      QString::fromStdString(folder.root.string()), [&](const FolderChanges&) { ++second; }, [] {});
  // Ended before the write, so a count that stays at 0 shows that the first watch is silent while
  // the second, on the same path, goes on.
  folder.watch.reset();
  writeFile(folder.root / "new.txt", "x");
  ASSERT_TRUE(QTest::qWaitFor([&] { return second > 0; }, kEventWaitMs));
  EXPECT_EQ(folder.changes, 0);
}

TEST(FolderWatch, AWatchMayEndItselfAndOutliveItsWatcher) {
  WatchedFolder folder;
  int selfEnding = 0;
  // Declared empty and assigned afterwards, so that the callback can reach the handle of its own
  // watch.
  std::unique_ptr<DirectoryWatch> watch;
  watch = folder.watcher->watch(
      QString::fromStdString(folder.root.string()),
      [&](const FolderChanges&) {
        ++selfEnding;
        // Destroys the watch while its own callback is running, so the watcher must not rely on
        // that watch once the callback returns.
        watch.reset();
      },
      [] {});
  writeFile(folder.root / "one.txt", "x");
  ASSERT_TRUE(folder.waitForChange());
  EXPECT_EQ(selfEnding, 1);
  EXPECT_EQ(watch, nullptr);

  // The watcher goes first; its watch still reports and then ends cleanly.
  folder.watcher.reset();
  // waitForChange() returns as soon as the count is above zero, and one.txt has already raised it;
  // without the reset the wait would pass before two.txt was reported.
  folder.changes = 0;
  writeFile(folder.root / "two.txt", "x");
  ASSERT_TRUE(folder.waitForChange());
  folder.watch.reset();
}

}  // namespace
}  // namespace tw::app
