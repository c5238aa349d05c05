#pragma once
// The tray wrapper over QSystemTrayIcon: the icon with its tooltip and the
// six-entry menu, rebuilt whole on every status change in the language of
// that moment. A left click opens the same menu that a right click opens.

#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <memory>

#include "app/services/desktop_shell/desktop_platform.h"
#include "app/services/desktop_shell/desktop_shell.h"

namespace tw::ui {

class QtTrayManager : public app::TrayManagerApi {
 public:
  // `icon` is the tray icon; when it is null, start() loads the icon file
  // it is given from beside the executable.
  QtTrayManager(app::DesktopShell::Localizations localizations, QIcon icon);
  ~QtTrayManager() override;

  QCoro::Task<void> start(QString iconPath, bool isTemplate, MenuHandler onMenu) override;
  QCoro::Task<void> updateStatus(QString text) override;
  bool isAvailable() const override;

  // For tests: the icon and its current menu (none before updateStatus).
  QSystemTrayIcon& icon() { return tray_; }
  QMenu* menu() const { return menu_.get(); }

 private:
  app::DesktopShell::Localizations localizations_;
  QIcon icon_;
  MenuHandler onMenu_;
  QSystemTrayIcon tray_;
  std::unique_ptr<QMenu> menu_;
};

}  // namespace tw::ui
