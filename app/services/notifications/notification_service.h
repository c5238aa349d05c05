#pragma once
// The desktop notifications that report the outcome of a run started by a
// schedule or a folder change. The coordinator calls these after such a run;
// the service itself decides, at each call, whether notifications are
// switched on and in which language they are written, and shows nothing
// before it has been started.
//
// Threading: every call arrives on the event loop. A failure of the
// platform's notification service is raised from the awaited task and is
// not retried.

#include <cstdint>
#include <string>

#include <memory>

#include <qcoro/qcorotask.h>

#include "app/state/container.h"

namespace tw::app {

class NotificationService {
 public:
  virtual ~NotificationService() = default;

  // The run of `pairingName` transferred `count` files (count >= 1).
  virtual QCoro::Task<> showCompleted(std::string pairingName, std::int64_t count) = 0;
  // The run of `pairingName` was held by the delete guard.
  virtual QCoro::Task<> showNeedsAttention(std::string pairingName) = 0;
  // The run of `pairingName` failed; `error` is the raw error text, which
  // the service turns into a message of the user's language.
  virtual QCoro::Task<> showSyncFailure(std::string pairingName, std::string error) = 0;
};

// The notification service, supplied by start-up (a container made without
// it fails on its first read, as with the other supplied values).
extern const Provider<std::shared_ptr<NotificationService>> notificationServiceProvider;

}  // namespace tw::app
