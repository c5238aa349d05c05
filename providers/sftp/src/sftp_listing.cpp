#include "providers/sftp/sftp_provider.h"

#include <deque>
#include <unordered_map>
#include <vector>

#include "core/errors.h"
#include "engine/src/util/paths.h"
#include "providers/common/aside_write.h"
#include "providers/common/layout.h"
#include "providers/sftp/sftp_channel.h"
#include "providers/sftp/sftp_client.h"
#include "providers/sftp/sftp_errors.h"

namespace tw::providers {

// The walk of the remote tree, breadth first as one folder after the other
// would go, with up to kInFlight folders being read at once: each folder's
// requests (OPENDIR, READDIRs, CLOSE) go one after the other, the folders'
// requests interleave on the channel. A folder read ahead of its turn keeps
// its files until the folders before it are through, so the caller sees the
// files, and the failure, of the one-at-a-time walk. The folder whose turn it
// is hands its files on as they come.
class SftpProvider::Listing {
 public:
  // Folders with a request outstanding, and folders opened but not through
  // their turn (which bounds the files held back).
  static constexpr std::size_t kInFlight = 32;
  static constexpr std::size_t kAhead = 64;

  Listing(SftpProvider& provider, SftpClient& client, const engine::EntryVisitor& onEntry, std::stop_token stop)
      : provider_(provider), client_(client), onEntry_(onEntry), stop_(std::move(stop)) {}
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;

  void run() {
    turns_.push_back(add(""));
    try {
      for (;;) {
        handOn();
        if (turns_.empty()) return;
        if (stop_.stop_requested()) throw stopped();
        openMore();
        take(queue_.next());
      }
    } catch (...) {
      drain();
      throw;
    }
  }

 private:
  enum class Step { waiting, opening, reading, closing, done };
  struct Folder {
    std::string rel;
    Step step = Step::waiting;
    std::string handle;  // while open
    bool busy = false;   // a request of it is outstanding
    std::vector<engine::RemoteEntry> files;
    std::vector<uint64_t> folders;  // subfolders met so far, in order
    std::size_t foldersQueued = 0;  // of those, recorded as known
    std::exception_ptr error;       // what ended it, thrown in its turn
  };

  static SftpFolderUnreadableError unreadable(const std::string& rel) { return SftpFolderUnreadableError(rel); }

  StateError stopped() const { return StateError("listing of " + provider_.root() + " was cancelled"); }

  uint64_t add(std::string rel) {
    const uint64_t id = nextId_++;
    folders_[id].rel = std::move(rel);
    waiting_.push_back(id);
    return id;
  }

  void send(uint64_t id, Folder& f) {
    f.busy = true;
    ++busy_;
    switch (f.step) {
      case Step::opening:
        client_.sendOpendir(provider_.remotePath(f.rel), queue_, id);
        break;
      case Step::reading:
        client_.sendReaddir(f.handle, queue_, id);
        break;
      case Step::closing:
        client_.sendClose(f.handle, queue_, id);
        break;
      case Step::waiting:
      case Step::done:
        break;
    }
  }

  void open(uint64_t id, Folder& f) {
    f.step = Step::opening;
    ++opened_;
    send(id, f);
  }

  // The folder whose turn it is always goes out; others while there is room
  // and no folder has failed (the walk ends at the first failure in turn
  // order, so reading on would be wasted).
  void openMore() {
    const uint64_t head = turns_.front();
    Folder& first = folders_.at(head);
    if (first.step == Step::waiting) open(head, first);
    while (!failed_ && busy_ < kInFlight && opened_ < kAhead && !waiting_.empty()) {
      const uint64_t id = waiting_.front();
      waiting_.pop_front();
      Folder& f = folders_.at(id);
      if (f.step == Step::waiting) open(id, f);
    }
  }

  // Passes on what the folders in turn have, and moves past each folder that
  // is through; a failed folder's error ends the walk in its turn.
  void handOn() {
    while (!turns_.empty()) {
      const uint64_t id = turns_.front();
      Folder& f = folders_.at(id);
      for (auto& entry : f.files) {
        onEntry_(std::move(entry));
        if (stop_.stop_requested()) throw stopped();
      }
      f.files.clear();
      for (; f.foldersQueued < f.folders.size(); ++f.foldersQueued) {
        std::lock_guard lock(provider_.directoriesMutex_);
        provider_.knownDirectories_.insert(provider_.remotePath(folders_.at(f.folders[f.foldersQueued]).rel));
      }
      if (f.step != Step::done) return;
      for (const uint64_t sub : f.folders) turns_.push_back(sub);
      const std::exception_ptr error = f.error;
      folders_.erase(id);
      turns_.pop_front();
      --opened_;
      if (error) std::rethrow_exception(error);
    }
  }

