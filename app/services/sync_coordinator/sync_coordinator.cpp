#include "app/services/sync_coordinator/sync_coordinator.h"

#include <QTimer>
#include <algorithm>
#include <coroutine>
#include <exception>
#include <limits>
#include <utility>

#include "app/services/sync_coordinator/own_changes.h"
#include "core/errors.h"

namespace tw::app {

namespace {

int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

int countOf(const std::map<std::string, int>& counts, const std::string& id) {
  auto it = counts.find(id);
  return it == counts.end() ? 0 : it->second;
}

}  // namespace

int64_t intervalMs(int64_t minutes) {
  constexpr int64_t kMsPerMinute = 60'000;
  int64_t product = 0;
  if (__builtin_mul_overflow(minutes, kMsPerMinute, &product)) {
    return minutes > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return product;
}

std::chrono::milliseconds backoffDelay(int failures, std::chrono::milliseconds cap) {
  auto delay = std::min(kFirstBackoff, cap);
  for (int i = 1; i < failures; ++i) {
    if (delay >= cap / 2) return cap;
    delay *= 2;
  }
  return delay;
}

// One link of the serial chain: completes when its step has finished.
// Waiters resume on a later turn of the event loop, never inside the call
// that completes the link or that starts the wait, so a step never runs in
// the stack of whoever admitted it or of the step before it.
class SyncCoordinator::ChainLink {
 public:
  bool done() const { return done_; }

  void complete() {
    done_ = true;
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto waiter : waiters) resumeLater(waiter);
  }

  // Keep the link alive (a shared pointer in the waiting frame) while waiting.
  auto wait() {
    struct Awaiter {
      ChainLink& link;
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<> waiter) {
        if (link.done_) {
          resumeLater(waiter);
        } else {
          link.waiters_.push_back(waiter);
        }
      }
      void await_resume() const noexcept {}
    };
    return Awaiter{*this};
  }

 private:
  static void resumeLater(std::coroutine_handle<> waiter) {
    QTimer::singleShot(0, [waiter] { waiter.resume(); });
  }

  bool done_ = false;
  std::vector<std::coroutine_handle<>> waiters_;
};

// One armed schedule. Its timers and its watch call back into the
// coordinator only while they exist, and they exist only while it is active.
struct SyncCoordinator::Schedule {
  explicit Schedule(data::Pairing p) : pairing(std::move(p)) {}

  data::Pairing pairing;
  std::unique_ptr<Timer> intervalTimer;
  std::unique_ptr<Timer> debounce;
  std::unique_ptr<DirectoryWatch> watch;
  bool active = true;

  void cancel() {
    if (!active) return;
    active = false;
    intervalTimer.reset();
    debounce.reset();
    watch.reset();
  }
};

// A pairing's streak of failed background runs and the wait it imposes on
// its background requests.
struct SyncCoordinator::Backoff {
  int failures = 0;
  std::unique_ptr<Timer> wait;  // active while background requests wait
  bool deferred = false;        // one came during the wait
};

std::shared_ptr<SyncCoordinator> SyncCoordinator::create(Collaborators collaborators) {
  if (!collaborators.runPairing || !collaborators.runApproved || !collaborators.onError) {
    throw StateError("SyncCoordinator needs runPairing, runApproved and onError");
  }
  return std::shared_ptr<SyncCoordinator>(new SyncCoordinator(std::move(collaborators)));
}

SyncCoordinator::SyncCoordinator(Collaborators collaborators)
    : c_(std::move(collaborators)), chain_(std::make_shared<ChainLink>()) {
  if (!c_.gate) c_.gate = std::make_shared<SyncAdmissionGate>();
  if (!c_.timerFactory) c_.timerFactory = makeQtTimerFactory();
  if (!c_.watcher) c_.watcher = makePlatformDirectoryWatcher();
  chain_->complete();
}

SyncCoordinator::~SyncCoordinator() {
  for (auto& [id, schedule] : schedules_) schedule->cancel();
}

bool SyncCoordinator::sameSchedule(const data::Pairing& a, const data::Pairing& b) {
  return a.scheduleKind == b.scheduleKind && a.intervalMinutes == b.intervalMinutes && a.localPath == b.localPath;
}

