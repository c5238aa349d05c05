#pragma once
// What a screen can do with one pairing: run it now, preview it and then
// run it, open its detail page. Runs go through the one run request of the
// application (the coordinator's chain); the answers of the delete guard
// and of the preview come from the plan sheets.
//
// Threading: event loop only. Every action may outlive its screen: it then
// shows no sheet, but a run already asked for still completes.

#include <qcoro/qcorotask.h>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/data/models.h"
#include "app/services/sync_coordinator/sync_coordinator.h"
#include "app/state/container.h"

namespace tw::ui {

// Asks for one manual run of the pairing, approving that many deletions
// when given. True when the request was admitted and its run has finished,
// false when it was refused. A failure of the run reaches the caller.
using RunRequest = std::function<QCoro::Task<bool>(std::string pairingId, std::optional<int64_t> approvedDeleteCount)>;

// Opens the pairing's detail page over `context`; completes when that page
// is closed.
using DetailOpener = std::function<QCoro::Task<>(QWidget* context, data::Pairing pairing)>;

class HomeSyncActions : public std::enable_shared_from_this<HomeSyncActions> {
 public:
  HomeSyncActions(app::Container& container, RunRequest request, DetailOpener openDetail);

  // One run; when it stopped at the delete guard and `context` is still
  // shown, the guard's sheet, and on approval a second run that approves
  // exactly the plan's deletions (no further sheet follows it).
  QCoro::Task<> runNow(QWidget* context, data::Pairing pairing);
  // The pairing's plan in the preview sheet; a confirmation (while
  // `context` is still shown) asks for a plain run.
  QCoro::Task<> previewAndRun(QWidget* context, data::Pairing pairing);
  QCoro::Task<> openDetail(QWidget* context, data::Pairing pairing);

 private:
  app::Container& container_;
  RunRequest request_;
  DetailOpener openDetail_;
};

// The coordinator's manual request: true when it answered `completed`.
RunRequest coordinatorRunRequest(std::shared_ptr<app::SyncCoordinator> coordinator);

// How the detail page is opened; the interface root supplies it. By default
// nothing opens and the action completes at once.
extern const app::Provider<DetailOpener> pairingDetailOpenerProvider;

// The actions of the screens, made anew whenever the coordinator is.
extern const app::Provider<std::shared_ptr<HomeSyncActions>> homeSyncActionsProvider;

}  // namespace tw::ui
