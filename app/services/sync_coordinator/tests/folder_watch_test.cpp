// The platform folder watch on real folders of a temporary directory. Waits
// are for the watch's own events, never for a fixed time.
#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/services/sync_coordinator/folder_watch.h"
#include "core/errors.h"

namespace tw::app {
namespace {

namespace fs = std::filesystem;

constexpr int kEventWaitMs = 5000;

void writeFile(const fs::path& path, const std::string& text, std::ios::openmode mode = std::ios::trunc) {
  std::ofstream out(path, std::ios::binary | std::ios::out | mode);
  out << text;
}

// A folder with one file and one subfolder holding a file, and a watch on it
// that counts what it reports.
struct WatchedFolder {
  QTemporaryDir temp;
  fs::path root;
  std::unique_ptr<DirectoryWatcher> watcher = makePlatformDirectoryWatcher();
  std::unique_ptr<DirectoryWatch> watch;
  int changes = 0;
  int unreachable = 0;

  WatchedFolder() {
    root = fs::path(temp.path().toStdString()) / "watched";
    fs::create_directories(root / "sub");
    writeFile(root / "existing.txt", "first line\n");
    writeFile(root / "sub" / "inner.txt", "inner\n");
    watch = watcher->watch(
        QString::fromStdString(root.string()), [this] { ++changes; }, [this] { ++unreachable; });
  }

  bool waitForChange() {
    return QTest::qWaitFor([this] { return changes > 0; }, kEventWaitMs);
  }
};

TEST(FolderWatch, EveryKindOfChangeOfTheFolderItselfIsReported) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
  };
  const Case cases[] = {
      {"append in place to an existing file",
       [](const fs::path& root) { writeFile(root / "existing.txt", "second line\n", std::ios::app); }},
      {"rewrite an existing file in place",
       [](const fs::path& root) {
         std::fstream file(root / "existing.txt", std::ios::binary | std::ios::in | std::ios::out);
         file.seekp(0);
         file << "FIRST";
       }},
      {"new file", [](const fs::path& root) { writeFile(root / "new.txt", "new\n"); }},
      {"deletion", [](const fs::path& root) { fs::remove(root / "existing.txt"); }},
      {"rename", [](const fs::path& root) { fs::rename(root / "existing.txt", root / "renamed.txt"); }},
      {"move into a subfolder", [](const fs::path& root) { fs::rename(root / "existing.txt", root / "sub" / "x"); }},
      {"move in from a subfolder",
       [](const fs::path& root) { fs::rename(root / "sub" / "inner.txt", root / "in.txt"); }},
      {"new subfolder", [](const fs::path& root) { fs::create_directory(root / "another"); }},
      {"attribute change",
       [](const fs::path& root) {
         fs::permissions(root / "existing.txt", fs::perms::owner_read, fs::perm_options::replace);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WatchedFolder folder;
    c.change(folder.root);
    EXPECT_TRUE(folder.waitForChange());
    EXPECT_EQ(folder.unreachable, 0);
  }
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
    auto subWatch = folder.watcher->watch(
        QString::fromStdString((folder.root / "sub").string()), [&] { ++subChanges; }, [] {});
    change(folder.root / "sub");
    ASSERT_TRUE(QTest::qWaitFor([&] { return subChanges > 0; }, kEventWaitMs));
    EXPECT_EQ(folder.changes, 0);
  }
}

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
    auto sentinelWatch = folder.watcher->watch(
        QString::fromStdString(folder.root.string()), [&] { ++sentinel; }, [] {});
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
        QString::fromStdString((root / "missing").string()), [] {}, [] {});
    FAIL() << "a missing folder was watched";
  } catch (const FileSystemError& error) {
    EXPECT_TRUE(error.isNotFound());
    EXPECT_EQ(error.message(), "Folder unreachable");
    EXPECT_EQ(error.path(), (root / "missing").string());
    EXPECT_NE(std::string(error.what()).find("PathNotFoundException"), std::string::npos);
  }
  EXPECT_THROW(watcher->watch(
                   QString::fromStdString((root / "plain.txt").string()), [] {}, [] {}),
               FileSystemError);
}

TEST(FolderWatch, TwoWatchesOfOneFolderEndIndependently) {
  WatchedFolder folder;
  int second = 0;
  auto secondWatch = folder.watcher->watch(
      QString::fromStdString(folder.root.string()), [&] { ++second; }, [] {});
  folder.watch.reset();
  writeFile(folder.root / "new.txt", "x");
  ASSERT_TRUE(QTest::qWaitFor([&] { return second > 0; }, kEventWaitMs));
  EXPECT_EQ(folder.changes, 0);
}

TEST(FolderWatch, AWatchMayEndItselfAndOutliveItsWatcher) {
  WatchedFolder folder;
  int selfEnding = 0;
  std::unique_ptr<DirectoryWatch> watch;
  watch = folder.watcher->watch(
      QString::fromStdString(folder.root.string()),
      [&] {
        ++selfEnding;
        watch.reset();
      },
      [] {});
  writeFile(folder.root / "one.txt", "x");
  ASSERT_TRUE(folder.waitForChange());
  EXPECT_EQ(selfEnding, 1);
  EXPECT_EQ(watch, nullptr);

  // The watcher goes first; its watch still reports and then ends cleanly.
  folder.watcher.reset();
  folder.changes = 0;
  writeFile(folder.root / "two.txt", "x");
  ASSERT_TRUE(folder.waitForChange());
  folder.watch.reset();
}

}  // namespace
}  // namespace tw::app
