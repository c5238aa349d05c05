/*
 * Turns one millisecond reading, taken from the system or a supplied function, into local, UTC and
 * chrono forms.
 */
#include "app/state/clock.h"

namespace tw::app {

Clock::Clock() : nowMs_([] { return QDateTime::currentMSecsSinceEpoch(); }) {}

Clock::Clock(NowMs nowMs) : nowMs_(std::move(nowMs)) {}

Clock Clock::fixedAt(int64_t ms) {
  return Clock([ms] { return ms; });
}

QDateTime Clock::now() const {
  return QDateTime::fromMSecsSinceEpoch(nowMs());
}

QDateTime Clock::nowUtc() const {
  return QDateTime::fromMSecsSinceEpoch(nowMs(), Qt::UTC);
}

// The day turns at local midnight: at UTC+2, a reading of 22:30 UTC already gives the next date.
QDate Clock::today() const {
  return now().date();
}

std::chrono::system_clock::time_point Clock::nowPoint() const {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(nowMs()));
}

const Provider<Clock> clockProvider("clockProvider", [](Ref&) { return Clock(); });

}  // namespace tw::app
