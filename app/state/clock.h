#pragma once
// The one wall clock of the app layers. Every place above the engine that
// needs the time now reads it from the container's clockProvider, so a test
// sets the time for the whole app with one override:
//
//   Container c({clockProvider.overrideWithValue(Clock([&] { return nowMs; }))});
//
// The engine and core take their times as parameters; the app layers pass
// this clock's readings down. Durations and timers (steady clocks) are not
// wall-clock readings and stay where they are.

#include <QDate>
#include <QDateTime>
#include <chrono>
#include <cstdint>
#include <functional>

#include "app/state/container.h"

namespace tw::app {

class Clock {
 public:
  using NowMs = std::function<int64_t()>;

  // The system's clock.
  Clock();
  // A clock that answers what `nowMs` answers (milliseconds since the epoch).
  explicit Clock(NowMs nowMs);
  // A clock standing still at `ms`.
  static Clock fixedAt(int64_t ms);

  // Milliseconds since the epoch.
  int64_t nowMs() const { return nowMs_(); }
  // The same instant as a local date and time, and in UTC.
  QDateTime now() const;
  QDateTime nowUtc() const;
  // Today's local date.
  QDate today() const;
  std::chrono::system_clock::time_point nowPoint() const;

 private:
  NowMs nowMs_;
};

// The clock every reading of the time in the app layers goes through.
extern const Provider<Clock> clockProvider;

}  // namespace tw::app
