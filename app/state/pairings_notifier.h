#pragma once
// The shared pairing list, ordered by name. Each operation writes the
// application database (and, where it says so, the index database) first
// and publishes the list read back from the database only when every step
// has succeeded; a failing step ends the operation there, publishes
// nothing, and leaves the steps before it done.

#include <memory>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/data/models.h"
#include "app/state/container.h"

namespace tw::app {

class ResolutionsUnderWay;

class PairingsNotifier : public StateNotifier<std::vector<data::Pairing>>,
                         public std::enable_shared_from_this<PairingsNotifier> {
 public:
  // Builds its state from AppDatabase::listPairings.
  explicit PairingsNotifier(Container& container);

  // Validates and inserts the pairing with its recommended rules, then reloads.
  void add(data::Pairing pairing);
  // Validates and rewrites the pairing's row, reloads, and drops every
  // pairing's provider spec. When the edit changes the local
  // folder, the account or the remote folder, the pairing's index rows are
  // removed first, so its next run starts as a first run instead of reading
  // the record of other folders as deletions; other edits keep them. Its
  // runs are then held off (ResolutionsUnderWay) from the start, the run
  // under way is waited for before the rows go, and the hold ends once the
  // new row is stored or a step failed.
  QCoro::Task<> update(data::Pairing pairing);
  // Removes the pairing's index rows, then the pairing with its activity,
  // conflicts and rules; reloads the conflict counts and the list. Its runs
  // are held off and the one under way waited for as in update. When the
  // index rows cannot be removed the pairing stays.
  QCoro::Task<> remove(std::string pairingId);
  // Store the pairing of the current state with a new paused flag or
  // concurrency. An id the state does not hold: StateError, nothing written.
  void pause(const std::string& pairingId);
  void resume(const std::string& pairingId);
  void setConcurrency(const std::string& pairingId, int64_t concurrency);
  // Publishes the stored list again and answers it.
  std::vector<data::Pairing> reload();

 private:
  void store(const std::string& pairingId, const data::Pairing::Changes& changes);
  // Begins the hold of the pairing's runs; the caller ends it on every path.
  std::shared_ptr<ResolutionsUnderWay> holdRuns(const std::string& pairingId);
  // Completes when no run or preview of the pairing is under way.
  QCoro::Task<> untilIdle(std::string pairingId);
  Container& container_;
};

// The shared list of pairings, changed through PairingsNotifier.
extern const NotifierProvider<PairingsNotifier> pairingsProvider;

// Deletes every index row of the pairing in the index database at
// `indexPath`, on a worker thread (the file may be locked by a run for up to
// its busy time-out); the connection is closed also after a failure, which
// is then raised from the task.
QCoro::Task<> removeIndexRows(std::string indexPath, std::string pairingId);

}  // namespace tw::app
