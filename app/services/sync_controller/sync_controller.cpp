/*
 * Runs the syncs and previews of one pairing as coroutines, one at a time. A sync claims the busy
 * flag, stores reports left over from failed writes, looks up the pairing and its credentials,
 * builds a request and follows the runner's event stream into a shared `Run`. The outcome is then
 * written on a worker thread, and only after that does the status change. A preview takes the same
 * path up to the stream but keeps just the plan and stores nothing. Errors end up in the pairing's
 * status, and those of a sync also in a report.
 */
#include "app/services/sync_controller/sync_controller.h"

#include <algorithm>
#include <filesystem>

#include <QtConcurrent/QtConcurrent>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include "app/data/app_database.h"
#include "app/data/pairing_config.h"
#include "app/data/pairing_folders.h"
#include "app/state/home_folder.h"
#include "app/state/pairings_notifier.h"
#include "app/state/settings_notifier.h"
#include "app/state/startup_values.h"
#include "app/state/sync_values.h"
#include "core/errors.h"

namespace tw::app {
namespace {

constexpr const char* kCredentialsMissing = "Account not found or credentials missing";

// Wakes the coroutine that waits for a run's stream to end.
class RunSignal : public QObject {
  Q_OBJECT
 Q_SIGNALS:
  // Emitted on a normal end and on a failure alike; the waiter tells them apart by `ended` and
  // `failure` in `Run`.
  void settled();
};

// A write of the application database, run on a worker thread.
using DatabaseWrite = std::function<void(data::AppDatabase&)>;

// Runs `write` on the thread pool; the future holds its failure, if any.
// The worker shares the object (its lock serialises the calls) and keeps it
// alive: a quit while the write runs waits for the pool, so it is not lost.
QFuture<std::exception_ptr> onWorker(std::shared_ptr<data::AppDatabase> db, DatabaseWrite write) {
  return QtConcurrent::run([db = std::move(db), write = std::move(write)]() -> std::exception_ptr {
    // The exception travels as a value, so awaiting the future does not throw for a failed write;
    // null means it succeeded.
    try {
      write(*db);
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  });
}

// A finished run's report with its conflicts, then (when asked) the open
// conflict counts that include them.
DatabaseWrite recordingRun(std::string pairingId, engine::SyncReport report, std::shared_ptr<ConflictCounts> counts) {
  // The worker fills the object behind `counts`, which the caller also holds, so the caller may
  // read it only after the future has finished.
  return [pairingId = std::move(pairingId), report = std::move(report), counts](data::AppDatabase& db) {
    db.recordRun(pairingId, report);
    if (counts) *counts = db.openConflictCounts();
  };
}

DatabaseWrite recordingReport(std::string pairingId, engine::SyncReport report) {
  return [pairingId = std::move(pairingId), report = std::move(report)](data::AppDatabase& db) {
    db.insertReport(pairingId, report);
  };
}

}  // namespace

// The limit counts UTF-8 characters, not bytes. With `maxChars` 2, "aéb" (four bytes) is cut at
// byte 3 and gives "aé". Text without a newline is taken whole before the limit applies.
std::string firstLine(const std::string& text, size_t maxChars) {
  auto line = text.substr(0, text.find('\n'));
  size_t chars = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;  // inside a character
    // Reached only at the first byte of a character, so the cut never splits one.
    if (chars == maxChars) return line.substr(0, i);
    ++chars;
  }
  return line;
}

// What one sync's event handling keeps between events.
struct SyncController::Run {
  // Operations finished so far, failed ones included.
  int64_t count = 0;
  int64_t total = 0;
  std::exception_ptr failure;
  std::optional<engine::SyncPlan> plan;  // a preview's last plan, or the plan held back
  // The report of the run's end, recorded once the stream has ended.
  std::optional<engine::SyncReport> outcome;
  // Set by the stream's normal end alone; after a failure it can stay false.
  bool ended = false;
  RunSignal signal;
};

// The base is initialised before the members, so it can still use `pairingId` for the last stored
// report before the id is moved away.
SyncController::SyncController(Container& container, std::string pairingId)
    : PairingRun(StatusIdle{container.read(appDatabaseProvider)->lastReport(pairingId)}),
      container_(container),
      clock_(container.read(clockProvider)),
      pairingId_(std::move(pairingId)) {}

int64_t SyncController::nowMs() const {
  return clock_.nowMs();
}

// Claims the pairing for one run. Each caller that gets true must reach `finish`, or later runs
// are refused and `whenIdle` keeps waiting.
bool SyncController::begin() {
  if (busy_) return false;
  busy_ = true;
  return true;
}

void SyncController::finish() {
  // Cleared before the signal, so that a waiter woken by it finds the pairing idle.
  busy_ = false;
  Q_EMIT becameIdle();
}

QCoro::Task<> SyncController::whenIdle() {
  // Keeps the controller alive while the coroutine is suspended. The loop tests the flag again
  // after each signal, since another run may have begun in between.
  auto self = shared_from_this();
  while (busy_) co_await qCoro(this, &SyncController::becameIdle);
}

// Shows the error without storing a report, unlike `recordFailure`.
PairingStatus SyncController::recordError(std::string message) {
  setState(StatusError{std::move(message)});
  return state();
}

// Null has two causes: a pairing that is no longer listed leaves the status as it was, while
// missing credentials also set an error.
QCoro::Task<std::optional<SyncController::Resolved>> SyncController::resolve() {
  std::optional<data::Pairing> pairing;
  for (const auto& p : container_.read(pairingsProvider))
    if (p.id == pairingId_) {
      // Copied, so the result does not depend on the list staying unchanged during the await
      // below.
      pairing = p;
      break;
    }
  if (!pairing) co_return std::nullopt;
  auto waits = showKeyringWaits();
  auto spec = co_await container_.readAsync(remoteSpecForPairingProvider(pairingId_));
  // Ends the listening and puts the earlier status back. If the await throws, destroying the
  // handle does the same.
  waits.reset();
  if (!spec) {
    setState(StatusError{kCredentialsMissing});
    co_return std::nullopt;
  }
  co_return Resolved{*pairing, *spec};
}

// Shows a waiting status while the keyring waits for the user, for as long as the caller holds the
// returned handle. The handle wraps a null pointer, but a shared_ptr runs its custom deleter for
// null too, and that deleter does the cleanup.
std::shared_ptr<void> SyncController::showKeyringWaits() {
  auto& backend = container_.read(secretsProvider)->backend();
  // Shared because the listener and the deleter each hold a copy of `show` and must see the same
  // saved status.
  auto before = std::make_shared<PairingStatus>(state());
  const PairingStatus waiting = StatusSyncing{0, 0, std::nullopt, true};
  // Saves the status only on entering the wait. From idle, a count of 1 saves idle and shows the
  // wait, 2 changes nothing, and 0 brings idle back. A status set by someone else meanwhile is
  // left alone.
  auto show = [this, before, waiting](int waits) {
    if (waits > 0 && state() != waiting) {
      *before = state();
      setState(waiting);
    } else if (waits == 0 && state() == waiting) {
      setState(*before);
    }
  };
  // A wait already under way is shown at once instead of at the next change.
  if (backend.waitingForUser() > 0) show(backend.waitingForUser());
  auto listening = backend.onWaitingChanged(show);
  // Leaving: a wait still shown ends with the handle.
  return std::shared_ptr<void>(nullptr, [this, listening, show](void*) mutable {
    listening.reset();
    show(0);
  });
}

// False means that nothing was run: syncs are suspended, a resolution is under way, the pairing is
// busy, paused or gone. True does not mean success; a failed run returns it too, and the status
// tells the result.
QCoro::Task<bool> SyncController::syncNow(std::optional<int64_t> approvedDeleteCount) {
  auto self = shared_from_this();
  if (container_.read(syncAdmissionGateProvider)->suspended()) co_return false;
  if (container_.read(resolutionsUnderWayProvider)->underWay(pairingId_)) co_return false;
  if (!begin()) co_return false;
  // Taken before the leftovers are stored and the credentials are read, so the reported duration
  // includes both.
  int64_t startedAtMs = nowMs();
  bool ran = true;
  // Carried out of the handler because a coroutine cannot `co_await` inside a catch block, and
  // recording the failure needs to.
  std::exception_ptr failure;
  try {
    // Nothing runs while an earlier run's results wait: the conflict copies
    // this one made would go unrecorded as well.
    bool stored = co_await storeUnstored();
    std::optional<Resolved> resolved;
    if (stored) resolved = co_await resolve();
    if (!stored) {
      // The status says why.
    } else if (!resolved) {
      // An error in the status is stored as a failed run; without one the pairing is gone and
      // there is nothing to report.
      if (auto* error = std::get_if<StatusError>(&state())) {
        auto message = error->message;
        co_await recordFailure(startedAtMs, message);
      } else {
        ran = false;
      }
    } else if (resolved->pairing.paused) {
      ran = false;
    } else {
      co_await syncNowWith(std::move(*resolved), approvedDeleteCount, startedAtMs);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Recording can throw as well. That exception is held until `finish` has run, since otherwise
    // the pairing would stay busy.
    std::exception_ptr unrecorded;
    try {
      auto text = errorText(failure);
      co_await recordFailure(startedAtMs, std::move(text));
    } catch (...) {
      unrecorded = std::current_exception();
    }
    if (unrecorded) {
      finish();
      std::rethrow_exception(unrecorded);
    }
  }
  finish();
  co_return ran;
}

// Built afresh for each run, so changed filter rules or settings take effect with the next one. An
// overlap leaves as an exception, which `syncNowWith` stores as a failed run and `preview` only
// shows.
SyncRunRequest SyncController::requestFor(const Resolved& r, bool previewOnly, std::optional<int64_t> approved) {
  auto& db = *container_.read(appDatabaseProvider);
  // A pairing stored before overlaps were refused runs no more: each of two
  // such pairings would sync the other's files and conflict copies.
  if (auto other = data::overlappingPairing(r.pairing, db.listPairings(), db.listAccounts()))
    throw StateError(data::pairingOverlapText(other->name));
  SyncRunRequest request;
  request.pairing =
      data::pairingConfigFor(r.pairing, r.spec, db.listFilterRules(r.pairing.id),
                             container_.read(settingsProvider).deviceName, container_.read(homeFolderProvider));
  request.remote = r.spec;
  request.indexDbPath = container_.read(syncIndexDbPathProvider);
  request.previewOnly = previewOnly;
  request.approvedDeleteCount = approved;
  request.concurrency = data::runConcurrency(r.pairing.concurrency);
  request.environment = container_.read(providerEnvironmentProvider);
  return request;
}

// Turns engine events into progress and notes how the run ended. With three operations the status
// goes from 0 of 3 to 1 of 3 when the first completes; if the second fails, the count becomes 2
// but shows only with the next event. The ending events leave the status alone, as the report must
// be stored first.
void SyncController::onRunEvent(Run& run, const engine::SyncEvent& event, int64_t startedAtMs) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, engine::PlanReady>) {
          run.total = static_cast<int64_t>(e.plan.ops.size());
          setState(StatusSyncing{0, run.total, std::nullopt});
        } else if constexpr (std::is_same_v<E, engine::OpStarted> || std::is_same_v<E, engine::OpProgress>) {
          setState(StatusSyncing{run.count, run.total, e.op.relPath});
        } else if constexpr (std::is_same_v<E, engine::OpCompleted>) {
          ++run.count;
          setState(StatusSyncing{run.count, run.total, std::nullopt});
        } else if constexpr (std::is_same_v<E, engine::OpFailed>) {
          ++run.count;  // the next status carries it
        } else if constexpr (std::is_same_v<E, engine::NeedsAttention>) {
          engine::SyncReport report;
          report.pairingId = pairingId_;
          report.startedAtMs = startedAtMs;
          report.durationMs = nowMs() - startedAtMs;
          // The deletions in the plan held back, not deletions carried out.
          report.filesDeleted = e.plan.deleteCount();
          report.status = engine::SyncStatus::attention;
          run.outcome = std::move(report);
          // Set together with the attention outcome, because `syncNowWith` takes the plan without
          // a check when it sees that status.
          run.plan = e.plan;
        } else if constexpr (std::is_same_v<E, engine::CycleCompleted>) {
          // If the engine reports 200 ms but the run began 1500 ms ago, the stored duration is
          // 1500 ms.
          run.outcome = e.report;
          // The engine times the plan's execution alone; the run began with
          // the scan and the listing (a run that changes nothing is all of
          // those).
          run.outcome->durationMs = std::max(run.outcome->durationMs, nowMs() - startedAtMs);
        }
      },
      event);
}

