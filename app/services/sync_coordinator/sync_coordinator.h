#pragma once
// The one process-wide scheduler of sync runs. It follows the pairing list,
// arms an interval timer or a folder watch for every unpaused pairing whose
// schedule is not manual, admits run requests from the screens, the tray and
// its own schedules, and puts every admitted run of every pairing into one
// serial chain, so at most one run it drives is under way at a time. It knows
// nothing of the engine: a run is a call of a function it was given.
//
// Contract:
// - Admission is decided at the moment of the call: a refused request
//   answers `unavailable` without waiting; an admitted one answers when its
//   turn in the chain has come and its run has finished (`completed`), or
//   `unavailable` when at its turn the pairing is gone or paused, the
//   coordinator is disposed, or (background only) the pairing backs off.
// - Per pairing at most two background requests wait or run (one while a
//   manual request of it waits or runs); manual requests are not limited.
// - A step never starts inside the call that admitted it: it waits for the
//   chain's previous step and then for a turn of the event loop.
// - A background request that fails is recorded with `onError`; a manual
//   requester receives the failure itself.
// - Background runs that keep failing back off: after the n-th failed one in
//   a row, background requests of the pairing wait until
//   backoffDelay(n, cap) has passed (cap: the pairing's interval, or an hour
//   for a folder watch) and are then made once. Only the first failure of a
//   streak reaches `afterBackground`; a run that does not fail (manual runs
//   included) ends the streak, and so do pausing and changing the schedule.
// - Folder changes that the pairing's own runs make start no run (see
//   own_changes.h).
// - `dispose` ends the coordinator for good: every schedule is cancelled,
//   later requests are refused, steps still waiting answer `unavailable`
//   when their turn comes. A run under way is not stopped.
//
// Threading: event loop only. Timers, watch events, debounce timers and chain
// steps are event-loop callbacks; nothing locks. Hold the coordinator in the
// shared pointer `create` gives: waiting steps keep it alive.

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/data/models.h"
#include "app/services/sync_coordinator/folder_watch.h"
#include "app/services/sync_coordinator/timer_factory.h"
#include "app/state/sync_values.h"

