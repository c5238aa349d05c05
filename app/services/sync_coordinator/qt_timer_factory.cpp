// Qt timers that wait any 64-bit millisecond delay: a Qt timer holds at most
// a 32-bit millisecond count, so a longer wait is made of steps, each re-armed
// against a monotonic deadline until the deadline has come.

#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>

#include "app/services/sync_coordinator/timer_factory.h"

namespace tw::app {

using namespace std::chrono_literals;

std::optional<std::chrono::milliseconds> nextTimerStep(std::chrono::nanoseconds remaining,
                                                       std::chrono::milliseconds maxStep) {
  if (remaining <= 0ns) return std::nullopt;
  const auto cap = std::max(maxStep, 1ms);
  const auto rounded = std::chrono::ceil<std::chrono::milliseconds>(remaining);
  return std::min(rounded, cap);
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// `now` + `delay`, or the clock's end when that lies beyond it.
SteadyClock::time_point deadlineAfter(SteadyClock::time_point now, std::chrono::milliseconds delay) {
  if (delay <= 0ms) return now;
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::time_point::max() - now);
  if (delay >= room) return SteadyClock::time_point::max();
  return now + delay;
}

class QtTimer final : public Timer {
 public:
  QtTimer(std::chrono::milliseconds delay, bool repeat, std::chrono::milliseconds maxStep, std::function<void()> onFire)
      : repeat_(repeat),
        period_(repeat ? std::max(delay, 1ms) : delay),
        maxStep_(std::clamp(maxStep, std::chrono::milliseconds{1ms}, kMaxPlatformTimerStep)),
        onFire_(std::move(onFire)),
        timer_(new QTimer) {
    timer_->setSingleShot(true);
    // Coarse timers may fire up to 5% late, which for a six-hour interval is
    // a quarter of an hour; the steps re-check the deadline anyway.
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, timer_, [this] { onStep(); });
    deadline_ = deadlineAfter(SteadyClock::now(), period_);
    arm();
  }

  ~QtTimer() override {
    cancel();
    // This may run inside the timer's own timeout signal, so the QTimer goes
    // when the loop is next free.
    timer_->deleteLater();
  }

  void cancel() override {
    if (!active_) return;
    active_ = false;
    timer_->stop();
    QObject::disconnect(timer_, nullptr, nullptr, nullptr);
  }

  bool isActive() const override { return active_; }

 private:
  void arm() {
    const auto step = nextTimerStep(deadline_ - SteadyClock::now(), maxStep_);
    timer_->start(step ? static_cast<int>(step->count()) : 0);
  }

  void onStep() {
    if (!active_) return;
    const auto now = SteadyClock::now();
    if (const auto step = nextTimerStep(deadline_ - now, maxStep_)) {
      timer_->start(static_cast<int>(step->count()));
      return;
    }
    if (repeat_) {
      deadline_ = deadlineAfter(deadline_, period_);
      if (deadline_ <= now) deadline_ = deadlineAfter(now, period_);
      arm();
    } else {
      active_ = false;
    }
    // The callback may destroy this timer, so it runs from a copy and
    // nothing of this object is touched after it.
    auto onFire = onFire_;
    onFire();
  }

  bool active_ = true;
  const bool repeat_;
  const std::chrono::milliseconds period_;
  const std::chrono::milliseconds maxStep_;
  const std::function<void()> onFire_;
  QTimer* timer_;
  SteadyClock::time_point deadline_;
};

class QtTimerFactory final : public TimerFactory {
 public:
  QtTimerFactory(std::chrono::milliseconds maxStep, Clock clock) : maxStep_(maxStep), clock_(std::move(clock)) {}

  std::int64_t nowMs() const override { return clock_.nowMs(); }

  std::unique_ptr<Timer> oneShot(std::chrono::milliseconds delay, std::function<void()> onFire) override {
    return std::make_unique<QtTimer>(delay, false, maxStep_, std::move(onFire));
  }

  std::unique_ptr<Timer> periodic(std::chrono::milliseconds interval, std::function<void()> onFire) override {
    return std::make_unique<QtTimer>(interval, true, maxStep_, std::move(onFire));
  }

 private:
  std::chrono::milliseconds maxStep_;
  Clock clock_;
};

}  // namespace

std::unique_ptr<TimerFactory> makeQtTimerFactory(std::chrono::milliseconds maxStep, Clock clock) {
  return std::make_unique<QtTimerFactory>(maxStep, std::move(clock));
}

}  // namespace tw::app