// The handlers hold plain pointers: `follow` owns the run and the stream while it waits, and a
// shared pointer to the stream inside its own handlers could keep it alive in a cycle.
SyncRunStream::Handlers SyncController::handlersFor(Run* run, SyncRunStream* stream, EventFn onEvent) {
  auto fail = [run, stream](std::exception_ptr error) {
    // Stored before the signal, because the woken loop in `follow` tests it to decide whether to
    // stop.
    run->failure = std::move(error);
    stream->cancel();
    Q_EMIT run->signal.settled();
  };
  return {
      .onEvent =
          [run, fail, onEvent = std::move(onEvent)](const engine::SyncEvent& event) {
            try {
              onEvent(*run, event);
            } catch (...) {
              // An exception from the event function ends the run as a stream error does, instead
              // of unwinding into the stream.
              fail(std::current_exception());
            }
          },
      .onError = fail,
      .onDone =
          [run] {
            run->ended = true;
            Q_EMIT run->signal.settled();
          },
  };
}

// The plain `this` relies on `follow` holding the controller while events arrive.
SyncController::EventFn SyncController::recordingEvents(int64_t startedAtMs) {
  return [this, startedAtMs](Run& run, const engine::SyncEvent& event) { onRunEvent(run, event, startedAtMs); };
}