const data::Pairing* SyncCoordinator::unpausedPairing(const std::string& id) const {
  auto it = pairings_.find(id);
  if (it == pairings_.end() || it->second.paused) return nullptr;
  return &it->second;
}

void SyncCoordinator::apply(const std::vector<data::Pairing>& pairings) {
  if (disposed_) return;
  std::map<std::string, data::Pairing> next;
  std::vector<std::string> order;
  for (const auto& pairing : pairings) {
    if (next.insert_or_assign(pairing.id, pairing).second) order.push_back(pairing.id);
  }

  const auto current = schedules_;
  for (const auto& [id, schedule] : current) {
    auto it = next.find(id);
    if (it != next.end() && !it->second.paused && sameSchedule(schedule->pairing, it->second)) continue;
    schedule->cancel();
    schedules_.erase(id);
    backoffs_.erase(id);
    removeRuntime(id);
  }

  pairings_ = std::move(next);
  order_ = std::move(order);

  for (const auto& id : std::vector<std::string>(order_)) {
    auto it = pairings_.find(id);
    if (it == pairings_.end()) continue;  // an earlier callback applied another list
    const data::Pairing& pairing = it->second;
    if (pairing.paused || pairing.scheduleKind == data::ScheduleKind::manual || schedules_.contains(id)) continue;
    auto schedule = std::make_shared<Schedule>(pairing);
    schedules_[id] = schedule;
    if (pairing.scheduleKind == data::ScheduleKind::onChange) {
      watchPairing(schedule);
    } else {
      armInterval(schedule);
    }
  }
}

void SyncCoordinator::armInterval(const std::shared_ptr<Schedule>& schedule) {
  if (!schedule->active) return;
  const auto& minutes = schedule->pairing.intervalMinutes;
  if (!minutes || *minutes <= 0) return;
  const int64_t delayMs = intervalMs(*minutes);
  std::weak_ptr<Schedule> weak = schedule;
  schedule->intervalTimer = c_.timerFactory->oneShot(std::chrono::milliseconds{delayMs}, [this, weak] {
    auto fired = weak.lock();
    if (!fired || !fired->active || disposed_) return;
    // The next run is counted from this moment, while this one may still wait.
    armInterval(fired);
    runInBackground(fired->pairing.id);
  });
  setRuntime(schedule->pairing.id, ScheduleRuntime{saturatingAdd(c_.timerFactory->nowMs(), delayMs), false});
}

void SyncCoordinator::watchPairing(const std::shared_ptr<Schedule>& schedule) {
  const std::string id = schedule->pairing.id;
  std::weak_ptr<Schedule> weak = schedule;
  try {
    schedule->watch = c_.watcher->watch(
        QString::fromStdString(schedule->pairing.localPath),
        [this, weak](const FolderChanges& changes) {
          if (auto changed = weak.lock()) onFolderChange(changed, changes);
        },
        [this, weak] {
          auto gone = weak.lock();
          if (!gone || !gone->active) return;
          // The folder is no longer watched, so the view stops saying so.
          removeRuntime(gone->pairing.id);
          folderUnreachable(gone->pairing.id);
        });
  } catch (const FileSystemError&) {
    folderUnreachable(id);
    return;
  }
  setRuntime(id, ScheduleRuntime{std::nullopt, true});
}

void SyncCoordinator::onFolderChange(const std::shared_ptr<Schedule>& schedule, const FolderChanges& changes) {
  if (!schedule->active || disposed_) return;
  const bool ownRun = ownRuns_.contains(schedule->pairing.id);
  if (std::none_of(changes.begin(), changes.end(),
                   [ownRun](const FolderChange& change) { return mayBeUsersChange(change, ownRun); }))
    return;
  std::weak_ptr<Schedule> weak = schedule;
  // Replacing the timer cancels the one a previous change started.
  schedule->debounce = c_.timerFactory->oneShot(kFolderChangeDebounce, [this, weak] {
    auto quiet = weak.lock();
    if (!quiet || !quiet->active || disposed_) return;
    runInBackground(quiet->pairing.id);
  });
}

void SyncCoordinator::folderUnreachable(const std::string& id) {
  if (disposed_ || !pairings_.contains(id)) return;
  c_.onError(id, kFolderUnreachable);
}

