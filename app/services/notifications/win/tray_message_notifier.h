#pragma once
// The Windows notifier: the message of the shell's tray icon, which Windows
// shows as a notification of this application. The tray icon belongs to the
// desktop shell (a widget class), so the shell passes the call that shows
// its message and forwards the icon's message click to clicked().

#include <QString>
#include <functional>

#include "app/services/notifications/system_notifier.h"

namespace tw::app {

// The identity under which the notification centre groups our
// notifications; fixed for the product, the same from one start to the next.
inline constexpr wchar_t kAppUserModelId[] = L"Tarnwicker.Desktop";
// The activator of a notification click, for toast registrations.
inline constexpr char kNotificationActivatorGuid[] = "26299826-bbea-453d-94eb-81aa335f7ef4";

class TrayMessageNotifier final : public SystemNotifierApi {
 public:
  // Shows the tray icon's message (QSystemTrayIcon::showMessage without an
  // icon of its own).
  using ShowMessage = std::function<void(const QString& title, const QString& body)>;

  explicit TrayMessageNotifier(ShowMessage showMessage);

  // Sets the process's application identity; `appName` is what the tray
  // already shows.
  QCoro::Task<> setup(QString appName) override;
  QCoro::Task<> show(QString title, QString body, std::function<void()> onClick) override;

  // Called by the shell on the tray icon's messageClicked.
  void clicked();

  std::int32_t lastId() const { return lastId_; }

 private:
  ShowMessage showMessage_;
  std::function<void()> onClick_;
  std::int32_t lastId_ = 0;
};

}  // namespace tw::app
