#include "app/services/notifications/win/tray_message_notifier.h"

// windows.h first: shobjidl.h relies on its types.
// clang-format off
#include <windows.h>
#include <shobjidl.h>
// clang-format on

namespace tw::app {

TrayMessageNotifier::TrayMessageNotifier(ShowMessage showMessage) : showMessage_(std::move(showMessage)) {}

QCoro::Task<> TrayMessageNotifier::setup(QString appName) {
  Q_UNUSED(appName);
  // Without an explicit identity Windows attributes the notifications to the
  // executable's path, which changes with every update folder.
  SetCurrentProcessExplicitAppUserModelID(kAppUserModelId);
  co_return;
}

QCoro::Task<> TrayMessageNotifier::show(QString title, QString body, std::function<void()> onClick) {
  onClick_ = std::move(onClick);
  lastId_ = nextNotificationId(lastId_);
  // A new message replaces the balloon on screen but not the entries kept in
  // the notification centre.
  showMessage_(title, body);
  co_return;
}

void TrayMessageNotifier::clicked() {
  if (!onClick_) return;
  auto onClick = onClick_;
  onClick();
}

}  // namespace tw::app