namespace tw::app {

// What started a request.
enum class SyncTrigger { manual, background };

// The answer to a request: its run function was called at its turn
// (`completed`), or it was refused or dropped at its turn (`unavailable`).
enum class SyncAdmissionResult { completed, unavailable };

// What the screens show of a pairing's schedule.
struct ScheduleRuntime {
  // Time of the next interval run, epoch milliseconds; none for a watch.
  std::optional<int64_t> nextRunAtMs;
  // True while the pairing's folder is watched.
  bool watching = false;
  bool operator==(const ScheduleRuntime&) const = default;
};

using ScheduleRuntimeMap = std::map<std::string, ScheduleRuntime>;

// How long a burst of folder changes must be quiet before its one run.
inline constexpr std::chrono::milliseconds kFolderChangeDebounce{5000};

// The error recorded for a pairing whose watched folder is missing or gone.
inline constexpr const char* kFolderUnreachable = "Folder unreachable";

// `minutes` x 60000 as milliseconds, held at the largest 64-bit count when
// the product does not fit (a setup file may carry any interval).
int64_t intervalMs(int64_t minutes);

// The wait after the first failed background run of a streak, doubled after
// each further one, and the longest wait of a folder watch.
inline constexpr std::chrono::milliseconds kFirstBackoff{30'000};
inline constexpr std::chrono::milliseconds kMaxWatchBackoff{3'600'000};

// How long background requests wait after `failures` (at least 1) failed
// background runs in a row: kFirstBackoff x 2^(failures - 1), at most `cap`.
std::chrono::milliseconds backoffDelay(int failures, std::chrono::milliseconds cap);

class SyncCoordinator : public QObject, public std::enable_shared_from_this<SyncCoordinator> {
  Q_OBJECT
 public:
  // Runs one sync of the pairing; true when it ran.
  using RunPairing = std::function<QCoro::Task<bool>(std::string pairingId)>;
  // Runs one sync that approves that many deletions; true when it ran.
  using RunApproved = std::function<QCoro::Task<bool>(std::string pairingId, int64_t approvedDeleteCount)>;
  // Records an error text for the pairing.
  using OnError = std::function<void(const std::string& pairingId, const std::string& message)>;
  // Called after a background request whose run ran; its failure is ignored.
  using AfterBackground = std::function<QCoro::Task<>(std::string pairingId)>;
  // True when the pairing's run that has just ended failed (in whole or in
  // part).
  using LastRunFailed = std::function<bool(const std::string& pairingId)>;

  struct Collaborators {
    RunPairing runPairing;
    RunApproved runApproved;
    OnError onError;
    AfterBackground afterBackground;             // optional
    LastRunFailed lastRunFailed;                 // optional: no back-off without it
    std::shared_ptr<SyncAdmissionGate> gate;     // a new open gate when none
    std::shared_ptr<TimerFactory> timerFactory;  // the Qt timers when none
    std::shared_ptr<DirectoryWatcher> watcher;   // the platform watch when none
  };

  // Throws StateError when runPairing, runApproved or onError is missing.
  static std::shared_ptr<SyncCoordinator> create(Collaborators collaborators);
  ~SyncCoordinator() override;

  // Brings the schedules in line with a pairing list (a later pairing with
  // the same id replaces an earlier one). A schedule whose pairing is gone,
  // paused, or has another schedule kind, interval or folder is cancelled; a
  // schedule that stays keeps its timers and its watch. Applying the same
  // list twice changes nothing and publishes nothing. Nothing after dispose.
  // A folder that cannot be watched, or that goes away while watched, is
  // recorded with onError(id, "Folder unreachable") and has no entry in the
  // schedule view; it is tried again only when a later list drops and
  // re-arms its schedule (pausing and resuming, a new folder or schedule).
  void apply(const std::vector<data::Pairing>& pairings);

  // One run request of the pairing (see the contract above).
  QCoro::Task<SyncAdmissionResult> syncPairing(std::string pairingId,
                                               std::optional<int64_t> approvedDeleteCount = std::nullopt,
                                               SyncTrigger trigger = SyncTrigger::manual);

  // A request for every pairing of the last applied list, in its order;
  // completes when all have their answer. The first failure among them is
  // raised after all have answered.
  QCoro::Task<> syncAll(SyncTrigger trigger = SyncTrigger::manual);

  // Completes when every request admitted before the call has finished.
  QCoro::Task<> whenIdle();

  // A copy of the schedule view, taken now.
  ScheduleRuntimeMap scheduleRuntime() const { return runtime_; }
  // The number of published schedule-view changes, 0 at first.
  int64_t scheduleRuntimeRevision() const { return runtimeRevision_; }
  // True once dispose closed the change stream.
  bool isScheduleRuntimeChangesClosed() const { return disposed_; }

  void dispose();
  bool disposed() const { return disposed_; }

 Q_SIGNALS:
  // Revisions 1, 2, 3, ...: one after every change of the schedule view.
  void scheduleRuntimeChanges(qint64 revision);
  // Emitted once by dispose; no revision follows.
  void scheduleRuntimeChangesClosed();

 private:
  struct Schedule;
  struct Backoff;
  class ChainLink;

  explicit SyncCoordinator(Collaborators collaborators);

  static bool sameSchedule(const data::Pairing& a, const data::Pairing& b);
  const data::Pairing* unpausedPairing(const std::string& id) const;
  void armInterval(const std::shared_ptr<Schedule>& schedule);
  void watchPairing(const std::shared_ptr<Schedule>& schedule);
  void onFolderChange(const std::shared_ptr<Schedule>& schedule, const FolderChanges& changes);
  void beginOwnRun(const std::string& id);
  void endOwnRun(const std::string& id);
  bool recordBackgroundOutcome(const std::string& id, bool failed);
  void endStreak(const std::string& id);
  bool deferIfBackingOff(const std::string& id);
  std::chrono::milliseconds backoffCap(const std::string& id) const;
  void endBackoff(const std::string& id);
  void folderUnreachable(const std::string& id);
  void setRuntime(const std::string& id, ScheduleRuntime runtime);
  void removeRuntime(const std::string& id);
  void publishRuntime();
  void runInBackground(const std::string& id);
  void release(const std::string& id, SyncTrigger trigger);

  static QCoro::Task<SyncAdmissionResult> step(std::shared_ptr<SyncCoordinator> self,
                                               std::shared_ptr<ChainLink> previous, std::shared_ptr<ChainLink> mine,
                                               std::string pairingId, std::optional<int64_t> approvedDeleteCount,
                                               SyncTrigger trigger);
  static QCoro::Task<> backgroundRequest(std::shared_ptr<SyncCoordinator> self, std::string pairingId);

  Collaborators c_;
  std::map<std::string, data::Pairing> pairings_;
  std::vector<std::string> order_;  // ids of the last applied list, in its order
  std::map<std::string, std::shared_ptr<Schedule>> schedules_;
  ScheduleRuntimeMap runtime_;
  std::map<std::string, int> manualPending_;
  std::map<std::string, int> backgroundPending_;
  std::set<std::string> ownRuns_;  // pairings whose run is under way
  std::map<std::string, std::unique_ptr<Backoff>> backoffs_;
  std::shared_ptr<ChainLink> chain_;
  int64_t runtimeRevision_ = 0;
  bool disposed_ = false;
};

}  // namespace tw::app
