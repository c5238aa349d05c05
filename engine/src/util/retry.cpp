#include "engine/src/util/retry.h"

namespace tw::engine {

bool RealSleeper::sleepFor(std::chrono::milliseconds duration, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // Nothing ever notifies without a stop, so the predicate is the stop alone.
  cv_.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

RealSleeper& RealSleeper::instance() {
  static RealSleeper sleeper;
  return sleeper;
}

}  // namespace tw::engine
