#include "engine/src/apply/download_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/errors.h"

namespace tw::engine {
namespace {

// Pieces in flight at most: one filling, the rest queued or hashed.
constexpr std::size_t kBuffers = 8;
// When every piece is in flight the receiving side waits for this many to
// come back, not for one: each wake-up is a system call on the helper
// thread, whose hashing is what a fast download waits for, and the helper
// still has the other pieces queued meanwhile.
constexpr std::size_t kRefill = kBuffers / 2;

}  // namespace

DownloadWriter::DownloadWriter(int fd, std::string path, std::size_t pieceSize)
    : fd_(fd), path_(std::move(path)), pieceSize_(pieceSize), digest_(Digest::Kind::md5) {}

DownloadWriter::~DownloadWriter() {
  if (!helper_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    queued_.clear();
  }
  changed_.notify_all();
  helper_.join();
}

void DownloadWriter::append(std::string_view bytes) {
  hash(bytes);
  taken_ += static_cast<int64_t>(bytes.size());
}

void DownloadWriter::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError("Cannot write file", path_, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void DownloadWriter::hash(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!current_.data) {
      std::unique_lock lock(mutex_);
      if (free_.empty() && made_ >= kBuffers) {
        receiverWaiting_ = true;
        changed_.wait(lock, [&] { return free_.size() >= kRefill; });
        receiverWaiting_ = false;
      }
      if (!free_.empty()) {
        current_ = std::move(free_.back());
        free_.pop_back();
      } else {
        // Not zero-filled: every byte is copied in before it is read.
        current_.data.reset(new char[pieceSize_]);
        ++made_;
      }
      current_.size = 0;
    }
    const std::size_t n = std::min(bytes.size(), pieceSize_ - current_.size);
    std::memcpy(current_.data.get() + current_.size, bytes.data(), n);
    current_.size += n;
    bytes.remove_prefix(n);
    if (current_.size == pieceSize_) {
      // Written at once, while the piece is still in the cache; hashed on
      // the helper thread meanwhile.
      write(std::string_view(current_.data.get(), current_.size));
      hand(std::move(current_));
    }
  }
}

void DownloadWriter::hand(Piece piece) {
  current_ = Piece();
  if (!helper_.joinable()) helper_ = std::thread([this] { work(); });
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(piece));
    wake = helperWaiting_;
  }
  if (wake) changed_.notify_all();
}

void DownloadWriter::work() {
  for (;;) {
    Piece piece;
    {
      std::unique_lock lock(mutex_);
      helperWaiting_ = true;
      changed_.wait(lock, [&] { return !queued_.empty() || ending_; });
      helperWaiting_ = false;
      if (queued_.empty()) return;
      piece = std::move(queued_.front());
      queued_.pop_front();
    }
    digest_.update(piece.data.get(), piece.size);
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      free_.push_back(std::move(piece));
      wake = receiverWaiting_ && free_.size() >= kRefill;
    }
    if (wake) changed_.notify_all();
  }
}

std::string DownloadWriter::finish() {
  if (current_.data) write(std::string_view(current_.data.get(), current_.size));
  if (helper_.joinable()) {
    if (current_.data && current_.size > 0) hand(std::move(current_));
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
    helper_.join();
  } else if (current_.data) {
    // A download of less than one piece is hashed here, without a thread.
    digest_.update(current_.data.get(), current_.size);
  }
  current_ = Piece();
  return digest_.finishHex();
}

}  // namespace tw::engine
