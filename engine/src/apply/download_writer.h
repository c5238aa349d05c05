#pragma once
// Writes a download to its file in large pieces and computes the MD5 of the
// bytes written on the way, so the file is never read back for its hash.
// From the second piece on, hashing and writing run on a helper thread while
// the next piece arrives.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/digest.h"

namespace tw::engine {

class DownloadWriter {
 public:
  // Writes to `fd` (not owned, left open); `path` names it in errors.
  explicit DownloadWriter(int fd, std::string path, std::size_t pieceSize = kPieceSize);
  ~DownloadWriter();
  DownloadWriter(const DownloadWriter&) = delete;
  DownloadWriter& operator=(const DownloadWriter&) = delete;

  // Takes the next bytes of the download. Throws FileSystemError once a
  // write has failed.
  void append(std::string_view bytes);

  // Writes what is left and answers the lowercase hex MD5 of every byte
  // taken; throws FileSystemError when a write failed. Called once.
  std::string finish();

  int64_t bytes() const { return taken_; }

  static constexpr std::size_t kPieceSize = 1 << 20;

 private:
  struct Piece {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
  };
  void hand(Piece piece);
  void store(const Piece& piece);  // hash and write one piece
  void work();
  void rethrowFailure();

  const int fd_;
  const std::string path_;
  const std::size_t pieceSize_;
  Digest digest_;
  Piece current_;
  int64_t taken_ = 0;
  std::size_t made_ = 0;  // buffers made so far

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Piece> queued_;
  std::vector<Piece> free_;
  bool ending_ = false;
  std::exception_ptr error_;
  std::thread helper_;
};

}  // namespace tw::engine
