#include "providers/sftp/sftp_provider.h"

#include <deque>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/errors.h"
#include "engine/src/util/paths.h"
#include "providers/common/aside_write.h"
#include "providers/common/layout.h"
#include "providers/common/this_process.h"
#include "providers/sftp/sftp_channel.h"
#include "providers/sftp/sftp_client.h"
#include "providers/sftp/sftp_errors.h"
#include "providers/sftp/src/sftp_connection.h"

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

namespace {

// The entries of each folder (absolute paths) as the server names them now;
// none for a folder that is not there (or is no folder any more). Up to
// kInFlight folders are read at once, each one's OPENDIR, READDIRs and
// CLOSE one after the other. Every answer is taken before it returns or
// throws.
std::vector<std::optional<std::vector<SftpClient::DirEntry>>> readFolders(SftpClient& client,
                                                                          const std::vector<std::string>& folders,
                                                                          const std::stop_token& stop) {
  constexpr std::size_t kInFlight = 32;
  enum class Step { opening, reading, closing };
  struct Read {
    Step step = Step::opening;
    std::string handle;
  };
  std::vector<std::optional<std::vector<SftpClient::DirEntry>>> out(folders.size());
  std::vector<Read> reads(folders.size());
  ReplyQueue queue;
  std::size_t next = 0;
  std::exception_ptr failure;
  auto openMore = [&] {
    for (; !failure && next < folders.size() && queue.outstanding() < kInFlight; ++next)
      client.sendOpendir(folders[next], queue, next);
  };
  try {
    openMore();
  } catch (...) {
    failure = std::current_exception();
  }
  while (queue.outstanding() > 0) {
    auto c = queue.next();
    Read& r = reads[c.tag];
    try {
      if (c.error) std::rethrow_exception(c.error);
      switch (r.step) {
        case Step::opening:
          try {
            r.handle = SftpClient::handleOf(c.reply);
          } catch (const SftpStatusError& e) {
            // Gone, or a file in its place ("not a directory" is a plain
            // failure on some servers): nothing of it is there.
            if (e.code() != kSftpNoSuchFile && e.code() != kSftpFailure) throw;
            break;
          }
          out[c.tag].emplace();
          r.step = failure ? Step::closing : Step::reading;
          if (failure)
            client.sendClose(r.handle, queue, c.tag);
          else
            client.sendReaddir(r.handle, queue, c.tag);
          break;
        case Step::reading: {
          auto batch = SftpClient::namesOf(c.reply);
          if (batch && !failure) {
            for (auto& entry : *batch) out[c.tag]->push_back(std::move(entry));
            client.sendReaddir(r.handle, queue, c.tag);
          } else {
            r.step = Step::closing;
            client.sendClose(r.handle, queue, c.tag);
          }
          break;
        }
        case Step::closing:
          r.handle.clear();
          break;
      }
      if (stop.stop_requested() && !failure) throw StateError("the check of the listing was cancelled");
    } catch (...) {
      if (!failure) failure = std::current_exception();
      // The folder's handle still goes, quietly.
      if (!r.handle.empty() && r.step != Step::closing) {
        r.step = Step::closing;
        try {
          client.sendClose(r.handle, queue, c.tag);
        } catch (...) {
        }
      }
    }
    try {
      openMore();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  return out;
}

}  // namespace

std::vector<std::string> SftpProvider::presentAfterAll(const std::vector<std::string>& paths, std::stop_token stop) {
  if (paths.empty()) return {};
  // The paths by folder, each folder read once.
  std::map<std::string, std::vector<std::string>> byFolder;
  for (const auto& path : paths) {
    const auto slash = path.rfind('/');
    byFolder[slash == std::string::npos ? "" : path.substr(0, slash)].push_back(path);
  }
  std::vector<std::string> folders;
  for (const auto& [folder, inIt] : byFolder) folders.push_back(remotePath(folder));
  auto conn = sftp();
  const auto read = readFolders(conn->client, folders, stop);
  std::optional<std::optional<int64_t>> serverNow;
  // A temporary file whose write may still be going on.
  auto writeUnderWay = [&](const SftpClient::DirEntry& entry) {
    if (temporaryOfEndedWrite(entry.name, engine::IgnoreRules::kTempSuffix)) return false;
    if (!serverNow) serverNow = serverTraits(*conn).serverNow();
    return !*serverNow || !entry.attrs.mtime ||
           **serverNow - static_cast<int64_t>(*entry.attrs.mtime) < kAsideStaleSeconds;
  };
  std::vector<std::string> present;
  std::size_t at = 0;
  for (const auto& [folder, inIt] : byFolder) {
    const auto& entries = read[at++];
    if (!entries) continue;
    // The names the folder shows a file of, an aside copy of, or a write
    // under way of (temporary files by their stem).
    std::unordered_set<std::string> there;
    for (const auto& entry : *entries) {
      if (!entry.attrs.isRegularFile()) continue;
      there.insert(entry.name);
      if (const auto origin = asideOrigin(entry.name)) {
        there.insert(origin->relPath);
      } else if (const auto stem = temporaryStemOf(entry.name); stem && writeUnderWay(entry)) {
        there.emplace(*stem);
      }
    }
    for (const auto& path : inIt) {
      const std::string name = path.substr(folder.empty() ? 0 : folder.size() + 1);
      if (there.contains(name) || there.contains(shortTemporaryStem(name))) present.push_back(path);
    }
  }
  return present;
}

void SftpProvider::listWith(SftpClient& client, const engine::EntryVisitor& onEntry, std::stop_token stop) {
  Listing(*this, client, onEntry, std::move(stop)).run();
}

}  // namespace tw::providers