void SyncCoordinator::setRuntime(const std::string& id, ScheduleRuntime runtime) {
  auto it = runtime_.find(id);
  if (it != runtime_.end() && it->second == runtime) return;
  runtime_[id] = runtime;
  publishRuntime();
}

void SyncCoordinator::removeRuntime(const std::string& id) {
  if (runtime_.erase(id) > 0) publishRuntime();
}

void SyncCoordinator::publishRuntime() {
  if (disposed_) return;
  ++runtimeRevision_;
  Q_EMIT scheduleRuntimeChanges(runtimeRevision_);
}

void SyncCoordinator::runInBackground(const std::string& id) {
  // Made once when the wait is over.
  if (deferIfBackingOff(id)) return;
  // Runs on by itself; the coroutine frame keeps the coordinator alive.
  backgroundRequest(shared_from_this(), id);
}

void SyncCoordinator::beginOwnRun(const std::string& id) {
  ownRuns_.insert(id);
}

void SyncCoordinator::endOwnRun(const std::string& id) {
  // Whatever the run wrote into the folder is in the watch's queue by now:
  // it is read while the run still counts as under way, not on a later turn
  // of the loop that would take it for the user's.
  auto it = schedules_.find(id);
  if (it != schedules_.end() && it->second->active && it->second->watch) it->second->watch->flush();
  ownRuns_.erase(id);
}

bool SyncCoordinator::recordBackgroundOutcome(const std::string& id, bool failed) {
  if (!c_.lastRunFailed || disposed_ || !pairings_.contains(id)) return true;
  if (!failed) {
    endStreak(id);
    return true;
  }
  auto& slot = backoffs_[id];
  if (!slot) slot = std::make_unique<Backoff>();
  Backoff& backoff = *slot;
  ++backoff.failures;
  backoff.wait =
      c_.timerFactory->oneShot(backoffDelay(backoff.failures, backoffCap(id)), [this, id] { endBackoff(id); });
  return backoff.failures == 1;
}

void SyncCoordinator::endStreak(const std::string& id) {
  auto it = backoffs_.find(id);
  if (it == backoffs_.end()) return;
  const bool deferred = it->second->deferred;
  backoffs_.erase(it);
  // A change that came during the wait may be newer than this run's scan.
  if (deferred && !disposed_) runInBackground(id);
}

std::chrono::milliseconds SyncCoordinator::backoffCap(const std::string& id) const {
  auto it = pairings_.find(id);
  if (it != pairings_.end() && it->second.scheduleKind == data::ScheduleKind::interval && it->second.intervalMinutes &&
      *it->second.intervalMinutes > 0)
    return std::chrono::milliseconds{intervalMs(*it->second.intervalMinutes)};
  return kMaxWatchBackoff;
}

bool SyncCoordinator::deferIfBackingOff(const std::string& id) {
  auto it = backoffs_.find(id);
  if (it == backoffs_.end() || !it->second->wait || !it->second->wait->isActive()) return false;
  it->second->deferred = true;
  return true;
}

void SyncCoordinator::endBackoff(const std::string& id) {
  auto it = backoffs_.find(id);
  if (it == backoffs_.end() || disposed_ || !it->second->deferred) return;
  it->second->deferred = false;
  backgroundRequest(shared_from_this(), id);
}

QCoro::Task<> SyncCoordinator::backgroundRequest(std::shared_ptr<SyncCoordinator> self, std::string pairingId) {
  std::string failure;
  try {
    co_await self->syncPairing(pairingId, std::nullopt, SyncTrigger::background);
    co_return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "Unknown error";
  }
  // After dispose the state that records errors may be gone.
  if (self->disposed_) co_return;
  try {
    self->c_.onError(pairingId, failure);
  } catch (...) {
    // Nobody waits for a background request; a failing record ends here.
  }
}

