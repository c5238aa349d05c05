#include "providers/http/read_ahead.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tw::providers {
namespace {

// One piece of the stream. The buffers are made once per stream, without
// zero-filling, and go round between the two threads: a fresh zeroed
// megabyte per piece cost more CPU than the read itself.
struct Piece {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
};

struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Piece> filled;  // in stream order
  std::vector<Piece> free;   // buffers ready to be filled again
  std::size_t offset = 0;    // bytes of filled.front() already handed out
  bool ended = false;
  bool stopped = false;
  std::exception_ptr error;
};

class Stream {
 public:
  Stream(const BodySource& inner, std::size_t chunkSize, std::size_t depth) : shared_(std::make_shared<Shared>()) {
    thread_ = std::thread([shared = shared_, inner, chunkSize, depth] {
      std::size_t made = 0;
      try {
        BodyReader reader = inner();
        for (;;) {
          Piece piece;
          {
            std::unique_lock lock(shared->mutex);
            shared->changed.wait(lock, [&] { return shared->stopped || !shared->free.empty() || made < depth; });
            if (shared->stopped) return;
            if (!shared->free.empty()) {
              piece = std::move(shared->free.back());
              shared->free.pop_back();
            }
          }
          if (!piece.data) {
            piece.data.reset(new char[chunkSize]);
            ++made;
          }
          std::size_t filled = 0;
          try {
            while (filled < chunkSize) {
              std::size_t n = reader(piece.data.get() + filled, chunkSize - filled);
              if (n == 0) break;
              filled += n;
            }
          } catch (...) {
            // The bytes read before the failure still go out first.
            piece.size = filled;
            std::lock_guard lock(shared->mutex);
            if (filled > 0) shared->filled.push_back(std::move(piece));
            throw;
          }
          piece.size = filled;
          std::lock_guard lock(shared->mutex);
          if (filled == 0) {
            shared->ended = true;
            shared->changed.notify_all();
            return;
          }
          shared->filled.push_back(std::move(piece));
          shared->changed.notify_all();
          if (filled < chunkSize) {
            // A short fill means the inner stream reported its end.
            shared->ended = true;
            return;
          }
        }
      } catch (...) {
        std::lock_guard lock(shared->mutex);
        shared->error = std::current_exception();
        shared->changed.notify_all();
      }
    });
  }

  ~Stream() {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->stopped = true;
    }
    shared_->changed.notify_all();
    thread_.join();
  }

  std::size_t read(char* buffer, std::size_t size) {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [&] { return !shared_->filled.empty() || shared_->ended || shared_->error; });
    if (shared_->filled.empty()) {
      if (shared_->error) std::rethrow_exception(shared_->error);
      return 0;
    }
    Piece& front = shared_->filled.front();
    const std::size_t n = std::min(size, front.size - shared_->offset);
    const char* from = front.data.get() + shared_->offset;
    shared_->offset += n;
    const bool drained = shared_->offset == front.size;
    if (drained) {
      // The copy runs unlocked: the reader thread never touches a filled
      // piece, and the piece goes back to it only afterwards.
      Piece done = std::move(front);
      shared_->filled.pop_front();
      shared_->offset = 0;
      lock.unlock();
      std::memcpy(buffer, from, n);
      lock.lock();
      shared_->free.push_back(std::move(done));
      shared_->changed.notify_all();
      return n;
    }
    lock.unlock();
    std::memcpy(buffer, from, n);
    return n;
  }

 private:
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace

BodySource readAhead(BodySource inner, std::size_t chunkSize, std::size_t depth) {
  return [inner = std::move(inner), chunkSize, depth]() -> BodyReader {
    auto stream = std::make_shared<Stream>(inner, chunkSize, depth);
    return [stream](char* buffer, std::size_t size) { return stream->read(buffer, size); };
  };
}

}  // namespace tw::providers
