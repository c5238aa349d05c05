#pragma once
// One long-lived thread with a worker's small stack that runs each fuzz input
// in turn: a thread per input would cost more than the input itself.

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>

namespace tw::fuzzing {

class SmallStackWorker {
 public:
  explicit SmallStackWorker(std::size_t stackBytes = 256 * 1024) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackBytes);
    if (pthread_create(&thread_, &attr, &SmallStackWorker::loop, this) != 0) std::abort();
    pthread_attr_destroy(&attr);
  }
  // Must outlive every call: the thread never ends, so keep one for the
  // whole process and never destroy it.
  SmallStackWorker(const SmallStackWorker&) = delete;
  SmallStackWorker& operator=(const SmallStackWorker&) = delete;

  // Runs `fn` on the worker and waits; its exception is thrown again here.
  void run(const std::function<void()>& fn) {
    std::unique_lock lock(mutex_);
    job_ = &fn;
    error_ = nullptr;
    wake_.notify_all();
    done_.wait(lock, [&] { return job_ == nullptr; });
    if (error_) std::rethrow_exception(error_);
  }

 private:
  static void* loop(void* self) {
    auto* w = static_cast<SmallStackWorker*>(self);
    std::unique_lock lock(w->mutex_);
    while (true) {
      w->wake_.wait(lock, [&] { return w->job_ != nullptr; });
      try {
        (*w->job_)();
      } catch (...) {
        w->error_ = std::current_exception();
      }
      w->job_ = nullptr;
      w->done_.notify_all();
    }
    return nullptr;
  }

  pthread_t thread_{};
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void()>* job_ = nullptr;
  std::exception_ptr error_;
};

}  // namespace tw::fuzzing
