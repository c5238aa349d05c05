// The Linux folder watch: one inotify instance per watcher, read when the
// kernel signals it through a QSocketNotifier, so an idle watch costs nothing.
// QFileSystemWatcher does not serve here: on a folder it reports created,
// deleted and renamed entries but stays silent when an existing file is
// appended to or rewritten in place.
#if defined(__linux__)

#include <sys/inotify.h>
#include <unistd.h>
#include <QFile>
#include <QObject>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "app/services/sync_coordinator/folder_watch.h"
#include "core/errors.h"

namespace tw::app {

namespace {

// The changes of the folder's own entries; inotify never reports what
// happens inside a subfolder to the watch of its parent.
constexpr std::uint32_t kChangeMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;
// The folder itself deleted, moved away or its file system unmounted; the
// kernel ends the watch with IN_IGNORED.
constexpr std::uint32_t kGoneMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

struct Subscriber {
  int wd;
  std::function<void(const FolderChanges&)> onChange;
  std::function<void()> onUnreachable;
  bool live = true;
};

class InotifyCore : public std::enable_shared_from_this<InotifyCore> {
 public:
  InotifyCore() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0) return;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { onReadable(); });
  }

  ~InotifyCore() {
    if (notifier_) {
      // This may run inside the notifier's own signal.
      notifier_->setEnabled(false);
      QObject::disconnect(notifier_, nullptr, nullptr, nullptr);
      notifier_->deleteLater();
    }
    if (fd_ >= 0) ::close(fd_);
  }

  std::shared_ptr<Subscriber> add(const QString& folder, std::function<void(const FolderChanges&)> onChange,
                                  std::function<void()> onUnreachable) {
    const QByteArray path = QFile::encodeName(folder);
    if (fd_ < 0) throw FileSystemError("Folder unreachable", path.toStdString(), initErrno_);
    const int wd = inotify_add_watch(fd_, path.constData(), kChangeMask | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    if (wd < 0) throw FileSystemError("Folder unreachable", path.toStdString(), errno);
    auto subscriber = std::make_shared<Subscriber>(Subscriber{wd, std::move(onChange), std::move(onUnreachable)});
    // The same folder watched twice shares one kernel watch descriptor.
    subscribers_[wd].push_back(subscriber);
    return subscriber;
  }

  // Reads and delivers what the kernel has queued, now.
  void flush() {
    if (fd_ >= 0) onReadable();
  }

  void remove(const std::shared_ptr<Subscriber>& subscriber) {
    if (!subscriber->live) return;
    subscriber->live = false;
    auto it = subscribers_.find(subscriber->wd);
    if (it == subscribers_.end()) return;
    std::erase(it->second, subscriber);
    if (it->second.empty()) {
      inotify_rm_watch(fd_, it->first);
      subscribers_.erase(it);
    }
  }

 private:
  void onReadable() {
    // A callback may drop the last watch and the watcher itself.
    const auto self = shared_from_this();
    std::map<int, FolderChanges> changed;
    // A rename's two halves by their cookie: the wd and the index of the
    // half that came first, made whole when the other arrives.
    std::map<std::uint32_t, std::pair<int, std::size_t>> movedFrom;
    std::set<int> gone;
    bool overflow = false;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
      const ssize_t length = ::read(fd_, buffer, sizeof buffer);
      if (length <= 0) {
        if (length < 0 && errno == EINTR) continue;
        break;
      }
      for (ssize_t offset = 0; offset < length;) {
        inotify_event event;
        std::memcpy(&event, buffer + offset, sizeof event);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        if (event.mask & IN_Q_OVERFLOW) {
          overflow = true;
        } else if (event.mask & kGoneMask) {
          gone.insert(event.wd);
        } else if (event.mask & kChangeMask) {
          // The name follows the event, padded with zeros.
          const char* name = buffer + offset - event.len;
          addChange(changed, movedFrom, event,
                    QFile::decodeName(QByteArray(name, static_cast<qsizetype>(strnlen(name, event.len)))));
        }
      }
    }
    // Events were lost: every folder may have changed.
    if (overflow) {
      for (const auto& [wd, list] : subscribers_) changed[wd].push_back(FolderChange{});
    }
    for (const auto& [wd, changes] : changed) {
      for (const auto& subscriber : snapshot(wd)) {
        if (subscriber->live) subscriber->onChange(changes);
      }
    }
    for (int wd : gone) {
      const auto list = snapshot(wd);
      if (subscribers_.erase(wd) > 0) inotify_rm_watch(fd_, wd);
      for (const auto& subscriber : list) {
        if (!subscriber->live) continue;
        subscriber->live = false;
        subscriber->onUnreachable();
      }
    }
  }

  static void addChange(std::map<int, FolderChanges>& changed,
                        std::map<std::uint32_t, std::pair<int, std::size_t>>& movedFrom, const inotify_event& event,
                        const QString& name) {
    using Kind = FolderChange::Kind;
    FolderChanges& list = changed[event.wd];
    const bool folder = (event.mask & IN_ISDIR) != 0;
    if (event.mask & IN_MOVED_TO) {
      auto half = movedFrom.find(event.cookie);
      if (half != movedFrom.end() && half->second.first == event.wd) {
        FolderChange& rename = list[half->second.second];
        rename.kind = Kind::renamed;
        rename.from = rename.name;
        rename.name = name;
        movedFrom.erase(half);
        return;
      }
      list.push_back({Kind::added, name, {}, folder});
    } else if (event.mask & IN_MOVED_FROM) {
      // Moved out unless its other half follows in this read.
      movedFrom[event.cookie] = {event.wd, list.size()};
      list.push_back({Kind::removed, name, {}, folder});
    } else if (event.mask & IN_CREATE) {
      list.push_back({Kind::added, name, {}, folder});
    } else if (event.mask & IN_DELETE) {
      list.push_back({Kind::removed, name, {}, folder});
    } else {
      list.push_back({Kind::written, name, {}, folder});
    }
  }

  std::vector<std::shared_ptr<Subscriber>> snapshot(int wd) const {
    auto it = subscribers_.find(wd);
    return it == subscribers_.end() ? std::vector<std::shared_ptr<Subscriber>>{} : it->second;
  }

  int fd_;
  int initErrno_ = errno;
  QSocketNotifier* notifier_ = nullptr;
  std::map<int, std::vector<std::shared_ptr<Subscriber>>> subscribers_;
};

class InotifyWatch final : public DirectoryWatch {
 public:
  InotifyWatch(std::shared_ptr<InotifyCore> core, std::shared_ptr<Subscriber> subscriber)
      : core_(std::move(core)), subscriber_(std::move(subscriber)) {}
  ~InotifyWatch() override { core_->remove(subscriber_); }
  void flush() override { core_->flush(); }

 private:
  std::shared_ptr<InotifyCore> core_;
  std::shared_ptr<Subscriber> subscriber_;
};

class InotifyWatcher final : public DirectoryWatcher {
 public:
  std::unique_ptr<DirectoryWatch> watch(const QString& folder, std::function<void(const FolderChanges&)> onChange,
                                        std::function<void()> onUnreachable) override {
    auto subscriber = core_->add(folder, std::move(onChange), std::move(onUnreachable));
    return std::make_unique<InotifyWatch>(core_, std::move(subscriber));
  }

 private:
  std::shared_ptr<InotifyCore> core_ = std::make_shared<InotifyCore>();
};

}  // namespace

std::unique_ptr<DirectoryWatcher> makePlatformDirectoryWatcher() {
  return std::make_unique<InotifyWatcher>();
}

}  // namespace tw::app

#endif  // __linux__
