#pragma once
// The bounded retry of one operation: at most 3 attempts, waiting 500 ms
// after the first failure and 1000 ms after the second, as long as the
// provider calls the error transient.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>
#include <type_traits>

namespace tw::engine {

// Waits between attempts. Injected so that tests do not wait for real.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Waits for `duration` unless `stop` is requested first; answers false
  // when the wait ended because of the stop. Thread-safe.
  virtual bool sleepFor(std::chrono::milliseconds duration, std::stop_token stop) = 0;
};

// Waits on a condition variable, woken at once by a stop request.
class RealSleeper final : public Sleeper {
 public:
  bool sleepFor(std::chrono::milliseconds duration, std::stop_token stop) override;
  // One shared instance for production callers.
  static RealSleeper& instance();

 private:
  std::mutex mutex_;
  std::condition_variable_any cv_;
};

using TransientTest = std::function<bool(const std::exception_ptr&)>;

inline constexpr int kRetryMaxAttempts = 3;
inline constexpr std::chrono::milliseconds kRetryFirstDelay{500};

// Runs `op` and answers its result. An error the test calls transient is
// retried after the wait, up to 3 attempts in all; any other error, the
// error of the third attempt, and the last error when `stop` is requested
// during a wait, are rethrown as the original object, unchanged. Every error,
// whatever its type, is offered to `isTransient`; a test that itself throws
// counts as "not transient".
template <class F>
auto withRetry(F&& op, const TransientTest& isTransient, Sleeper& sleeper, std::stop_token stop = {})
    -> std::invoke_result_t<F&> {
  auto delay = kRetryFirstDelay;
  for (int attempt = 1;; ++attempt) {
    try {
      return op();
    } catch (...) {
      bool transient = false;
      try {
        transient = isTransient && isTransient(std::current_exception());
      } catch (...) {
        transient = false;
      }
      if (!transient || attempt >= kRetryMaxAttempts) throw;
      if (stop.stop_requested() || !sleeper.sleepFor(delay, stop)) throw;
      delay *= 2;
    }
  }
}

}  // namespace tw::engine
