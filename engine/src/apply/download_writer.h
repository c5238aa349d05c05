#pragma once
// Writes a download to its file in large pieces and computes the MD5 of the
// bytes written on the way, so the file is never read back for its hash.
// Each piece is written as soon as it is full, while it is still in the
// processor's cache, then hashed on a helper thread while the next one fills
// (a download of less than one piece needs no thread).
#include <condition_variable>
#include <cstddef>
#include <deque>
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
  // Writes to `fd` (not owned, left open) in pieces of `pieceSize` bytes;
  // `path` names it in errors.
  explicit DownloadWriter(int fd, std::string path, std::size_t pieceSize = kPieceSize);
  ~DownloadWriter();
  DownloadWriter(const DownloadWriter&) = delete;
  DownloadWriter& operator=(const DownloadWriter&) = delete;

  // Takes the next bytes of the download. Throws FileSystemError when a
  // write fails.
  void append(std::string_view bytes);

  // Writes the last piece and answers the lowercase hex MD5 of every byte
  // taken; throws FileSystemError when the write fails. Called once.
  std::string finish();

  int64_t bytes() const { return taken_; }

  static constexpr std::size_t kPieceSize = 256 * 1024;

 private:
  struct Piece {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
  };
  void write(std::string_view bytes);
  void hash(std::string_view bytes);
  void hand(Piece piece);
  void work();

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
  bool receiverWaiting_ = false;  // for kRefill free pieces
  bool helperWaiting_ = false;    // for a queued piece
  std::thread helper_;
};

}  // namespace tw::engine
