#pragma once
// The container's sync coordinator and the values the screens derive from
// it. The coordinator follows `pairingsProvider` from its creation on, runs
// each admitted request through the pairing's SyncController and, after a
// background run that ran, reports its outcome through the notification
// service. It is disposed when the container goes, also while copies of the
// handle are still held.
//
// Threading: event loop only, like the container.

#include <memory>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/services/notifications/notification_service.h"
#include "app/services/sync_coordinator/folder_watch.h"
#include "app/services/sync_coordinator/sync_coordinator.h"
#include "app/services/sync_coordinator/timer_factory.h"
#include "app/state/container.h"
#include "app/services/sync_controller/sync_controller.h"

namespace tw::app {

// The timers of the schedules: the Qt timers of the event loop. Tests
// override it with a fake clock.
extern const Provider<std::shared_ptr<TimerFactory>> scheduleTimerFactoryProvider;
// The folder watch of the folder-change schedules: the platform's.
extern const Provider<std::shared_ptr<DirectoryWatcher>> directoryWatcherProvider;

// The one coordinator of the process (start-up reads it first).
extern const Provider<std::shared_ptr<SyncCoordinator>> syncCoordinatorProvider;

// The schedule view: a copy of SyncCoordinator::scheduleRuntime, made again
// at every published revision.
extern const Provider<ScheduleRuntimeMap> scheduleRuntimeProvider;

// After a background run of the pairing: the notification its status calls
// for, if any (see notifyOutcome). A pairing no longer in the list: nothing.
QCoro::Task<> notifyAfterBackground(Container& container, std::string pairingId);

// The notification for a pairing whose run ended in `status`:
// - StatusError: showSyncFailure with its message;
// - StatusAttention, or an idle report of status attention: showNeedsAttention;
// - an idle report of status ok with files transferred: showCompleted with
//   their number;
// - an idle report of status failed or partial: showSyncFailure with the
//   message of its first failure, or "Unknown error" when it has none;
// - anything else (syncing, no report, ok without files): nothing.
QCoro::Task<> notifyOutcome(std::shared_ptr<NotificationService> service, std::string pairingName,
                            PairingStatus status);

}  // namespace tw::app
