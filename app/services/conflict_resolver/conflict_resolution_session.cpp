/*
 * Runs a conflict resolution as a chain of coroutines: a public method turns the request away if
 * the pairing is busy, otherwise brackets the work with begin and end and hands it to runSingle or
 * runBatch. Those read the spec, build a provider, await the resolver, dispose the provider, store
 * the records and reload the shared state, in that order. What they need lives in one Hold, shared
 * by the session and its running coroutines. The inner steps report failure by throwing, and the
 * public methods turn that into an outcome.
 */
#include "app/services/conflict_resolver/conflict_resolution_session.h"

#include <QtConcurrent/QtConcurrent>
#include <exception>
#include <optional>
#include <utility>

#include <qcoro/qcorofuture.h>

#include "app/services/provider_factory/provider_factory.h"
#include "app/services/sync_controller/sync_controller.h"
#include "app/state/clock.h"
#include "app/state/settings_notifier.h"
#include "app/state/startup_values.h"
#include "app/state/sync_values.h"
#include "core/errors.h"
#include "engine/src/model/report.h"

namespace tw::app {

// The container is a plain pointer, so it has to outlive every resolution still running; the other
// members are shared handles or copies that the Hold keeps itself.
struct ConflictResolutionSession::Hold {
  Container* container = nullptr;
  std::shared_ptr<data::AppDatabase> db;
  std::shared_ptr<ConflictsNotifier> conflicts;
  std::shared_ptr<ActivityRevisionNotifier> activity;
  std::shared_ptr<ResolutionsUnderWay> underWay;
  std::shared_ptr<SyncController> controller;
  BuildProvider build;
  std::string pairingId;
  std::string localRoot;
  std::string indexPath;

