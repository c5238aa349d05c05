#include "providers/http/read_ahead.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace tw::providers {
namespace {

struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> chunks;
  std::size_t offset = 0;  // bytes of chunks.front() already handed out
  bool ended = false;
  bool stopped = false;
  std::exception_ptr error;
};

class Stream {
 public:
  Stream(const BodySource& inner, std::size_t chunkSize, std::size_t depth) : shared_(std::make_shared<Shared>()) {
    thread_ = std::thread([shared = shared_, inner, chunkSize, depth] {
      try {
        BodyReader reader = inner();
        for (;;) {
          {
            std::unique_lock lock(shared->mutex);
            shared->changed.wait(lock, [&] { return shared->stopped || shared->chunks.size() < depth; });
            if (shared->stopped) return;
          }
          std::string chunk(chunkSize, '\0');
          std::size_t filled = 0;
          try {
            while (filled < chunkSize) {
              std::size_t n = reader(chunk.data() + filled, chunkSize - filled);
              if (n == 0) break;
              filled += n;
            }
          } catch (...) {
            // The bytes read before the failure still go out first.
            chunk.resize(filled);
            std::lock_guard lock(shared->mutex);
            if (filled > 0) shared->chunks.push_back(std::move(chunk));
            throw;
          }
          chunk.resize(filled);
          std::lock_guard lock(shared->mutex);
          if (filled == 0) {
            shared->ended = true;
            shared->changed.notify_all();
            return;
          }
          shared->chunks.push_back(std::move(chunk));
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
    shared_->changed.wait(lock, [&] { return !shared_->chunks.empty() || shared_->ended || shared_->error; });
    if (shared_->chunks.empty()) {
      if (shared_->error) std::rethrow_exception(shared_->error);
      return 0;
    }
    std::string& front = shared_->chunks.front();
    const std::size_t n = std::min(size, front.size() - shared_->offset);
    std::memcpy(buffer, front.data() + shared_->offset, n);
    shared_->offset += n;
    if (shared_->offset == front.size()) {
      shared_->chunks.pop_front();
      shared_->offset = 0;
      shared_->changed.notify_all();
    }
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
