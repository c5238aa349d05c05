#pragma once
// Timers of the event loop, behind an interface so that schedules run on a
// fake clock in tests.
//
// All calls and all callbacks happen on the thread of the event loop that
// made the factory. A callback may destroy or cancel its own timer, start new
// timers and destroy other timers; it is never called after its timer was
// cancelled or destroyed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/state/clock.h"

namespace tw::app {

// One armed timer. Destroying it cancels it.
class Timer {
 public:
  virtual ~Timer() = default;

  // Stops the timer for good; its callback is not called afterwards. Does
  // nothing when it already fired (one-shot) or was cancelled.
  virtual void cancel() = 0;

  // True until a one-shot timer fired or any timer was cancelled.
  virtual bool isActive() const = 0;
};

class TimerFactory {
 public:
  virtual ~TimerFactory() = default;

  // Wall-clock time in milliseconds since the Unix epoch, for the run times
  // the screens show.
  virtual std::int64_t nowMs() const = 0;

  // A timer that calls `onFire` once, `delay` from now (at once, on the next
  // turn of the loop, when not above 0). Any delay a 64-bit millisecond count
  // holds is honoured, including those beyond a 32-bit platform timer.
  virtual std::unique_ptr<Timer> oneShot(std::chrono::milliseconds delay, std::function<void()> onFire) = 0;

  // A timer that calls `onFire` every `interval` (at least 1 ms) until it is
  // cancelled. Ticks missed while the loop was busy are not made up.
  virtual std::unique_ptr<Timer> periodic(std::chrono::milliseconds interval, std::function<void()> onFire) = 0;
};

// The longest single wait a platform timer takes: a signed 32-bit millisecond
// count, about 24.8 days.
inline constexpr std::chrono::milliseconds kMaxPlatformTimerStep{2'147'483'647};

// How long a timer that is `remaining` away from its deadline waits next:
// none when the deadline has come, else the remaining time rounded up to a
// whole millisecond and capped at `maxStep` (at least 1 ms). A timer that
// re-arms itself with this after each wait fires at its deadline however far
// away it is.
std::optional<std::chrono::milliseconds> nextTimerStep(std::chrono::nanoseconds remaining,
                                                       std::chrono::milliseconds maxStep);

// The production factory: Qt timers of the calling thread's event loop and
// `clock` (the container's, see clockProvider) for nowMs. `maxStep` is the
// platform limit; tests pass a small one.
std::unique_ptr<TimerFactory> makeQtTimerFactory(std::chrono::milliseconds maxStep = kMaxPlatformTimerStep,
                                                 Clock clock = {});

}  // namespace tw::app
