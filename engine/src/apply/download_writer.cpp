#include "engine/src/apply/download_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/errors.h"

namespace tw::engine {
namespace {

// Pieces in flight at most: one filling, the rest queued or being written.
constexpr std::size_t kBuffers = 3;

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

void DownloadWriter::rethrowFailure() {
  std::lock_guard lock(mutex_);
  if (error_) std::rethrow_exception(error_);
}

void DownloadWriter::append(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!current_.data) {
      // Not zero-filled: every byte is written before it is read.
      std::unique_lock lock(mutex_);
      if (error_) std::rethrow_exception(error_);
      if (free_.empty() && made_ >= kBuffers)
        changed_.wait(lock, [&] { return !free_.empty() || error_; });
      if (error_) std::rethrow_exception(error_);
      if (!free_.empty()) {
        current_ = std::move(free_.back());
        free_.pop_back();
      } else {
        current_.data.reset(new char[pieceSize_]);
        ++made_;
      }
      current_.size = 0;
    }
    const std::size_t n = std::min(bytes.size(), pieceSize_ - current_.size);
    std::memcpy(current_.data.get() + current_.size, bytes.data(), n);
    current_.size += n;
    taken_ += static_cast<int64_t>(n);
    bytes.remove_prefix(n);
    if (current_.size == pieceSize_) hand(std::move(current_));
  }
}

void DownloadWriter::hand(Piece piece) {
  current_ = Piece();
  if (!helper_.joinable()) helper_ = std::thread([this] { work(); });
  {
    std::lock_guard lock(mutex_);
    if (error_) std::rethrow_exception(error_);
    queued_.push_back(std::move(piece));
  }
  changed_.notify_all();
}

void DownloadWriter::store(const Piece& piece) {
  digest_.update(piece.data.get(), piece.size);
  std::size_t done = 0;
  while (done < piece.size) {
    ssize_t n = ::write(fd_, piece.data.get() + done, piece.size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError("Cannot write file", path_, errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

void DownloadWriter::work() {
  for (;;) {
    Piece piece;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !queued_.empty() || ending_; });
      if (queued_.empty()) return;
      piece = std::move(queued_.front());
      queued_.pop_front();
    }
    try {
      store(piece);
    } catch (...) {
      std::lock_guard lock(mutex_);
      error_ = std::current_exception();
      queued_.clear();
      changed_.notify_all();
      return;
    }
    {
      std::lock_guard lock(mutex_);
      free_.push_back(std::move(piece));
    }
    changed_.notify_all();
  }
}

std::string DownloadWriter::finish() {
  if (helper_.joinable()) {
    if (current_.data && current_.size > 0) hand(std::move(current_));
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
    helper_.join();
    rethrowFailure();
  } else if (current_.data) {
    // A download of less than one piece is written here, without a thread.
    store(current_);
  }
  current_ = Piece();
  return digest_.finishHex();
}

}  // namespace tw::engine
