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
#include <vector>

namespace tw::app {

// One change of an entry of the watched folder, as the platform told it.
struct FolderChange {
  enum class Kind {
    added,    // created, or moved in from elsewhere
    written,  // its contents written or its attributes changed
    removed,  // deleted, or moved out
    renamed,  // renamed inside the folder, from `from` to `name`
    unknown,  // changes were lost (the platform's queue overflowed)
  };
  FolderChange() = default;
  FolderChange(Kind kind, QString name, QString from = {}, bool folder = false)
      : kind(kind), name(std::move(name)), from(std::move(from)), folder(folder) {}

  Kind kind = Kind::unknown;
  // The entry's name in the folder (after a rename); empty for unknown.
  QString name;
  // The name before a rename; empty otherwise.
  QString from;
  // True when the entry is a folder, where the platform tells.
  bool folder = false;
  bool operator==(const FolderChange&) const = default;
};

using FolderChanges = std::vector<FolderChange>;

// One folder being watched. Destroying it ends the watch.
class DirectoryWatch {
 public:
  virtual ~DirectoryWatch() = default;

  // Delivers at once, through onChange, every change that the platform has
  // recorded for the watch and not yet delivered, so a caller that has just
  // changed the folder itself sees its own changes now rather than on a
  // later turn of the loop. Not to be called from a callback of the watch.
  virtual void flush() {}
};

class DirectoryWatcher {
 public:
  virtual ~DirectoryWatcher() = default;

  // Starts watching `folder` (an absolute path). `onChange` is called after
  // one or more changes, with those changes in order (a burst read at once
  // gives one call);
  // `onUnreachable` once when the folder is deleted, moved away or unmounted
  // while watched, after which the watch reports nothing more. Throws
  // FileSystemError with the operation "Folder unreachable" and the path when
  // the folder does not exist or cannot be watched.
  virtual std::unique_ptr<DirectoryWatch> watch(const QString& folder,
                                                std::function<void(const FolderChanges&)> onChange,
                                                std::function<void()> onUnreachable) = 0;
};

// The platform's watcher: inotify on Linux, ReadDirectoryChangesW on
// Windows. It waits on the platform's events and never polls.
std::unique_ptr<DirectoryWatcher> makePlatformDirectoryWatcher();

}  // namespace tw::app