// Sets no status, so a preview shows no progress. A later plan replaces an earlier one.
SyncController::EventFn SyncController::keepingThePlan() {
  return [](Run& run, const engine::SyncEvent& event) {
    if (auto* ready = std::get_if<engine::PlanReady>(&event)) run.plan = ready->plan;
  };
}

// Starts the runner and waits until the stream ends or fails. Both a failed start and a stream
// error land in `run->failure`, so callers check that instead of catching. The flags are tested
// before each wait, so an end that came during `listen` is not missed.
QCoro::Task<> SyncController::follow(std::shared_ptr<Run> run, SyncRunRequest request, EventFn onEvent) {
  auto self = shared_from_this();
  std::shared_ptr<SyncRunStream> stream;
  try {
    stream = container_.read(syncRunnerProvider)(std::move(request));
    stream->listen(handlersFor(run.get(), stream.get(), std::move(onEvent)));
  } catch (...) {
    run->failure = std::current_exception();
  }
  while (!run->ended && !run->failure) co_await qCoro(&run->signal, &RunSignal::settled);
  // Also covers a `listen` that threw after the stream was made.
  if (stream && !stream->isClosed()) stream->cancel();
}

QCoro::Task<> SyncController::syncNowWith(Resolved resolved, std::optional<int64_t> approvedDeleteCount,
                                          int64_t startedAtMs) {
  auto self = shared_from_this();
  setState(StatusSyncing{0, 0, std::nullopt});
  auto run = std::make_shared<Run>();
  // Left empty when the request cannot be built; the run is then skipped and the error takes the
  // failure path below.
  std::optional<SyncRunRequest> request;
  try {
    request = requestFor(resolved, false, approvedDeleteCount);
  } catch (...) {
    run->failure = std::current_exception();
  }
  if (request) co_await follow(run, std::move(*request), recordingEvents(startedAtMs));
  // Tested before the outcome, so a stream that fails after its final event still counts as a
  // failed run.
  if (run->failure) {
    auto text = errorText(run->failure);
    co_await recordFailure(startedAtMs, std::move(text));
    co_return;
  }
  if (!run->outcome) co_return;
  // The status changes only once the report is stored, so whoever reads the
  // database after it (the activity list, the conflicts) finds the run there;
  // the pairing stays busy until then, so no second run overtakes it.
  const bool attention = run->outcome->status == engine::SyncStatus::attention;
  auto report = std::move(*run->outcome);
  // Named values only around the co_await: g++ 12 mishandles temporaries
  // in an awaited expression.
  auto counts = std::make_shared<ConflictCounts>();
  // The report is passed as a copy, since the original is still needed for the status or, if the
  // write fails, for `keepUnstored`. A held-back plan asks for no new conflict counts.
  QFuture<std::exception_ptr> written = startRecording(pairingId_, report, attention ? nullptr : counts);
  auto error = co_await written;
  if (error) {
    keepUnstored(std::move(report), error);
    co_return;
  }
  if (attention) {
    setState(StatusAttention{std::move(*run->plan)});
    co_return;
  }
  // Published before the idle status, so whoever reacts to that status already finds the new
  // counts.
  container_.notifier(conflictsProvider).set(std::move(*counts));
  setState(StatusIdle{std::move(report)});
}

