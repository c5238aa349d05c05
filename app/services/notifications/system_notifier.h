#pragma once
// The thin wrapper over the platform's notification service: the freedesktop
// service over D-Bus on Linux, the tray's message balloon on Windows.

#include <QCoro/QCoroTask>
#include <QString>
#include <cstdint>
#include <functional>

namespace tw::app {

class SystemNotifierApi {
 public:
  virtual ~SystemNotifierApi() = default;

  // Prepares the platform service for notifications of `appName` and
  // routes a click on any of this process's notifications to the action
  // given with the latest show(). Called once, before the first show().
  virtual QCoro::Task<> setup(QString appName) = 0;

  // Shows one notification; a click on it runs `onClick` (on the event
  // loop). Each notification is a new one and never replaces an earlier
  // one. A platform without any notification service shows nothing and is
  // no failure; any other failure of the platform service is thrown.
  virtual QCoro::Task<> show(QString title, QString body, std::function<void()> onClick) = 0;
};

// Notification identifiers run 1, 2, 3, ...: each the previous plus one,
// modulo 2147483647 (the largest is followed by 0).
inline std::int32_t nextNotificationId(std::int32_t previous) {
  return static_cast<std::int32_t>((static_cast<std::int64_t>(previous) + 1) % 2147483647);
}

}  // namespace tw::app
