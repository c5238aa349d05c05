#pragma once
// The view start-up wraps around the interface root. It keeps the tray's
// status line in step with the pairings' states and the language, and the
// launch-at-sign-in entry in step with its setting, and shows the interface
// root as its only child.
//
// Threading: event loop only. The bridge and its child must not outlive the
// container and the shell it is given.

#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <vector>

#include "app/data/models.h"
#include "app/services/desktop_shell/desktop_shell.h"
#include "app/state/container.h"
#include "app/state/pairing_status.h"

namespace tw::ui {

// The overall status of a list of pairing states, in list order: no
// pairings, then any syncing, any needing attention, any in error, else up
// to date.
app::DesktopStatus desktopStatusFor(const std::vector<app::PairingStatus>& statuses);

class DesktopStatusBridge : public QWidget {
  Q_OBJECT
 public:
  // Takes `child` (the interface root) as its child. Reads the settings,
  // the pairing list and every pairing's status at once and pushes the
  // first status after the first frame has been drawn.
  DesktopStatusBridge(app::Container& container, app::DesktopShell& shell, QWidget* child, QWidget* parent = nullptr);
  ~DesktopStatusBridge() override;

  QWidget* child() const { return child_; }
  // The status last handed to the shell (none before the first push).
  std::optional<app::DesktopStatus> lastStatus() const { return lastStatus_; }

 Q_SIGNALS:
  // After each push to the shell has been started.
  void statusPushed(app::DesktopStatus status);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void onSettingsChanged();
  void scheduleBuild();
  void build();
  void watchStatuses(const std::vector<data::Pairing>& pairings);
  void schedulePush();
  void push();

  app::Container& container_;
  app::DesktopShell& shell_;
  QWidget* child_;
  std::optional<app::DesktopStatus> lastStatus_;
  std::optional<data::AppLocale> lastLocale_;
  bool lastLaunchAtLogin_ = false;
  bool buildQueued_ = false;
  bool pushPending_ = false;
  std::vector<QMetaObject::Connection> statusLinks_;
  QPointer<QObject> frameSource_;
};

}  // namespace tw::ui
