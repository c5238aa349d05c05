/*
 * Keeps the published pairing list in step with the application database: an edit is written
 * there, then reload() reads the list back and publishes it. A folder change or a removal also
 * touches the index database, so update() and remove() hold the pairing's runs, wait for the one
 * under way, delete the index rows on a worker thread, change the pairing's row, publish, and then
 * end the hold on success and failure alike. Pause, resume and concurrency edits go through
 * store(), which starts from the published state and leaves the index alone.
 */
#include "app/state/pairings_notifier.h"

#include <qcoro/qcorofuture.h>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>

#include "app/data/pairing_folders.h"
#include "app/state/pairing_status.h"
#include "app/state/startup_values.h"
#include "app/state/sync_values.h"
#include "engine/src/index/sqlite_index_store.h"

namespace tw::app {

namespace {

// The database's own checks, made before the index rows go so that a
// refused edit removes nothing.
void checkPairing(const data::Pairing& p) {
  // An absent interval passes; 0 and negative values are refused.
  if (p.intervalMinutes && *p.intervalMinutes <= 0)
    throw ArgumentError(*p.intervalMinutes, "intervalMinutes", "must be greater than zero");
  if (p.concurrency != 1 && p.concurrency != 2 && p.concurrency != 4 && p.concurrency != 8)
    throw ArgumentError(p.concurrency, "concurrency", "must be 1, 2, 4, or 8");
}

// As the providers and the disk read them: "r01/" for "r01", or the local
// folder with a trailing slash, keeps the index.
bool changesFolders(const data::Pairing& before, const data::Pairing& after) {
  return !data::sameFolders(before, after);
}

}  // namespace

namespace {

// A plain function, not a coroutine: g++ 12 mishandles lambdas made inside
// an awaited expression of a coroutine.
QFuture<std::exception_ptr> startIndexRemoval(std::string indexPath, std::string pairingId) {
  // The closure owns both strings, since it runs on another thread after this function has
  // returned. A failure travels as the future's value, with null for success, so the original
  // exception reaches removeIndexRows() unchanged.
  return QtConcurrent::run(
      [indexPath = std::move(indexPath), pairingId = std::move(pairingId)]() -> std::exception_ptr {
        try {
          engine::SqliteIndexStore store(indexPath);
          // The inner catch keeps a failed removal from skipping close(). The outer one covers
          // opening and closing the store; if close() throws too, its error is the one answered.
          std::exception_ptr error;
          try {
            store.removeAllForPairing(pairingId);
          } catch (...) {
            error = std::current_exception();
          }
          store.close();
          return error;
        } catch (...) {
          return std::current_exception();
        }
      });
}

}  // namespace

QCoro::Task<> removeIndexRows(std::string indexPath, std::string pairingId) {
  auto removal = startIndexRemoval(std::move(indexPath), std::move(pairingId));
  auto failure = co_await removal;
  // Raised on the awaiting side, so the try blocks of update() and remove() catch it and still end
  // their hold.
  if (failure) std::rethrow_exception(failure);
}

PairingsNotifier::PairingsNotifier(Container& container)
    : StateNotifier(container.read(appDatabaseProvider)->listPairings()), container_(container) {}

void PairingsNotifier::add(data::Pairing pairing) {
  container_.read(appDatabaseProvider)->insertPairing(pairing);
  reload();
}

QCoro::Task<> PairingsNotifier::update(data::Pairing pairing) {
  // Keeps the notifier alive across the awaits below; container_ is used again after each of them.
  auto self = shared_from_this();
  auto db = container_.read(appDatabaseProvider);
  std::optional<data::Pairing> before;
  for (auto& stored : db->listPairings())
    if (stored.id == pairing.id) {
      before = std::move(stored);
      break;
    }
  // With the same folders the index record stays valid, so no hold or wait is needed. An id the
  // database does not list also comes this way and is left to updatePairing().
  if (!before || !changesFolders(*before, pairing)) {
    db->updatePairing(pairing);
    reload();
    // Must follow reload(): the spec is computed from the published list, so one computed before
    // it would keep the old remote folder.
    container_.invalidateFamily(remoteSpecForPairingProvider);
    co_return;
  }
  // Comes before the hold begins, so a refusal here leaves nothing to release.
  checkPairing(pairing);
  auto holds = holdRuns(pairing.id);
  // The exception is parked so that a single end() serves both outcomes before it is raised again.
  std::exception_ptr failure;
  try {
    co_await untilIdle(pairing.id);
    // Rows go before the new folders are stored. If updatePairing() then fails, the old folders
    // merely start over with an empty record; the reverse order could leave new folders beside the
    // old record.
    co_await removeIndexRows(container_.read(syncIndexDbPathProvider), pairing.id);
    db->updatePairing(pairing);
    reload();
    container_.invalidateFamily(remoteSpecForPairingProvider);
  } catch (...) {
    failure = std::current_exception();
  }
  holds->end(pairing.id);
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> PairingsNotifier::remove(std::string pairingId) {
  auto self = shared_from_this();
  auto db = container_.read(appDatabaseProvider);
  auto holds = holdRuns(pairingId);
  std::exception_ptr failure;
  try {
    co_await untilIdle(pairingId);
    co_await removeIndexRows(container_.read(syncIndexDbPathProvider), pairingId);
    db->deletePairing(pairingId);
    // Read after the delete, so the counts no longer include the removed pairing when the shorter
    // list is published.
    container_.notifier(conflictsProvider).reload();
    reload();
  } catch (...) {
    failure = std::current_exception();
  }
  holds->end(pairingId);
  if (failure) std::rethrow_exception(failure);
}

std::shared_ptr<ResolutionsUnderWay> PairingsNotifier::holdRuns(const std::string& pairingId) {
  // Held until the pairing's new folders are stored (or it is gone): a run
  // under way, or one started meanwhile with the old folders, would write
  // rows that the next run against the new folders reads as deletions.
  auto holds = container_.read(resolutionsUnderWayProvider);
  holds->begin(pairingId);
  return holds;
}

QCoro::Task<> PairingsNotifier::untilIdle(std::string pairingId) {
  auto self = shared_from_this();
  // With no run registered for the id this completes at once. The id is taken by value because a
  // reference could dangle while the coroutine is suspended.
  if (auto run = container_.read(pairingRunsProvider)->find(pairingId)) co_await run->whenIdle();
}

void PairingsNotifier::pause(const std::string& pairingId) {
  store(pairingId, {.paused = true});
}
void PairingsNotifier::resume(const std::string& pairingId) {
  store(pairingId, {.paused = false});
}
void PairingsNotifier::setConcurrency(const std::string& pairingId, int64_t concurrency) {
  store(pairingId, {.concurrency = concurrency});
}

void PairingsNotifier::store(const std::string& pairingId, const data::Pairing::Changes& changes) {
  const auto& pairings = state();
  auto it = std::find_if(pairings.begin(), pairings.end(), [&](const auto& p) { return p.id == pairingId; });
  if (it == pairings.end()) throw StateError("No pairing with id " + pairingId);
  // The iterator points into the published state, so the changed copy is made and stored before
  // reload() replaces that state.
  container_.read(appDatabaseProvider)->updatePairing(it->copyWith(changes));
  reload();
}

std::vector<data::Pairing> PairingsNotifier::reload() {
  // A failed read throws before setState(), so the previous list stays published.
  auto pairings = container_.read(appDatabaseProvider)->listPairings();
  setState(pairings);
  return pairings;
}

const NotifierProvider<PairingsNotifier> pairingsProvider("pairingsProvider", [](Ref& ref) {
  return std::make_shared<PairingsNotifier>(ref.container());
});

}  // namespace tw::app