QCoro::Task<SyncAdmissionResult> SyncCoordinator::syncPairing(std::string pairingId,
                                                              std::optional<int64_t> approvedDeleteCount,
                                                              SyncTrigger trigger) {
  if (disposed_ || c_.gate->suspended() || !unpausedPairing(pairingId)) co_return SyncAdmissionResult::unavailable;
  if (trigger == SyncTrigger::background) {
    const int limit = manualPending_.contains(pairingId) ? 1 : 2;
    if (countOf(backgroundPending_, pairingId) >= limit) co_return SyncAdmissionResult::unavailable;
    ++backgroundPending_[pairingId];
  } else {
    ++manualPending_[pairingId];
  }
  auto previous = chain_;
  auto mine = std::make_shared<ChainLink>();
  chain_ = mine;
  co_return co_await step(shared_from_this(), std::move(previous), std::move(mine), std::move(pairingId),
                          approvedDeleteCount, trigger);
}

QCoro::Task<SyncAdmissionResult> SyncCoordinator::step(std::shared_ptr<SyncCoordinator> self,
                                                       std::shared_ptr<ChainLink> previous,
                                                       std::shared_ptr<ChainLink> mine, std::string pairingId,
                                                       std::optional<int64_t> approvedDeleteCount,
                                                       SyncTrigger trigger) {
  co_await previous->wait();
  previous.reset();
  auto result = SyncAdmissionResult::unavailable;
  std::exception_ptr failure;
  try {
    // The gate is not read here: a request admitted before a suspension
    // reaches the controller, which refuses to run.
    // A background request admitted before a failure of its pairing waits
    // with the others for the back-off to end.
    const bool heldBack = trigger == SyncTrigger::background && self->deferIfBackingOff(pairingId);
    if (!self->disposed_ && self->unpausedPairing(pairingId) && !heldBack) {
      bool ran = false;
      self->beginOwnRun(pairingId);
      try {
        if (approvedDeleteCount) {
          ran = co_await self->c_.runApproved(pairingId, *approvedDeleteCount);
        } else {
          ran = co_await self->c_.runPairing(pairingId);
        }
      } catch (...) {
        self->endOwnRun(pairingId);
        if (trigger == SyncTrigger::background) self->recordBackgroundOutcome(pairingId, true);
        throw;
      }
      self->endOwnRun(pairingId);
      bool notify = true;
      if (ran) {
        const bool failed = self->c_.lastRunFailed && self->c_.lastRunFailed(pairingId);
        if (trigger == SyncTrigger::background) {
          // One notification per streak of failures, not one per run.
          notify = self->recordBackgroundOutcome(pairingId, failed);
        } else if (!failed) {
          self->endStreak(pairingId);
        }
      }
      if (trigger == SyncTrigger::background && ran && notify && self->c_.afterBackground && !self->disposed_) {
        try {
          co_await self->c_.afterBackground(pairingId);
        } catch (...) {
          // A notification that cannot be shown does not fail the run.
        }
      }
      result = SyncAdmissionResult::completed;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  self->release(pairingId, trigger);
  mine->complete();
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

void SyncCoordinator::release(const std::string& id, SyncTrigger trigger) {
  auto& counts = trigger == SyncTrigger::manual ? manualPending_ : backgroundPending_;
  auto it = counts.find(id);
  if (it == counts.end()) return;  // emptied by dispose
  if (--it->second <= 0) counts.erase(it);
}

QCoro::Task<> SyncCoordinator::syncAll(SyncTrigger trigger) {
  std::vector<QCoro::Task<SyncAdmissionResult>> requests;
  for (const auto& id : std::vector<std::string>(order_)) requests.push_back(syncPairing(id, std::nullopt, trigger));
  std::exception_ptr first;
  for (auto& request : requests) {
    try {
      co_await request;
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

QCoro::Task<> SyncCoordinator::whenIdle() {
  // Admission is decided within the request's call, so no request is ever
  // half admitted here: the chain's tail is all there is to wait for.
  auto tail = chain_;
  if (!tail->done()) co_await tail->wait();
}

void SyncCoordinator::dispose() {
  if (disposed_) return;
  disposed_ = true;
  auto schedules = std::move(schedules_);
  schedules_.clear();
  for (auto& [id, schedule] : schedules) schedule->cancel();
  runtime_.clear();
  backoffs_.clear();
  ownRuns_.clear();
  manualPending_.clear();
  backgroundPending_.clear();
  pairings_.clear();
  order_.clear();
  Q_EMIT scheduleRuntimeChangesClosed();
}

}  // namespace tw::app
