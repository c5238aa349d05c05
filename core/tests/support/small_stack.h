#pragma once
// Runs a function on a thread with a small stack, as worker threads have, so
// a test sees a stack overflow that the main thread's large stack would hide.

#include <pthread.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <stdexcept>

namespace tw::testing {

// Runs `fn` on a new thread whose stack holds `stackBytes` and waits for it;
// an exception thrown by `fn` is thrown again here.
inline void runOnSmallStack(const std::function<void()>& fn, std::size_t stackBytes = 256 * 1024) {
  struct Job {
    const std::function<void()>* fn;
    std::exception_ptr error;
  } job{&fn, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stackBytes);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* j = static_cast<Job*>(arg);
        try {
          (*j->fn)();
        } catch (...) {
          j->error = std::current_exception();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("pthread_create failed");
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
}

}  // namespace tw::testing
