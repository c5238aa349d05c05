#pragma once
// Watches of one folder for the folder-change schedule, behind an interface
// so that schedules run on fake watches in tests.
//
// A watch covers the folder itself and not its subfolders: an entry created,
// deleted, renamed in or out, written (also in place, into an existing file)
// or with changed attributes. All calls and all callbacks happen on the
// thread of the event loop that made the watcher; a callback may destroy its
// own watch or any other, and none is called after its watch was destroyed.

#include <QString>
#include <functional>
#include <memory>

namespace tw::app {

// One folder being watched. Destroying it ends the watch.
class DirectoryWatch {
 public:
  virtual ~DirectoryWatch() = default;
};

class DirectoryWatcher {
 public:
  virtual ~DirectoryWatcher() = default;

  // Starts watching `folder` (an absolute path). `onChange` is called after
  // one or more changes (a burst read at once may give one call);
  // `onUnreachable` once when the folder is deleted, moved away or unmounted
  // while watched, after which the watch reports nothing more. Throws
  // FileSystemError with the operation "Folder unreachable" and the path when
  // the folder does not exist or cannot be watched.
  virtual std::unique_ptr<DirectoryWatch> watch(const QString& folder, std::function<void()> onChange,
                                                std::function<void()> onUnreachable) = 0;
};

// The platform's watcher: inotify on Linux, ReadDirectoryChangesW on
// Windows. It waits on the platform's events and never polls.
std::unique_ptr<DirectoryWatcher> makePlatformDirectoryWatcher();

}  // namespace tw::app
