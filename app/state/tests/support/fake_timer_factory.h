#pragma once
// A TimerFactory on a manual clock: nothing fires until the test moves the
// clock with advance(). Single-threaded, like the event loop it stands for.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "app/services/sync_coordinator/timer_factory.h"

namespace tw::app::testing {

class FakeTimerFactory final : public TimerFactory {
 public:
  // The clock starts at `startMs` (epoch milliseconds).
  explicit FakeTimerFactory(std::int64_t startMs = 1'700'000'000'000);
  ~FakeTimerFactory() override;

  std::int64_t nowMs() const override;
  std::unique_ptr<Timer> oneShot(std::chrono::milliseconds delay, std::function<void()> onFire) override;
  std::unique_ptr<Timer> periodic(std::chrono::milliseconds interval, std::function<void()> onFire) override;

  // Moves the clock forward by `by`. Every timer due on the way fires in the
  // order of its deadline (ties in the order the timers were armed), with the
  // clock standing at that deadline; timers that the callbacks arm fire too
  // when they fall due within the span. advance(0ms) fires what is due now.
  void advance(std::chrono::milliseconds by);

  // Timers armed and neither fired (one-shot) nor cancelled.
  std::size_t activeCount() const;

  // Time from now to the earliest active deadline, or none.
  std::optional<std::chrono::milliseconds> nextDueIn() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tw::app::testing