// Null covers a refused start, a missing pairing or credentials, and a failure. Nothing is stored,
// and a paused pairing can be previewed, as `paused` is not tested.
QCoro::Task<std::optional<engine::SyncPlan>> SyncController::preview() {
  auto self = shared_from_this();
  if (container_.read(syncAdmissionGateProvider)->suspended()) co_return std::nullopt;
  if (container_.read(resolutionsUnderWayProvider)->underWay(pairingId_)) co_return std::nullopt;
  if (!begin()) co_return std::nullopt;
  std::optional<engine::SyncPlan> plan;
  try {
    auto resolved = co_await resolve();
    if (resolved) plan = co_await previewWith(std::move(*resolved));
  } catch (...) {
    setState(StatusError{firstLine(errorText(std::current_exception()))});
  }
  finish();
  co_return plan;
}

QCoro::Task<std::optional<engine::SyncPlan>> SyncController::previewWith(Resolved resolved) {
  auto self = shared_from_this();
  auto run = std::make_shared<Run>();
  // An exception from `requestFor` passes through to the handler in `preview`; errors of the
  // stream are checked below.
  co_await follow(run, requestFor(resolved, true, std::nullopt), keepingThePlan());
  if (run->failure) {
    setState(StatusError{firstLine(errorText(run->failure))});
    co_return std::nullopt;
  }
  co_return std::move(run->plan);
}

