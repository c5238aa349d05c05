#include "engine/src/apply/durable_placer.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>

#include "core/errors.h"

namespace tw::engine {
namespace {

// At most this many files in one batch, and flushed side by side by at most
// this many threads: enough for the journal to join their commits.
constexpr std::size_t kMaxBatch = 256;
constexpr std::size_t kFlushThreads = 16;

}  // namespace

void DurablePlacer::flushFile(int fd, const std::string& path) {
  while (::fdatasync(fd) != 0)
    if (errno != EINTR) throw FileSystemError("Cannot write file", path, errno);
}

void DurablePlacer::flushFolder(const LocalTree::Folder& folder) {
  // The tree holds its folders by path only; flushing needs a descriptor
  // opened for reading.
  const UniqueFd fd(::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) throw FileSystemError("Cannot open folder", folder.pathOf(""), errno);
  while (::fsync(fd.get()) != 0)
    if (errno != EINTR) throw FileSystemError("Cannot write folder", folder.pathOf(""), errno);
}

DurablePlacer::DurablePlacer(WriteRows writeRows, NoteRows noteRows, std::stop_token stop)
    : writeRows_(std::move(writeRows)),
      noteRows_(std::move(noteRows)),
      stop_(std::move(stop)),
      thread_([this] { work(); }) {}

DurablePlacer::~DurablePlacer() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void DurablePlacer::add(Job job) {
  // The disk starts on the bytes now, so the flush later mostly waits for
  // the journal's commit, which the batch's flushes share.
  ::sync_file_range(job.file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  changed_.notify_all();
}

void DurablePlacer::drain() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

void DurablePlacer::work() {
  for (;;) {
    std::vector<Job> batch;
    bool drop = false;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !queue_.empty() || ending_; });
      if (queue_.empty()) return;
      drop = ending_ || stop_.stop_requested();
      const std::size_t n = drop ? queue_.size() : std::min(queue_.size(), kMaxBatch);
      for (std::size_t i = 0; i < n; ++i) batch.push_back(std::move(queue_[i]));
      queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
      busy_ = true;
    }
    if (drop) {
      // A stop, or the run ended without waiting: nothing more is placed.
      for (auto& job : batch) {
        job.file = UniqueFd();
        try {
          job.target.folder.removeFile(job.tempName);
        } catch (...) {
        }
      }
    } else {
      placeBatch(batch);
    }
    {
      std::lock_guard lock(mutex_);
      busy_ = false;
    }
    changed_.notify_all();
  }
}

void DurablePlacer::placeBatch(std::vector<Job>& batch) {
  std::vector<std::exception_ptr> errors(batch.size());
  // The bytes first, side by side.
  {
    std::atomic<std::size_t> next{0};
    auto flush = [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < batch.size();) {
        try {
          const std::string path = batch[i].target.folder.pathOf(batch[i].tempName);
          flushFile(batch[i].file.get(), path);
          if (batch[i].file.close() != 0) throw FileSystemError("Cannot write file", path, errno);
        } catch (...) {
          errors[i] = std::current_exception();
        }
      }
    };
    std::vector<std::jthread> helpers;
    const std::size_t threads = std::min(kFlushThreads, batch.size());
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(flush);
    flush();
  }
  // Their rows noted first: a file that cannot be noted does not move.
  {
    std::vector<IndexEntry> noted;
    for (std::size_t i = 0; i < batch.size(); ++i)
      if (!errors[i]) noted.push_back(batch[i].row);
    if (!noted.empty()) {
      try {
        noteRows_(noted);
      } catch (...) {
        for (auto& error : errors)
          if (!error) error = std::current_exception();
      }
    }
  }
  // Then each file takes its name; a file that cannot leaves no temporary.
  std::vector<IndexEntry> rows(batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (!errors[i]) {
      try {
        rows[i] = batch[i].place(batch[i].target, batch[i].tempName);
        continue;
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }
    batch[i].file = UniqueFd();
    try {
      batch[i].target.folder.removeFile(batch[i].tempName);
    } catch (...) {
    }
  }
  // Each folder once, then the rows of the files whose folder is on disk.
  std::map<std::string, std::exception_ptr> folders;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (errors[i]) continue;
    auto [it, fresh] = folders.try_emplace(batch[i].target.folder.rel());
    if (fresh) {
      try {
        flushFolder(batch[i].target.folder);
      } catch (...) {
        it->second = std::current_exception();
      }
    }
    errors[i] = it->second;
  }
  std::vector<IndexEntry> placed;
  for (std::size_t i = 0; i < batch.size(); ++i)
    if (!errors[i]) placed.push_back(std::move(rows[i]));
  if (!placed.empty()) {
    try {
      writeRows_(placed);
    } catch (...) {
      for (auto& error : errors)
        if (!error) error = std::current_exception();
    }
  }
  for (std::size_t i = 0; i < batch.size(); ++i) batch[i].ended(errors[i]);
}

}  // namespace tw::engine
