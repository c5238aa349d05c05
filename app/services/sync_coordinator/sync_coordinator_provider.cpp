#include "app/services/sync_coordinator/sync_coordinator_provider.h"

#include <QObject>
#include <QtGlobal>
#include <algorithm>
#include <utility>

#include "app/services/notifications/notification_service.h"
#include "app/state/pairings_notifier.h"
#include "app/state/startup_values.h"
#include "app/state/sync_values.h"

namespace tw::app {

namespace {

// A run that ended with an error or a report of failed files.
bool runFailed(const PairingStatus& status) {
  if (std::holds_alternative<StatusError>(status)) return true;
  const auto* idle = std::get_if<StatusIdle>(&status);
  return idle && idle->lastReport &&
         (idle->lastReport->status == engine::SyncStatus::failed ||
          idle->lastReport->status == engine::SyncStatus::partial);
}

QCoro::Task<bool> syncWith(std::shared_ptr<SyncController> controller, std::optional<int64_t> approvedDeleteCount) {
  co_return co_await controller->syncNow(approvedDeleteCount);
}

// Holds the container's current coordinator and disposes it when the
// container goes, however many copies of the handle are still held (a
// request awaited across the container's end holds one): after that no step
// reaches the container. A coordinator made again replaces and disposes the
// one before it. Nobody outside reads this value.
struct CoordinatorLifetime {
  std::shared_ptr<SyncCoordinator> current;
  ~CoordinatorLifetime() {
    if (current) current->dispose();
  }
};

const Provider<std::shared_ptr<CoordinatorLifetime>> coordinatorLifetimeProvider(
    "coordinatorLifetimeProvider", [](Ref&) { return std::make_shared<CoordinatorLifetime>(); });

std::shared_ptr<SyncCoordinator> makeCoordinator(Ref& ref) {
  auto gate = ref.watch(syncAdmissionGateProvider);
  Container& container = ref.container();
  SyncCoordinator::Collaborators c;
  // The functions read the container only while the coordinator is not
  // disposed, which it is before the container goes.
  c.runPairing = [&container](std::string id) {
    return syncWith(container.notifierHandle(syncControllerProvider(id)), std::nullopt);
  };
  c.runApproved = [&container](std::string id, int64_t approvedDeleteCount) {
    return syncWith(container.notifierHandle(syncControllerProvider(id)), approvedDeleteCount);
  };
  c.onError = [&container](const std::string& id, const std::string& message) {
    container.notifier(syncControllerProvider(id)).recordError(message);
  };
  c.afterBackground = [&container](std::string id) { return notifyAfterBackground(container, std::move(id)); };
  c.lastRunFailed = [&container](const std::string& id) {
    return runFailed(container.read(syncControllerProvider(id)));
  };
  c.gate = gate;
  c.timerFactory = ref.read(scheduleTimerFactoryProvider);
  c.watcher = ref.read(directoryWatcherProvider);
  auto coordinator = SyncCoordinator::create(std::move(c));

  std::weak_ptr<SyncCoordinator> weak = coordinator;
  auto applyCurrent = [&container, weak] {
    auto live = weak.lock();
    if (!live) return;
    try {
      live->apply(container.read(pairingsProvider));
    } catch (const std::exception& e) {
      // Only a fault of the platform (not an unreachable folder) gets here;
      // it must not unwind through the list's change signal.
      qWarning("Schedules not applied: %s", e.what());
    }
  };
  applyCurrent();
  container.listen(pairingsProvider, coordinator.get(), applyCurrent);

  auto lifetime = ref.read(coordinatorLifetimeProvider);
  if (lifetime->current) lifetime->current->dispose();
  lifetime->current = coordinator;
  return coordinator;
}

// Follows the coordinator's revisions so that the schedule view is made
// again at each of them.
class ScheduleRuntimeRevisionNotifier : public StateNotifier<int64_t> {
 public:
  explicit ScheduleRuntimeRevisionNotifier(const std::shared_ptr<SyncCoordinator>& coordinator)
      : StateNotifier(coordinator->scheduleRuntimeRevision()) {
    QObject::connect(coordinator.get(), &SyncCoordinator::scheduleRuntimeChanges, this,
                     [this](qint64 revision) { setState(revision); });
  }
};

const NotifierProvider<ScheduleRuntimeRevisionNotifier> scheduleRuntimeRevisionProvider(
    "scheduleRuntimeRevisionProvider",
    [](Ref& ref) { return std::make_shared<ScheduleRuntimeRevisionNotifier>(ref.watch(syncCoordinatorProvider)); });

}  // namespace

const Provider<std::shared_ptr<TimerFactory>> scheduleTimerFactoryProvider(
    "scheduleTimerFactoryProvider", [](Ref& ref) {
      return std::shared_ptr<TimerFactory>(makeQtTimerFactory(kMaxPlatformTimerStep, ref.read(clockProvider)));
    });

const Provider<std::shared_ptr<DirectoryWatcher>> directoryWatcherProvider("directoryWatcherProvider", [](Ref&) {
  return std::shared_ptr<DirectoryWatcher>(makePlatformDirectoryWatcher());
});

const Provider<std::shared_ptr<SyncCoordinator>> syncCoordinatorProvider("syncCoordinatorProvider", makeCoordinator);

const Provider<ScheduleRuntimeMap> scheduleRuntimeProvider("scheduleRuntimeProvider", [](Ref& ref) {
  ref.watch(scheduleRuntimeRevisionProvider);
  return ref.watch(syncCoordinatorProvider)->scheduleRuntime();
});

QCoro::Task<> notifyAfterBackground(Container& container, std::string pairingId) {
  const auto& pairings = container.read(pairingsProvider);
  auto it = std::find_if(pairings.begin(), pairings.end(), [&](const data::Pairing& p) { return p.id == pairingId; });
  if (it == pairings.end()) co_return;
  std::string name = it->name;
  PairingStatus status = container.read(syncControllerProvider(pairingId));
  auto service = container.read(notificationServiceProvider);
  co_await notifyOutcome(std::move(service), std::move(name), std::move(status));
}

QCoro::Task<> notifyOutcome(std::shared_ptr<NotificationService> service, std::string pairingName,
                            PairingStatus status) {
  if (const auto* error = std::get_if<StatusError>(&status)) {
    co_await service->showSyncFailure(pairingName, error->message);
    co_return;
  }
  if (std::holds_alternative<StatusAttention>(status)) {
    co_await service->showNeedsAttention(pairingName);
    co_return;
  }
  const auto* idle = std::get_if<StatusIdle>(&status);
  if (!idle || !idle->lastReport) co_return;
  const engine::SyncReport& report = *idle->lastReport;
  switch (report.status) {
    case engine::SyncStatus::ok:
      if (report.filesTransferred > 0) co_await service->showCompleted(pairingName, report.filesTransferred);
      break;
    case engine::SyncStatus::failed:
    case engine::SyncStatus::partial: {
      // Named first: g++ 12 destroys a conditional's temporary twice inside
      // an awaited call.
      std::string message = report.failures.empty() ? std::string("Unknown error") : report.failures.front().message;
      co_await service->showSyncFailure(pairingName, std::move(message));
      break;
    }
    case engine::SyncStatus::attention:
      co_await service->showNeedsAttention(pairingName);
      break;
  }
}

}  // namespace tw::app
