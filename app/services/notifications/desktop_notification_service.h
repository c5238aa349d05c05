#pragma once
// The notification service: turns the outcome of a background run into a
// notification of the current language, when notifications are switched on,
// and hands it to the platform's notifier. Both the switch and the language
// are read at the moment of each notification, never cached.
//
// Event-loop thread only. Before start() nothing is ever shown.

#include <QString>
#include <functional>
#include <memory>

#include "app/l10n/app_localizations.h"
#include "app/services/notifications/notification_service.h"
#include "app/services/notifications/system_notifier.h"

namespace tw::app {

class DesktopNotificationService final : public NotificationService {
 public:
  using EnabledReader = std::function<bool()>;
  using LocalizationsReader = std::function<l10n::AppLocalizations()>;

  // `enabled` reads the notification setting; `localizations` gives the
  // catalogue of the current language setting (appLocalizationsFor).
  DesktopNotificationService(std::unique_ptr<SystemNotifierApi> notifier, EnabledReader enabled,
                             LocalizationsReader localizations);

  // Keeps `onClick` (what a click on a notification does: the desktop shell
  // shows its window) and sets the platform service up for `appName`.
  QCoro::Task<> start(QString appName, std::function<void()> onClick);

  QCoro::Task<> showCompleted(std::string pairingName, std::int64_t count) override;
  QCoro::Task<> showNeedsAttention(std::string pairingName) override;
  QCoro::Task<> showSyncFailure(std::string pairingName, std::string error) override;

 private:
  QCoro::Task<> show(std::string title, std::string body);

  std::unique_ptr<SystemNotifierApi> notifier_;
  EnabledReader enabled_;
  LocalizationsReader localizations_;
  std::function<void()> onClick_;
};

}  // namespace tw::app
