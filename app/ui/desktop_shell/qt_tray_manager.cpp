#include "app/ui/desktop_shell/qt_tray_manager.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDir>

namespace tw::ui {

QtTrayManager::QtTrayManager(app::DesktopShell::Localizations localizations, QIcon icon)
    : localizations_(std::move(localizations)), icon_(std::move(icon)) {}

QtTrayManager::~QtTrayManager() {
  tray_.setContextMenu(nullptr);
  tray_.hide();
}

QCoro::Task<void> QtTrayManager::start(QString iconPath, bool /*isTemplate: no such flag here*/, MenuHandler onMenu) {
  onMenu_ = std::move(onMenu);
  QIcon icon = icon_;
  if (icon.isNull()) icon = QIcon(QDir(QCoreApplication::applicationDirPath()).filePath(iconPath));
  tray_.setIcon(icon);
  tray_.setToolTip(QStringLiteral("Tarnwicker"));
  // A right click opens the context menu by itself; a left click opens it
  // too.
  QObject::connect(&tray_, &QSystemTrayIcon::activated, &tray_, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger && menu_) menu_->popup(QCursor::pos());
  });
  tray_.show();
  co_return;
}

QCoro::Task<void> QtTrayManager::updateStatus(QString text) {
  auto menu = std::make_unique<QMenu>();
  for (const auto& entry : app::trayMenuEntries(localizations_(), text)) {
    if (entry.separator) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(entry.label);
    action->setObjectName(entry.key);
    action->setEnabled(entry.enabled);
    const QString key = entry.key;
    QObject::connect(action, &QAction::triggered, action, [this, key] {
      if (onMenu_) onMenu_(key);
    });
  }
  tray_.setContextMenu(menu.get());
  // The old menu goes once its own signal (a click that led here) is done.
  if (menu_) menu_.release()->deleteLater();
  menu_ = std::move(menu);
  co_return;
}

bool QtTrayManager::isAvailable() const {
  return QSystemTrayIcon::isSystemTrayAvailable();
}

}  // namespace tw::ui
