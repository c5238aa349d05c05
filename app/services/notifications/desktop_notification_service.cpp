#include "app/services/notifications/desktop_notification_service.h"

#include "app/services/notifications/notification_texts.h"

namespace tw::app {

DesktopNotificationService::DesktopNotificationService(std::unique_ptr<SystemNotifierApi> notifier,
                                                       EnabledReader enabled, LocalizationsReader localizations)
    : notifier_(std::move(notifier)), enabled_(std::move(enabled)), localizations_(std::move(localizations)) {}

QCoro::Task<> DesktopNotificationService::start(QString appName, std::function<void()> onClick) {
  onClick_ = std::move(onClick);
  co_await notifier_->setup(std::move(appName));
}

QCoro::Task<> DesktopNotificationService::showCompleted(std::string pairingName, std::int64_t count) {
  auto text = completedNotification(localizations_(), pairingName, count);
  co_await show(std::move(text.title), std::move(text.body));
}

QCoro::Task<> DesktopNotificationService::showNeedsAttention(std::string pairingName) {
  auto text = needsAttentionNotification(localizations_(), pairingName);
  co_await show(std::move(text.title), std::move(text.body));
}

QCoro::Task<> DesktopNotificationService::showSyncFailure(std::string pairingName, std::string error) {
  auto text = syncFailureNotification(localizations_(), pairingName, error);
  co_await show(std::move(text.title), std::move(text.body));
}

QCoro::Task<> DesktopNotificationService::show(std::string title, std::string body) {
  // Switched off or not started: nothing is shown and nothing is kept for
  // later.
  if (!enabled_() || !onClick_) co_return;
  co_await notifier_->show(QString::fromStdString(title), QString::fromStdString(body), onClick_);
}

}  // namespace tw::app
