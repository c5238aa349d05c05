#include "app/ui/home_screen/home_sync_actions.h"

#include <QPointer>
#include <variant>

#include "app/state/pairings_notifier.h"
#include "app/state/sync_controller.h"
#include "app/state/sync_values.h"
#include "app/ui/plan_dialogs/plan_dialogs.h"

namespace tw::ui {
namespace {

bool stillShown(const QPointer<QWidget>& screen) {
  return screen && screen->isVisible();
}

QCoro::Task<bool> runThroughController(app::Container* container, std::string pairingId,
                                       std::optional<int64_t> approved) {
  if (container->read(app::syncAdmissionGateProvider)->suspended()) co_return false;
  bool known = false;
  for (const auto& p : container->read(app::pairingsProvider))
    if (p.id == pairingId) known = !p.paused;
  if (!known) co_return false;
  auto controller = container->notifierHandle(app::syncControllerProvider(pairingId));
  co_await controller->syncNow(approved);
  co_return true;
}

QCoro::Task<> openNothing(QWidget*, data::Pairing) {
  co_return;
}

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
  // One read of the status the run left, not a watch.
  const app::PairingStatus status = container_.read(app::syncControllerProvider(pairing.id));
  const auto* attention = std::get_if<app::StatusAttention>(&status);
  if (!attention || !stillShown(screen)) co_return;
  const engine::SyncPlan plan = attention->plan;
  const std::optional<bool> approved = co_await showAttentionDialog(screen, plan, QString::fromStdString(pairing.name));
  if (approved != true) co_return;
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
  co_await request_(pairing.id, std::nullopt);
}

QCoro::Task<> HomeSyncActions::openDetail(QWidget* context, data::Pairing pairing) {
  auto self = shared_from_this();
  co_await openDetail_(context, std::move(pairing));
}

RunRequest controllerRunRequest(app::Container& container) {
  app::Container* c = &container;
  return [c](std::string pairingId, std::optional<int64_t> approved) {
    return runThroughController(c, std::move(pairingId), approved);
  };
}

const app::Provider<DetailOpener> pairingDetailOpenerProvider("pairingDetailOpenerProvider",
                                                              [](app::Ref&) -> DetailOpener { return openNothing; });

const app::Provider<std::shared_ptr<HomeSyncActions>> homeSyncActionsProvider(
    "homeSyncActionsProvider", [](app::Ref& ref) {
      return std::make_shared<HomeSyncActions>(ref.container(), controllerRunRequest(ref.container()),
                                               ref.read(pairingDetailOpenerProvider));
    });

void launch(QCoro::Task<> task) {
  swallow(std::move(task));
}

}  // namespace tw::ui