  void take(ReplyQueue::Completion c) {
    Folder& f = folders_.at(c.tag);
    f.busy = false;
    --busy_;
    if (f.error) {  // the quiet close after a failure
      f.step = Step::done;
      return;
    }
    try {
      if (c.error) std::rethrow_exception(c.error);
      switch (f.step) {
        case Step::opening:
          try {
            f.handle = SftpClient::handleOf(c.reply);
          } catch (const SftpStatusError& e) {
            // A folder replaced by a file meanwhile answers a plain failure
            // ("not a directory" on rclone serve sftp).
            if (e.code() == kSftpFailure && !f.rel.empty()) throw unreadable(f.rel);
            if (e.code() != kSftpNoSuchFile) throw;
            // Only the pairing's root may be absent (the guard holds that):
            // a folder its parent lists and that then answers "no such
            // file" would read as emptied and its files as deleted.
            if (!f.rel.empty()) throw unreadable(f.rel);
            f.step = Step::done;
            return;
          }
          f.step = Step::reading;
          break;
        case Step::reading: {
          std::optional<std::vector<SftpClient::DirEntry>> batch;
          try {
            batch = SftpClient::namesOf(c.reply);
          } catch (const SftpStatusError& e) {
            if (e.code() != kSftpNoSuchFile) throw;
            if (!f.rel.empty()) throw unreadable(f.rel);
          }
          if (batch)
            sort(f, *batch);
          else
            f.step = Step::closing;
          break;
        }
        case Step::closing:
          f.handle.clear();
          SftpClient::expectOk(c.reply);
          f.step = Step::done;
          return;
        case Step::waiting:
        case Step::done:
          return;
      }
    } catch (...) {
      fail(c.tag, f, std::current_exception());
      return;
    }
    send(c.tag, f);
  }

  void sort(Folder& f, const std::vector<SftpClient::DirEntry>& batch) {
    for (const auto& d : batch) {
      if (d.name == "." || d.name == "..") continue;
      std::string rel = f.rel.empty() ? d.name : f.rel + "/" + d.name;
      if (isLayoutPath(rel)) {
        // Nothing there is listed, yet the temporary files directly in it
        // (the server check's scratch files that a killed run left) are
        // swept like any other.
        if (f.rel == kLayoutFolder && d.attrs.isRegularFile()) provider_.noteLeftover(rel, d.attrs);
        continue;
      }
      if (!d.attrs.permissions) continue;
      // An aside copy is the private name of another write's listed file
      // (or a cut write's leftover of one): never a file of its own, and
      // its path's version is unknown until the write or a later run
      // settles it.
      if (d.attrs.isRegularFile() && isAsideName(rel)) {
        provider_.noteAside(rel);
        f.files.push_back(*unsettledEntryFor(rel));
        continue;
      }
      if (d.attrs.isDirectory())
        f.folders.push_back(add(std::move(rel)));
      else if (d.attrs.isRegularFile()) {
        provider_.noteLeftover(rel, d.attrs);
        f.files.push_back(remoteEntryOf(rel, d.attrs));
      }
    }
  }

  // A folder that failed while open is closed quietly, as the walk of one
  // folder at a time does before it passes the failure on.
  void fail(uint64_t id, Folder& f, std::exception_ptr error) {
    f.error = std::move(error);
    failed_ = true;
    if (f.handle.empty()) {
      f.step = Step::done;
      return;
    }
    f.step = Step::closing;
    send(id, f);
  }

  // Waits out every request still outstanding and closes what they opened,
  // so nothing answers into the queue after the walk has ended.
  void drain() noexcept {
    try {
      failed_ = true;
      while (queue_.outstanding() > 0) {
        auto c = queue_.next();
        auto it = folders_.find(c.tag);
        if (it == folders_.end()) continue;
        Folder& f = it->second;
        f.busy = false;
        std::string handle;
        if (f.step == Step::opening && !c.error) {
          try {
            handle = SftpClient::handleOf(c.reply);
          } catch (...) {
          }
        } else if (f.step == Step::reading) {
          handle = f.handle;
        }
        f.step = Step::done;
        f.handle.clear();
        if (!handle.empty()) client_.sendClose(handle, queue_, c.tag);
      }
    } catch (...) {
      // Only the sending of a close can get here (memory); the answers still
      // due are waited for by the queue itself.
    }
  }

  SftpProvider& provider_;
  SftpClient& client_;
  const engine::EntryVisitor& onEntry_;
  std::stop_token stop_;
  std::unordered_map<uint64_t, Folder> folders_;
  std::deque<uint64_t> turns_;    // folders in walk order, from the current one on
  std::deque<uint64_t> waiting_;  // folders met and not yet opened, as met
  uint64_t nextId_ = 1;
  std::size_t busy_ = 0;
  std::size_t opened_ = 0;
  bool failed_ = false;
  // Every answer is taken before the walk returns or throws (drain()).
  ReplyQueue queue_;
};

void SftpProvider::listWith(SftpClient& client, const engine::EntryVisitor& onEntry, std::stop_token stop) {
  Listing(*this, client, onEntry, std::move(stop)).run();
}

}  // namespace tw::providers
