#pragma once
// Launch at sign-in on free desktops: an autostart entry
// "$XDG_CONFIG_HOME/autostart/tarnwicker.desktop" (with "~/.config" when
// XDG_CONFIG_HOME is unset, empty or not absolute), a desktop entry of type
// Application whose Exec line starts the executable, quoted as desktop
// entries require. Removing the file disables it.

#include <QString>

#include "app/services/desktop_shell/desktop_platform.h"

namespace tw::app {

class XdgAutostart : public LaunchAtStartupService {
 public:
  void configure(const QString& appName, const QString& executablePath) override;
  // True when the entry exists, is not hidden, and holds the Exec line of
  // the configured executable (an entry left by an executable that moved
  // counts as off, so enabling rewrites it).
  QCoro::Task<bool> isEnabled() override;
  // Writes the entry whole (to a temporary file renamed into place).
  QCoro::Task<void> enable() override;
  QCoro::Task<void> disable() override;

  // The entry's path, read from the environment at each call.
  static QString entryPath();
  // The file's content for an application name and an executable.
  static QByteArray entryContent(const QString& appName, const QString& executablePath);
  // The Exec value that starts `executablePath` with no arguments.
  static QString execValue(const QString& executablePath);

 private:
  QString appName_;
  QString executablePath_;
};

}  // namespace tw::app
