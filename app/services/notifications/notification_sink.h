#pragma once
// What the sync coordinator's step after a background run calls to tell the
// user how that run ended. The implementation decides whether notifications
// are switched on and in which language they are written.

#include <QCoro/QCoroTask>
#include <cstdint>
#include <string>

namespace tw::app {

class NotificationSink {
 public:
  virtual ~NotificationSink() = default;

  // A run transferred `count` files (count > 0). Names are UTF-8.
  virtual QCoro::Task<> showCompleted(std::string pairingName, std::int64_t count) = 0;

  // A run was held for the user's review (the delete guard).
  virtual QCoro::Task<> showNeedsAttention(std::string pairingName) = 0;

  // A run failed wholly or for some files; `error` is the raw error text (a
  // pairing's error or a report's failure message), shown localized.
  virtual QCoro::Task<> showSyncFailure(std::string pairingName, std::string error) = 0;
};

}  // namespace tw::app
