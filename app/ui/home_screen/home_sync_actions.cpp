/*
 * Carries out what a screen asks for one pairing, as coroutines that wait for runs and sheets.
 * runNow and previewAndRun send their runs through request_, which the provider binds to the
 * coordinator's syncPairing, and openDetail passes on to a replaceable opener. Each action keeps
 * its own object alive with shared_from_this, so the object must be owned by a shared pointer.
 * launch starts a task without waiting for it and drops its exceptions.
 */
#include "app/ui/home_screen/home_sync_actions.h"

#include <QPointer>
#include <variant>

#include "app/services/sync_coordinator/sync_coordinator_provider.h"
#include "app/services/sync_controller/sync_controller.h"
#include "app/ui/plan_dialogs/plan_dialogs.h"

namespace tw::ui {
namespace {

// Both tests are needed: the pointer is null once the widget is destroyed, while a widget that is
// merely hidden still exists.
bool stillShown(const QPointer<QWidget>& screen) {
  return screen && screen->isVisible();
}

QCoro::Task<bool> requestRun(std::shared_ptr<app::SyncCoordinator> coordinator, std::string pairingId,
                             std::optional<int64_t> approved) {
  const app::SyncAdmissionResult result =
      co_await coordinator->syncPairing(std::move(pairingId), approved, app::SyncTrigger::manual);
  co_return result == app::SyncAdmissionResult::completed;
}

QCoro::Task<> openNothing(QWidget*, data::Pairing) {
  co_return;
}

// Takes the task by value, so it lives in this coroutine's frame until it has finished.
QCoro::Task<> swallow(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (...) {
  }
}

}  // namespace

HomeSyncActions::HomeSyncActions(app::Container& container, RunRequest request, DetailOpener openDetail)
    : container_(container), request_(std::move(request)), openDetail_(std::move(openDetail)) {}

QCoro::Task<> HomeSyncActions::runNow(QWidget* context, data::Pairing pairing) {
  auto self = shared_from_this();
  QPointer<QWidget> screen(context);
  if (!co_await request_(pairing.id, std::nullopt)) co_return;
  // Only a screen still shown asks about a held run; checked before the
  // container is read, since a closed window may have taken it along.
  if (!stillShown(screen)) co_return;
  // One read of the status the run left, not a watch.
  const app::PairingStatus status = container_.read(app::syncControllerProvider(pairing.id));
  const auto* attention = std::get_if<app::StatusAttention>(&status);
  if (!attention) co_return;
  const engine::SyncPlan plan = attention->plan;
  const std::optional<bool> approved = co_await showAttentionDialog(screen, plan, QString::fromStdString(pairing.name));
  if (approved != true) co_return;
  // The number comes from the plan that was shown, not from a newer status: approving a plan with
  // 12 deletions sends 12.
  co_await request_(pairing.id, plan.deleteCount());
}

QCoro::Task<> HomeSyncActions::previewAndRun(QWidget* context, data::Pairing pairing) {
  auto self = shared_from_this();
  QPointer<QWidget> screen(context);
  auto controller = container_.notifierHandle(app::syncControllerProvider(pairing.id));
  const std::optional<engine::SyncPlan> plan = co_await controller->preview();
  if (!plan || !stillShown(screen)) co_return;
  const std::optional<bool> run = co_await showPreviewDialog(screen, *plan);
  if (run != true || !stillShown(screen)) co_return;
  // Passes no approved count, so confirming the preview does not approve deletions.
  co_await request_(pairing.id, std::nullopt);
}

QCoro::Task<> HomeSyncActions::openDetail(QWidget* context, data::Pairing pairing) {
  auto self = shared_from_this();
  co_await openDetail_(context, std::move(pairing));
}

RunRequest coordinatorRunRequest(std::shared_ptr<app::SyncCoordinator> coordinator) {
  return [coordinator](std::string pairingId, std::optional<int64_t> approved) {
    return requestRun(coordinator, std::move(pairingId), approved);
  };
}

const app::Provider<DetailOpener> pairingDetailOpenerProvider("pairingDetailOpenerProvider",
                                                              [](app::Ref&) -> DetailOpener { return openNothing; });

const app::Provider<std::shared_ptr<HomeSyncActions>> homeSyncActionsProvider(
    "homeSyncActionsProvider", [](app::Ref& ref) {
      // The coordinator is watched, so a new one yields new actions; the opener is read once per
      // build.
      return std::make_shared<HomeSyncActions>(ref.container(),
                                               coordinatorRunRequest(ref.watch(app::syncCoordinatorProvider)),
                                               ref.read(pairingDetailOpenerProvider));
    });

void launch(QCoro::Task<> task) {
  // The returned task is discarded: a QCoro coroutine starts at once and runs on without its task
  // object.
  swallow(std::move(task));
}

}  // namespace tw::ui
