#pragma once
// The Linux notifier: the freedesktop notification service
// ("org.freedesktop.Notifications") on the session bus. Each notification
// carries a default action, so a click on it raises ActionInvoked, which
// runs the click action of the latest notification. A bus without that
// service (no desktop, no notification daemon) shows nothing and fails
// nothing. The body is plain text to the caller; it is escaped for servers
// that read markup in it (their "body-markup" capability).

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <functional>

#include "app/l10n/app_localizations.h"
#include "app/services/notifications/system_notifier.h"

namespace tw::app {

class FreedesktopNotifier final : public QObject, public SystemNotifierApi {
  Q_OBJECT

 public:
  using LocalizationsReader = std::function<l10n::AppLocalizations()>;

  // `localizations` gives the catalogue of the current language; it names
  // the default action ("Open") of each notification.
  FreedesktopNotifier(QDBusConnection bus, LocalizationsReader localizations, QObject* parent = nullptr);

  QCoro::Task<> setup(QString appName) override;
  QCoro::Task<> show(QString title, QString body, std::function<void()> onClick) override;

  // The identifier of the latest notification, 0 before the first.
  std::int32_t lastId() const { return lastId_; }

 private Q_SLOTS:
  void onActionInvoked(uint serverId, const QString& actionKey);
  void onNotificationClosed(uint serverId, uint reason);

 private:
  QDBusConnection bus_;
  LocalizationsReader localizations_;
  QString appName_;
  std::function<void()> onClick_;
  std::int32_t lastId_ = 0;
  // The server's identifiers of our notifications still open: the signals
  // are broadcast for every application's notifications.
  QList<uint> open_;
};

}  // namespace tw::app
