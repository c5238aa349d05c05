/*
 * Keeps a registry of watches and calls their callbacks synchronously when a test emits an event.
 * Each successful watch() creates one entry owned by the returned handle, while the registry holds
 * only a weak reference, so dropping the handle ends the watch. The emit functions work on a
 * snapshot of strong references, which lets a callback add or drop watches, its own included,
 * without disturbing the loop.
 */
#include "app/state/tests/support/fake_directory_watcher.h"

#include <cerrno>

#include "core/errors.h"

namespace tw::app::testing {

struct FakeDirectoryWatcher::Entry {
  QString folder;
  std::function<void(const FolderChanges&)> onChange;
  std::function<void()> onUnreachable;
  bool live = true;
};

namespace {

class FakeWatch final : public DirectoryWatch {
 public:
  explicit FakeWatch(std::shared_ptr<FakeDirectoryWatcher::Entry> entry) : entry_(std::move(entry)) {}
  // Releasing the entry isn't enough: a running emit still holds it in its snapshot, and the flag
  // tells that loop to skip it.
  ~FakeWatch() override { entry_->live = false; }

 private:
  std::shared_ptr<FakeDirectoryWatcher::Entry> entry_;
};

}  // namespace

FakeDirectoryWatcher::FakeDirectoryWatcher() : entries_(std::make_shared<std::vector<std::weak_ptr<Entry>>>()) {}
FakeDirectoryWatcher::~FakeDirectoryWatcher() = default;

void FakeDirectoryWatcher::setMissing(const QString& folder, bool missing) {
  if (missing) {
    missing_.insert(folder);
  } else {
    missing_.remove(folder);
  }
}

std::unique_ptr<DirectoryWatch> FakeDirectoryWatcher::watch(const QString& folder,
                                                            std::function<void(const FolderChanges&)> onChange,
                                                            std::function<void()> onUnreachable) {
  ++watchCalls_;
  if (missing_.contains(folder)) throw FileSystemError("Folder unreachable", folder.toStdString(), ENOENT);
  auto entry = std::make_shared<Entry>(Entry{folder, std::move(onChange), std::move(onUnreachable)});
  // Entries whose handles are gone are pruned here, so repeated watching doesn't grow the list.
  std::erase_if(*entries_, [](const std::weak_ptr<Entry>& e) { return e.expired(); });
  entries_->push_back(entry);
  return std::make_unique<FakeWatch>(std::move(entry));
}

std::vector<std::shared_ptr<FakeDirectoryWatcher::Entry>> FakeDirectoryWatcher::live(const QString& folder) const {
  std::vector<std::shared_ptr<Entry>> result;
  for (const auto& weak : *entries_) {
    auto entry = weak.lock();
    if (entry && entry->live && entry->folder == folder) result.push_back(std::move(entry));
  }
  return result;
}

void FakeDirectoryWatcher::emitChange(const QString& folder, const FolderChanges& changes) {
  for (const auto& entry : live(folder)) {
    // Checked again because an earlier callback in this loop may have destroyed this watch.
    if (entry->live) entry->onChange(changes);
  }
}

void FakeDirectoryWatcher::emitUnreachable(const QString& folder) {
  for (const auto& entry : live(folder)) {
    if (!entry->live) continue;
    // Cleared before the callback, so watchCount() called from inside it no longer includes this
    // watch.
    entry->live = false;
    entry->onUnreachable();
  }
}

int FakeDirectoryWatcher::watchCount(const QString& folder) const {
  return static_cast<int>(live(folder).size());
}

int FakeDirectoryWatcher::watchCalls() const {
  return watchCalls_;
}

}  // namespace tw::app::testing
