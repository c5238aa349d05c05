// The Windows folder watch: one overlapped ReadDirectoryChangesW per folder,
// its completion event waited on by a QWinEventNotifier of the event loop, so
// an idle watch costs nothing. Not recursive: the subtree flag stays off.
#include <windows.h>

#include <QDir>
#include <QObject>
#include <QWinEventNotifier>
#include <memory>
#include <vector>

#include "app/services/sync_coordinator/folder_watch.h"
#include "core/errors.h"

namespace tw::app {

namespace {

// Attribute and security changes are included, so a change of permissions alone is reported too,
// as `written`.
constexpr DWORD kNotifyFilter =
    FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_ATTRIBUTES |
    FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION | FILE_NOTIFY_CHANGE_SECURITY;

std::string utf8(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// The constructor opens the folder and starts the first read. Completions reach onCompleted() from
// the notifier or flush(), and it starts the next read before it reports. The kernel holds
// pointers to overlapped_ and buffer_ while a read is pending, so the object must stay at its
// address.
class WindowsWatch final : public DirectoryWatch {
 public:
  WindowsWatch(const QString& folder, std::function<void(const FolderChanges&)> onChange,
               std::function<void()> onUnreachable)
      : folder_(QDir::toNativeSeparators(folder).toStdWString()),
        onChange_(std::move(onChange)),
        onUnreachable_(std::move(onUnreachable)),
        buffer_(64 * 1024 / sizeof(DWORD)) {
    // Opening a folder needs FILE_FLAG_BACKUP_SEMANTICS, and FILE_FLAG_OVERLAPPED lets the read
    // run in the background. Full sharing lets other programs write, rename and delete meanwhile.
    handle_ = CreateFileW(folder_.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      // Both not-found codes are reported as 2; other errors keep their number, such as 5 for
      // access denied.
      throw FileSystemError(
          "Folder unreachable", utf8(folder),
          error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 2 : static_cast<int>(error));
    }
    // Manual-reset and initially unsignalled; issue() clears it before each read.
    overlapped_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!overlapped_.hEvent || !issue()) {
      // Saved first, because the calls in release() can overwrite it. release() is called by hand
      // since a constructor that throws does not run the destructor.
      const DWORD error = GetLastError();
      release();
      throw FileSystemError("Folder unreachable", utf8(folder), static_cast<int>(error));
    }
    notifier_ = new QWinEventNotifier(overlapped_.hEvent);
    // The notifier is also the context object, so the connection ends with it.
    QObject::connect(notifier_, &QWinEventNotifier::activated, notifier_, [this] { onCompleted(); });
  }

  ~WindowsWatch() override { release(); }

  // A read that has completed is handled now instead of when the loop sees
  // its event.
  void flush() override {
    // Does not wait: a read still in progress is left to the notifier.
    if (live_ && pending_ && HasOverlappedIoCompleted(&overlapped_)) onCompleted();
  }

 private:
  bool issue() {
    ResetEvent(overlapped_.hEvent);
    // Success means only that the read was queued. From then on pending_ records that the kernel
    // may write to buffer_.
    pending_ = ReadDirectoryChangesW(handle_, buffer_.data(), static_cast<DWORD>(buffer_.size() * sizeof(DWORD)), FALSE,
                                     kNotifyFilter, nullptr, &overlapped_, nullptr) != 0;
    return pending_;
  }

  bool folderExists() const {
    const DWORD attributes = GetFileAttributesW(folder_.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so the directory test alone would accept a missing
    // path.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }

  void onCompleted() {
    DWORD bytes = 0;
    const bool ok = GetOverlappedResult(handle_, &overlapped_, &bytes, FALSE) != 0;
    // Cleared before gone() can run, so that release() does not cancel or wait for a finished
    // read.
    pending_ = false;
    // Read before the next request reuses the buffer.
    const FolderChanges changes = ok ? parse(bytes) : FolderChanges{};
    // A deleted or renamed folder ends the read with an error, or leaves it
    // pending for deletion while the handle is open: either way it is gone.
    if (!ok || !folderExists() || !issue()) {
      gone();
      return;
    }
    // The callback may destroy this watch. A local copy keeps the running function alive, and no
    // member is touched after the call.
    auto onChange = onChange_;
    onChange(changes);
  }

  FolderChanges parse(DWORD bytes) const {
    using Kind = FolderChange::Kind;
    // Zero bytes means the buffer overflowed: something changed.
    if (bytes == 0) return {FolderChange{}};
    FolderChanges changes;
    const auto* base = reinterpret_cast<const char*>(buffer_.data());
    for (DWORD offset = 0;;) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + offset);
      // FileNameLength counts bytes and the name has no terminator: 10 bytes are 5 characters.
      const QString name = QString::fromWCharArray(info->FileName, int(info->FileNameLength / sizeof(WCHAR)));
      switch (info->Action) {
        case FILE_ACTION_ADDED: changes.push_back({Kind::added, name, {}, isFolder(name)}); break;
        // The entry no longer exists, so whether it was a folder cannot be looked up.
        case FILE_ACTION_REMOVED: changes.push_back({Kind::removed, name}); break;
        case FILE_ACTION_RENAMED_OLD_NAME: changes.push_back({Kind::removed, name}); break;
        case FILE_ACTION_RENAMED_NEW_NAME:
          // A rename arrives as old name, then new name. The old one was stored as removed and is
          // now replaced: a.txt followed by b.txt becomes one `renamed` with name b.txt and from
          // a.txt. If the halves fall into different reads, they stay a removal and an addition.
          if (!changes.empty() && changes.back().kind == Kind::removed && changes.back().from.isEmpty()) {
            changes.back() = {Kind::renamed, name, changes.back().name, isFolder(name)};
          } else {
            changes.push_back({Kind::added, name, {}, isFolder(name)});
          }
          break;
        default: changes.push_back({Kind::written, name}); break;
      }
      if (info->NextEntryOffset == 0) break;
      // The offset is relative to the current entry, not to the buffer; zero marks the last one.
      offset += info->NextEntryOffset;
    }
    return changes;
  }

  // Asks the disk at parse time, so an entry that has vanished since its notification counts as no
  // folder.
  bool isFolder(const QString& name) const {
    const std::wstring path = folder_ + L"\\" + name.toStdWString();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }

  void gone() {
    // release() clears live_, so onUnreachable is called at most once.
    if (!live_) return;
    release();
    auto onUnreachable = onUnreachable_;
    onUnreachable();
  }

  // Shared by the failing constructor, gone() and the destructor. Each resource is reset once
  // freed, so a second call does nothing.
  void release() {
    live_ = false;
    if (notifier_) {
      notifier_->setEnabled(false);
      QObject::disconnect(notifier_, nullptr, nullptr, nullptr);
      // Not deleted directly, because this can run inside the notifier's own activated signal.
      notifier_->deleteLater();
      notifier_ = nullptr;
    }
    if (handle_ != INVALID_HANDLE_VALUE) {
      if (pending_) {
        // The kernel writes into buffer_ until the read has ended.
        CancelIoEx(handle_, &overlapped_);
        DWORD bytes = 0;
        GetOverlappedResult(handle_, &overlapped_, &bytes, TRUE);
        pending_ = false;
      }
      CloseHandle(handle_);
      handle_ = INVALID_HANDLE_VALUE;
    }
    // Closed after the read has ended, because the wait above uses this event.
    if (overlapped_.hEvent) {
      CloseHandle(overlapped_.hEvent);
      overlapped_.hEvent = nullptr;
    }
  }

  std::wstring folder_;
  std::function<void(const FolderChanges&)> onChange_;
  std::function<void()> onUnreachable_;
  std::vector<DWORD> buffer_;  // DWORD-aligned, as the call requires
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped_{};
  QWinEventNotifier* notifier_ = nullptr;
  bool pending_ = false;
  bool live_ = true;
};

class WindowsWatcher final : public DirectoryWatcher {
 public:
  // Throws FileSystemError instead of returning null when the folder cannot be opened or its first
  // read cannot start.
  std::unique_ptr<DirectoryWatch> watch(const QString& folder, std::function<void(const FolderChanges&)> onChange,
                                        std::function<void()> onUnreachable) override {
    return std::make_unique<WindowsWatch>(folder, std::move(onChange), std::move(onUnreachable));
  }
};

}  // namespace

std::unique_ptr<DirectoryWatcher> makePlatformDirectoryWatcher() {
  return std::make_unique<WindowsWatcher>();
}

}  // namespace tw::app
