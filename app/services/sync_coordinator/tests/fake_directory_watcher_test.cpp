// The fake watch the schedule tests stand on behaves as the platform's does
// where they rely on it.
#include <gtest/gtest.h>

#include "app/state/tests/support/fake_directory_watcher.h"
#include "core/errors.h"

namespace tw::app {
namespace {

// Drives one fake watcher through its whole contract: a missing folder is refused at once, an
// emitted change reaches the live watches of that exact path, and an unreachable folder ends its
// watches. The counters carry over from step to step, so the order of the emits matters.
TEST(FakeDirectoryWatcher, ReportsToLiveWatchesAndEndsThemWhenUnreachable) {
  testing::FakeDirectoryWatcher watcher;
  watcher.setMissing(QStringLiteral("/gone"));
  EXPECT_THROW(watcher.watch(
                   QStringLiteral("/gone"), [](const FolderChanges&) {}, [] {}),
               FileSystemError);

  int changes = 0;
  int unreachable = 0;
  int otherChanges = 0;
  FolderChanges last;
  auto watch = watcher.watch(
      QStringLiteral("/a"),
      [&](const FolderChanges& c) {
        ++changes;
        last = c;
      },
      [&] { ++unreachable; });
  auto other = watcher.watch(
      QStringLiteral("/a"), [&](const FolderChanges&) { ++otherChanges; }, [] {});
  EXPECT_EQ(watcher.watchCount(QStringLiteral("/a")), 2);
  // Refused calls count too: one throw for /gone plus two watches of /a makes 3.
  EXPECT_EQ(watcher.watchCalls(), 3);

  watcher.emitChange(QStringLiteral("/a"));
  watcher.emitChange(QStringLiteral("/b"));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(last, (FolderChanges{{FolderChange::Kind::written, "file.txt"}}));
  const FolderChanges named{{FolderChange::Kind::renamed, "b.txt", "a.txt"}};
  watcher.emitChange(QStringLiteral("/a"), named);
  EXPECT_EQ(last, named);
  // Both counters stand at 2 here; setting them to 1 lets the next emit show 2 for the live watch
  // and 1 for the ended one.
  changes = 1;
  otherChanges = 1;
  other.reset();
  watcher.emitChange(QStringLiteral("/a"));
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(otherChanges, 1);

  watcher.emitUnreachable(QStringLiteral("/a"));
  // The first call ended the watch, so this one and the change after it find nobody to tell.
  watcher.emitUnreachable(QStringLiteral("/a"));
  watcher.emitChange(QStringLiteral("/a"));
  EXPECT_EQ(unreachable, 1);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(watcher.watchCount(QStringLiteral("/a")), 0);
}

}  // namespace
}  // namespace tw::app
