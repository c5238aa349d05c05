#pragma once
// A DirectoryWatcher whose changes the test makes: emitChange and
// emitUnreachable call the watches of a folder at once.

#include <QSet>
#include <QString>
#include <memory>
#include <vector>

#include "app/services/sync_coordinator/folder_watch.h"

namespace tw::app::testing {

class FakeDirectoryWatcher final : public DirectoryWatcher {
 public:
  FakeDirectoryWatcher();
  ~FakeDirectoryWatcher() override;

  // watch() of a missing folder throws as the platform's does.
  void setMissing(const QString& folder, bool missing = true);

  std::unique_ptr<DirectoryWatch> watch(const QString& folder, std::function<void(const FolderChanges&)> onChange,
                                        std::function<void()> onUnreachable) override;

  // Calls onChange of every live watch of `folder` with `changes`; without
  // them, with one change of a user's file.
  void emitChange(const QString& folder, const FolderChanges& changes = {{FolderChange::Kind::written, "file.txt"}});
  // Calls onUnreachable of every live watch of `folder`; they then end.
  void emitUnreachable(const QString& folder);

  // Live watches of `folder`.
  int watchCount(const QString& folder) const;
  // watch() calls so far, also those that threw.
  int watchCalls() const;

  struct Entry;

 private:
  std::vector<std::shared_ptr<Entry>> live(const QString& folder) const;

  QSet<QString> missing_;
  std::shared_ptr<std::vector<std::weak_ptr<Entry>>> entries_;
  int watchCalls_ = 0;
};

}  // namespace tw::app::testing