  // The pairing's provider, naming this device in any conflict copy it makes
  // (a write that meets another device's version while it resolves).
  std::unique_ptr<engine::RemoteProvider> provider(const data::ProviderSpec& spec) const {
    auto made = build(spec);
    // Read when a provider is built, not when the session is made. The pointer is used unchecked,
    // so a BuildProvider has to return a provider or throw.
    made->setDeviceName(container->read(settingsProvider).deviceName);
    return made;
  }
  ConflictIndex index() const { return ConflictIndex{indexPath, pairingId, container->read(clockProvider)}; }
  int64_t nowMs() const { return container->read(clockProvider).nowMs(); }
  // The run history's note of `count` resolutions at `nowMs`.
  engine::SyncReport noteResolved(int64_t count, int64_t nowMs) const {
    engine::SyncReport report;
    report.pairingId = pairingId;
    report.startedAtMs = nowMs;
    report.status = engine::SyncStatus::ok;
    // A count of 1 gives "resolved 1 conflict", 3 gives "resolved 3 conflicts".
    report.notes = {"resolved " + std::to_string(count) + (count == 1 ? " conflict" : " conflicts")};
    return report;
  }
  // The shared state reads the conflicts and the run history again.
  void reloadState() const {
    conflicts->reload();
    activity->refresh();
  }
};

namespace {

using Hold = ConflictResolutionSession::Hold;
using Kind = ConflictResolutionOutcome::Kind;

ConflictResolutionOutcome failedWith(const std::exception_ptr& error) {
  ConflictResolutionOutcome out;
  out.kind = Kind::failed;
  out.failure = firstLine(errorText(error), 200);
  return out;
}

// The tasks the sequences await, started outside the coroutine frames (g++ 12
// mishandles temporaries built inside an awaited expression).
auto specOf(const Hold& h) {
  return h.container->readAsync(remoteSpecForPairingProvider(h.pairingId));
}
QCoro::Task<> startResolve(const Hold& h, engine::RemoteProvider& provider, ConflictResolution resolution,
                           const data::ConflictRow& row) {
  return conflictResolver.resolve(h.localRoot, provider, resolution, row, h.index());
}
QCoro::Task<ConflictBatchResult> startResolveAll(const Hold& h, engine::RemoteProvider& provider,
                                                 ConflictResolver::ChoiceFn choices,
                                                 std::vector<data::ConflictRow> rows) {
  return conflictResolver.resolveAll(std::move(choices), h.localRoot, provider, std::move(rows), h.index());
}
// Moves the provider out of the caller's variable, which is null afterwards. Call it only once the
// resolver's task has ended, since the resolver's pool threads work through a plain pointer to the
// same provider.
QCoro::Task<> dispose(std::unique_ptr<engine::RemoteProvider>& provider) {
  return disposeProviderOffLoop(std::move(provider));
}

// The marks and, when there are any, the run history's note, in one
// transaction on a thread of the global pool: each commit waits for the
// disk, and a batch marks thousands of rows.
QFuture<std::exception_ptr> startStoring(const Hold& h, std::vector<std::pair<int64_t, std::string>> marks,
                                         int64_t nowMs) {
  std::optional<engine::SyncReport> note;
  // Counted here because the marks are moved into the pool task below. That task captures the
  // database, the id and the time by value, so it doesn't reach into the container from a pool
  // thread.
  if (!marks.empty()) note = h.noteResolved(static_cast<int64_t>(marks.size()), nowMs);
  return QtConcurrent::run([db = h.db, pairingId = h.pairingId, marks = std::move(marks), note = std::move(note),
                            nowMs]() -> std::exception_ptr {
    try {
      // Held until the transaction has ended, since it is declared outside it.
      const auto held = db->lock();
      db->connection().transaction([&] {
        db->resolveConflicts(marks, nowMs);
        if (note) db->insertReport(pairingId, *note);
      });
      return nullptr;
    } catch (...) {
      return std::current_exception();
    }
  });
}

// False without a spec of the pairing.
QCoro::Task<bool> runSingle(std::shared_ptr<Hold> h, data::ConflictRow row, ConflictResolution resolution) {
  auto spec = co_await specOf(*h);
  if (!spec) co_return false;
  auto provider = h->provider(*spec);
  // Kept in a variable because C++ allows no co_await inside a catch handler, and the provider
  // must be disposed on the failing path too.
  std::exception_ptr failure;
  try {
    co_await startResolve(*h, *provider, resolution, row);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await dispose(provider);
  // Leaves before any mark is stored, so a conflict whose resolution failed stays open.
  if (failure) std::rethrow_exception(failure);
  // keepBoth arrives here as well: the resolver returns at once for it without touching a file, so
  // the mark and the note are its whole effect.
  std::vector<std::pair<int64_t, std::string>> marks{{row.id, std::string(kConflictResolutionNames.name(resolution))}};
  QFuture<std::exception_ptr> stored = startStoring(*h, std::move(marks), h->nowMs());
  auto error = co_await stored;
  if (error) std::rethrow_exception(error);
  h->reloadState();
  co_return true;
}

// False without a spec of the pairing.
QCoro::Task<bool> runBatch(std::shared_ptr<Hold> h, ConflictResolver::ChoiceFn choices,
                           std::vector<data::ConflictRow> rows, ConflictBatchResult& result) {
  auto spec = co_await specOf(*h);
  if (!spec) co_return false;
  auto provider = h->provider(*spec);
  std::exception_ptr failure;
  try {
    auto task = startResolveAll(*h, *provider, std::move(choices), std::move(rows));
    // Written through a reference into the frame of resolveAll, which stays alive while it awaits
    // this task.
    result = co_await std::move(task);
  } catch (...) {
    // A single row's failure doesn't land here: the resolver collects it in the result and goes on
    // with the other rows.
    failure = std::current_exception();
  }
  co_await dispose(provider);
  if (failure) std::rethrow_exception(failure);
  std::vector<std::pair<int64_t, std::string>> marks;
  // Only resolved rows are marked. Of five rows with three resolved, one changed and one failed,
  // three get a mark, the note says "resolved 3 conflicts" and the other two stay open.
  for (const auto& [id, resolution] : result.resolved)
    marks.emplace_back(id, std::string(kConflictResolutionNames.name(resolution)));
  QFuture<std::exception_ptr> stored = startStoring(*h, std::move(marks), h->nowMs());
  auto error = co_await stored;
  if (error) std::rethrow_exception(error);
  h->reloadState();
  co_return true;
}

}  // namespace

ConflictResolutionSession::ConflictResolutionSession(Container& container, std::string pairingId,
                                                     std::string localRoot, BuildProvider build)
    : hold_(std::make_shared<Hold>()) {
  Hold& h = *hold_;
  h.container = &container;
  h.db = container.read(appDatabaseProvider);
  h.conflicts = container.notifierHandle(conflictsProvider);
  h.activity = container.notifierHandle(activityRevisionProvider);
  h.underWay = container.read(resolutionsUnderWayProvider);
  h.controller = container.notifierHandle(syncControllerProvider(pairingId));
  if (build) {
    h.build = std::move(build);
  } else {
    // Captures the container rather than the Hold: a shared pointer to the Hold, stored inside it,
    // would keep it alive forever.
    Container* c = &container;
    h.build = [c](const data::ProviderSpec& spec) {
      return buildProvider(spec, c->read(providerEnvironmentProvider));
    };
  }
  // Moved only now, since the controller's lookup above still needs the id.
  h.pairingId = std::move(pairingId);
  h.localRoot = std::move(localRoot);
  h.indexPath = container.read(syncIndexDbPathProvider);
}

ConflictResolutionSession::~ConflictResolutionSession() = default;

// Tells the state at this moment only; resolve and resolveAll ask again themselves.
bool ConflictResolutionSession::refused() const {
  return hold_->controller->busy();
}

std::vector<data::ConflictRow> ConflictResolutionSession::openConflicts() const {
  return hold_->db->listOpenConflicts(hold_->pairingId);
}

QCoro::Task<ConflictResolutionOutcome> ConflictResolutionSession::resolve(data::ConflictRow row,
                                                                          ConflictResolution resolution) {
  // Copied into the coroutine frame before the first suspension. Nothing below goes through
  // `this`, so the session may be destroyed meanwhile.
  std::shared_ptr<Hold> h = hold_;
  ConflictResolutionOutcome out;
  if (h->controller->busy()) {
    out.kind = Kind::refused;
    co_return out;
  }
  // No suspension lies between the busy check and this call, so nothing else on the event loop can
  // slip in between.
  h->underWay->begin(h->pairingId);
  try {
    auto task = runSingle(h, std::move(row), resolution);
    if (!co_await std::move(task)) out.kind = Kind::noSpec;
  } catch (...) {
    out = failedWith(std::current_exception());
  }
  // Reached on every path after begin, because the catch above lets no exception past; the refused
  // return comes before begin and needs no end.
  h->underWay->end(h->pairingId);
  co_return out;
}

QCoro::Task<ConflictResolutionOutcome> ConflictResolutionSession::resolveAll(ConflictResolver::ChoiceFn choices,
                                                                             std::vector<data::ConflictRow> rows) {
  std::shared_ptr<Hold> h = hold_;
  ConflictResolutionOutcome out;
  if (h->controller->busy()) {
    out.kind = Kind::refused;
    co_return out;
  }
  h->underWay->begin(h->pairingId);
  try {
    ConflictBatchResult result;
    auto task = runBatch(h, std::move(choices), std::move(rows), result);
    if (co_await std::move(task))
      out.result = std::move(result);
    else
      out.kind = Kind::noSpec;
  } catch (...) {
    // Also the outcome when only storing the records failed: the files are resolved by then, but
    // the batch's result is not handed over.
    out = failedWith(std::current_exception());
  }
  h->underWay->end(h->pairingId);
  co_return out;
}

}  // namespace tw::app
