#pragma once
// A resolution of the conflict review: one conflict or every chosen one of
// a pairing, carried out by the conflict resolver on a provider built for
// the pairing's storage, then marked resolved in the database, noted in the
// run history and shown by the shared state.
//
//   ConflictResolutionSession session(container, pairing.id, pairing.localPath);
//   auto outcome = co_await session.resolve(row, ConflictResolution::keepMine);
//
// While a run or preview of the pairing is under way a resolution is
// refused before anything is touched, like a second run. During one the
// pairing counts as having a resolution under way (ResolutionsUnderWay).
// The provider is built once the pairing's storage settings are read and
// disposed off the loop when the resolution ends, on success and on failure.
//
// Ownership: the session takes hold of the shared state it needs when it is
// made, and each task it returns keeps that hold, so a resolution runs to its
// end when the screen that started it, or the session itself, has gone.
//
// Threading: event loop only. The file and provider work runs on the global
// pool (see ConflictResolver), and so does the writing of the records (the
// marks and the note in one transaction); the shared state is read again on
// the loop.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/data/models.h"
#include "app/services/conflict_resolver/conflict_resolver.h"
#include "app/state/container.h"
#include "engine/src/provider/remote_provider.h"

namespace tw::app {

// How a resolution ended.
struct ConflictResolutionOutcome {
  enum class Kind {
    // Carried out (a batch also when some of its rows failed or were left
    // because a version moved on, see result).
    done,
    // A run or preview of the pairing is under way: nothing was touched.
    refused,
    // The pairing's account or its credentials are missing: nothing was
    // touched.
    noSpec,
    // The resolution or its records failed; see failure.
    failed,
  };
  Kind kind = Kind::done;
  // For failed: the error's first line, at most 200 characters, for
  // l10n::localizedSyncError.
  std::string failure;
  // For a batch that is done: what resolveAll did.
  ConflictBatchResult result;
};

class ConflictResolutionSession {
 public:
  using BuildProvider = std::function<std::unique_ptr<engine::RemoteProvider>(const data::ProviderSpec& spec)>;

  // `localRoot` is the pairing's local folder as the caller knows it.
  // Without `build` the provider is made by buildProvider with the shared
  // provider environment.
  ConflictResolutionSession(Container& container, std::string pairingId, std::string localRoot,
                            BuildProvider build = {});
  ~ConflictResolutionSession();
  ConflictResolutionSession(const ConflictResolutionSession&) = delete;
  ConflictResolutionSession& operator=(const ConflictResolutionSession&) = delete;

  // A run or preview of the pairing is under way, so a resolution now would
  // be refused.
  bool refused() const;
  // The pairing's open conflicts, oldest first, as a batch takes them.
  std::vector<data::ConflictRow> openConflicts() const;

  // Resolves one conflict and, on success, marks it resolved and notes
  // "resolved 1 conflict" in the run history.
  QCoro::Task<ConflictResolutionOutcome> resolve(data::ConflictRow row, ConflictResolution resolution);
  // Resolves the rows that have a choice (ConflictResolver::resolveAll),
  // then marks each resolved one, and notes how many were resolved when
  // there were any.
  QCoro::Task<ConflictResolutionOutcome> resolveAll(ConflictResolver::ChoiceFn choices,
                                                    std::vector<data::ConflictRow> rows);

  // What a resolution holds on to, defined where the session is implemented.
  struct Hold;

 private:
  std::shared_ptr<Hold> hold_;
};

}  // namespace tw::app