// Stores a failed report with the first line of `text`, then shows the same message. If the write
// fails, the status tells of that instead and the report waits in `unstored_`.
QCoro::Task<> SyncController::recordFailure(int64_t startedAtMs, std::string text) {
  auto self = shared_from_this();
  auto message = firstLine(text);
  engine::SyncReport report;
  report.pairingId = pairingId_;
  report.startedAtMs = startedAtMs;
  report.durationMs = nowMs() - startedAtMs;
  report.status = engine::SyncStatus::failed;
  report.failures.push_back({"", message});
  QFuture<std::exception_ptr> written = startRecording(pairingId_, report, {}, true);
  auto error = co_await written;
  if (error) {
    keepUnstored(std::move(report), error);
    co_return;
  }
  setState(StatusError{message});
}

// Appends at the end, so waiting reports keep the order of their runs until `storeUnstored` writes
// them.
void SyncController::keepUnstored(engine::SyncReport report, const std::exception_ptr& error) {
  unstored_.push_back(std::move(report));
  setState(StatusError{std::string(data::kRunNotStoredMessage) + ": " + firstLine(errorText(error))});
}

// Writes the waiting reports oldest first and stops at the first failure. If the second of three
// fails, the first is gone from the list, two remain, and false keeps the new sync from running.
QCoro::Task<bool> SyncController::storeUnstored() {
  auto self = shared_from_this();
  while (!unstored_.empty()) {
    auto counts = std::make_shared<ConflictCounts>();
    QFuture<std::exception_ptr> written = startRecording(pairingId_, unstored_.front(), counts);
    auto error = co_await written;
    if (error) {
      setState(StatusError{std::string(data::kRunNotStoredMessage) + ": " + firstLine(errorText(error))});
      co_return false;
    }
    // Removed only after a successful write, so a failed one is tried again by the next sync.
    unstored_.erase(unstored_.begin());
    container_.notifier(conflictsProvider).set(std::move(*counts));
  }
  co_return true;
}

// Returns at once with the write under way. With `reportOnly` the counts are neither read nor
// filled.
QFuture<std::exception_ptr> SyncController::startRecording(const std::string& pairingId, engine::SyncReport report,
                                                            std::shared_ptr<ConflictCounts> counts, bool reportOnly) {
  auto db = container_.read(appDatabaseProvider);
  if (reportOnly) return onWorker(std::move(db), recordingReport(pairingId, std::move(report)));
  return onWorker(std::move(db), recordingRun(pairingId, std::move(report), std::move(counts)));
}

const NotifierFamily<SyncController> syncControllerProvider("syncControllerProvider", [](Ref& ref,
                                                                                         const std::string& pairingId) {
  auto controller = std::make_shared<SyncController>(ref.container(), pairingId);
  // Read, not watched: a rebuild would replace the controller and with it the busy flag and the
  // reports still waiting.
  ref.read(pairingRunsProvider)->add(pairingId, controller);
  return controller;
});

const Provider<ProviderEnvironment> providerEnvironmentProvider("providerEnvironmentProvider", [](Ref& ref) {
  // The file sits beside the index database: an index at /data/index.db gives /data/known_hosts.
  auto index = std::filesystem::path(ref.read(syncIndexDbPathProvider));
  return ProviderEnvironment{index.parent_path() / "known_hosts"};
});

}  // namespace tw::app

#include "sync_controller.moc"
