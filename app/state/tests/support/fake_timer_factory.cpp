/*
 * Simulates timers as entries in a shared state that advance() works through on a manual clock.
 * Arming stores a deadline and callback under a new id and returns a handle that knows only the id
 * and a weak reference to the state. advance() repeatedly takes the earliest due entry, sets the
 * clock to its deadline and runs its callback. A handle may therefore outlive both its entry and
 * the factory.
 */
#include "app/state/tests/support/fake_timer_factory.h"

#include <limits>
#include <utility>

namespace tw::app::testing {

using namespace std::chrono_literals;

struct FakeTimerFactory::State {
  struct Entry {
    std::int64_t deadlineMs;
    std::int64_t periodMs;  // 0 for a one-shot timer
    std::function<void()> onFire;
  };
  std::int64_t nowMs;
  // Ids only count up, so the handle of a fired timer can't cancel a later one.
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, Entry> entries;  // by arming order

  // The entry due first at or before `limitMs`, or entries.end().
  std::map<std::uint64_t, Entry>::iterator firstDue(std::int64_t limitMs) {
    auto best = entries.end();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->second.deadlineMs > limitMs) continue;
      // The strict comparison keeps the lower id when deadlines are equal, which gives ties their
      // arming order.
      if (best == entries.end() || it->second.deadlineMs < best->second.deadlineMs) best = it;
    }
    return best;
  }
};

namespace {

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  // Compares before adding, because signed overflow is undefined: with a = max - 5 and b = 10, a
  // exceeds max - 10 and the result is max.
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  return a + b;
}

class FakeTimer final : public Timer {
 public:
  FakeTimer(std::weak_ptr<FakeTimerFactory::State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
  ~FakeTimer() override { cancel(); }

  void cancel() override {
    // Erasing an absent id does nothing, so cancelling twice or after a one-shot has fired is
    // harmless.
    if (auto state = state_.lock()) state->entries.erase(id_);
  }

  bool isActive() const override {
    auto state = state_.lock();
    return state && state->entries.count(id_) > 0;
  }

 private:
  std::weak_ptr<FakeTimerFactory::State> state_;
  std::uint64_t id_;
};

std::unique_ptr<Timer> arm(const std::shared_ptr<FakeTimerFactory::State>& state, std::int64_t delayMs,
                           std::int64_t periodMs, std::function<void()> onFire) {
  const auto id = state->nextId++;
  state->entries.emplace(
      id, FakeTimerFactory::State::Entry{saturatingAdd(state->nowMs, std::max<std::int64_t>(delayMs, 0)), periodMs,
                                         std::move(onFire)});
  return std::make_unique<FakeTimer>(state, id);
}

}  // namespace

FakeTimerFactory::FakeTimerFactory(std::int64_t startMs) : state_(std::make_shared<State>()) {
  state_->nowMs = startMs;
}

FakeTimerFactory::~FakeTimerFactory() = default;

std::int64_t FakeTimerFactory::nowMs() const {
  return state_->nowMs;
}

std::unique_ptr<Timer> FakeTimerFactory::oneShot(std::chrono::milliseconds delay, std::function<void()> onFire) {
  return arm(state_, delay.count(), 0, std::move(onFire));
}

std::unique_ptr<Timer> FakeTimerFactory::periodic(std::chrono::milliseconds interval, std::function<void()> onFire) {
  // At least 1 ms, since a stored period of 0 marks a one-shot timer.
  const auto period = std::max<std::int64_t>(interval.count(), 1);
  return arm(state_, period, period, std::move(onFire));
}

void FakeTimerFactory::advance(std::chrono::milliseconds by) {
  // This copy keeps the state alive should a callback destroy the factory.
  const auto state = state_;
  const auto target = saturatingAdd(state->nowMs, std::max<std::int64_t>(by.count(), 0));
  // The search starts afresh after each callback, which may arm or cancel timers. With a 10 ms
  // periodic and a 25 ms one-shot, advance(30ms) fires at 10, 20, 25 and 30.
  for (auto it = state->firstDue(target); it != state->entries.end(); it = state->firstDue(target)) {
    state->nowMs = std::max(state->nowMs, it->second.deadlineMs);
    // Copied out because the erase below, or a callback cancelling its own timer, destroys the
    // stored function.
    auto onFire = it->second.onFire;
    if (it->second.periodMs > 0) {
      it->second.deadlineMs = saturatingAdd(it->second.deadlineMs, it->second.periodMs);
    } else {
      state->entries.erase(it);
    }
    onFire();
  }
  state->nowMs = target;
}

std::size_t FakeTimerFactory::activeCount() const {
  return state_->entries.size();
}

std::optional<std::chrono::milliseconds> FakeTimerFactory::nextDueIn() const {
  auto it = state_->firstDue(std::numeric_limits<std::int64_t>::max());
  if (it == state_->entries.end()) return std::nullopt;
  return std::chrono::milliseconds{std::max<std::int64_t>(it->second.deadlineMs - state_->nowMs, 0)};
}

}  // namespace tw::app::testing
