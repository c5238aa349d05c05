#pragma once
// One pairing's live status and the one place that runs it: turns the
// pairing, its account and credentials into the engine's input, starts a
// sync or a preview in a background worker, maps the worker's events onto
// the status as they arrive, and records the outcome of every sync (on a
// worker thread, awaited: the status leaves "syncing" once it is stored).
// A report the database refuses (full, read-only, locked) is kept with its
// conflicts and the status is an error that says so; the next syncNow
// writes what was kept before it runs, and runs only once that succeeds.
// What is kept lives as long as the controller (a quit loses it).
//
// Threading: event loop only. A run or preview of one pairing excludes any
// other of the same pairing (a second request is refused, not queued);
// different pairings' controllers are independent.
#include <QFuture>
#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/data/models.h"
#include "app/services/provider_factory/provider_factory.h"
#include "app/services/sync_runner/sync_runner.h"
#include "app/state/clock.h"
#include "app/state/container.h"
#include "app/state/pairing_status.h"
#include "app/state/sync_values.h"
#include "engine/src/model/report.h"
#include "engine/src/model/sync_types.h"

namespace tw::app {

// The message shown for a whole-run failure: the text up to its first line
// feed, then at most 200 characters (never cutting a character).
std::string firstLine(const std::string& text, size_t maxChars = 200);

class SyncController : public PairingRun, public std::enable_shared_from_this<SyncController> {
  Q_OBJECT
 public:
  // Starts as StatusIdle with the pairing's newest stored report.
  SyncController(Container& container, std::string pairingId);

  const std::string& pairingId() const { return pairingId_; }

  // Runs one sync; true when it ran (also when it failed and the failure was
  // recorded), false when the gate is suspended, a run or preview or a
  // conflict resolution of the pairing is under way, the pairing is paused
  // or unknown.
  // `approvedDeleteCount` is passed to the engine unchanged.
  QCoro::Task<bool> syncNow(std::optional<int64_t> approvedDeleteCount = std::nullopt);

  // The plan of the pairing without applying it; none when refused (as
  // syncNow refuses, but a paused pairing is previewed) or failed. The status is left as it was unless the preview
  // fails.
  QCoro::Task<std::optional<engine::SyncPlan>> preview();

  // Sets StatusError with the text unchanged; writes nothing.
  PairingStatus recordError(std::string message);

  // Completes when no run or preview of the pairing is under way.
  QCoro::Task<> whenIdle() override;
  bool busy() const override { return busy_; }

 Q_SIGNALS:
  void becameIdle();

 private:
  struct Resolved {
    data::Pairing pairing;
    data::ProviderSpec spec;
  };
  struct Run;
  using EventFn = std::function<void(Run&, const engine::SyncEvent&)>;

  bool begin();
  void finish();
  QCoro::Task<std::optional<Resolved>> resolve();
  // Shows the keyring wait in the status while the handle lives, and puts
  // the status from before back when the wait ends.
  std::shared_ptr<void> showKeyringWaits();
  QCoro::Task<> syncNowWith(Resolved resolved, std::optional<int64_t> approvedDeleteCount, int64_t startedAtMs);
  QCoro::Task<std::optional<engine::SyncPlan>> previewWith(Resolved resolved);
  // Starts the worker for `request` and hands each event to `onEvent` until
  // the stream ends or fails (the failure is kept in `run`).
  QCoro::Task<> follow(std::shared_ptr<Run> run, SyncRunRequest request, EventFn onEvent);
  // Built outside the coroutines: g++ 12 mishandles lambdas made inside one.
  static SyncRunStream::Handlers handlersFor(Run* run, SyncRunStream* stream, EventFn onEvent);
  EventFn recordingEvents(int64_t startedAtMs);
  static EventFn keepingThePlan();
  SyncRunRequest requestFor(const Resolved& resolved, bool previewOnly, std::optional<int64_t> approved);
  void onRunEvent(Run& run, const engine::SyncEvent& event, int64_t startedAtMs);
  // Starts storing a report on a worker thread: a whole run's (with its
  // conflicts, then the open conflict counts into `counts` when given) or,
  // with `reportOnly`, the report alone. The future holds the failure.
  QFuture<std::exception_ptr> startRecording(const std::string& pairingId, engine::SyncReport report,
                                             std::shared_ptr<ConflictCounts> counts, bool reportOnly = false);
  // Stores the failure report on a worker thread, then shows the error.
  QCoro::Task<> recordFailure(int64_t startedAtMs, std::string text);
  // A report the database refused: kept for the next run, the status says so.
  void keepUnstored(engine::SyncReport report, const std::exception_ptr& error);
  // Writes the kept reports, oldest first; false (and the error shown) while
  // the database still refuses them.
  QCoro::Task<bool> storeUnstored();
  int64_t nowMs() const;

  Container& container_;
  Clock clock_;
  std::string pairingId_;
  bool busy_ = false;
  // Reports (with their conflicts) whose recording failed, oldest first.
  std::vector<engine::SyncReport> unstored_;
};

extern const NotifierFamily<SyncController> syncControllerProvider;

// What providers need besides the account: the SFTP host keys file, kept
// beside the index database ("known_hosts").
extern const Provider<ProviderEnvironment> providerEnvironmentProvider;

}  // namespace tw::app
