#include "app/app/desktop_status_bridge.h"

#include <QEvent>
#include <QVBoxLayout>
#include <QWindow>
#include <exception>

#include "app/services/sync_controller/sync_controller.h"
#include "app/state/pairings_notifier.h"
#include "app/state/settings_notifier.h"

namespace tw::ui {
namespace {

template <class S>
bool any(const std::vector<app::PairingStatus>& statuses) {
  for (const auto& s : statuses)
    if (std::holds_alternative<S>(s)) return true;
  return false;
}

// A failed push must not end the application from a detached task; it is
// only written to the log.
QCoro::Task<> pushGuarded(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    qWarning("Tray status update failed: %s", e.what());
  }
}

}  // namespace

app::DesktopStatus desktopStatusFor(const std::vector<app::PairingStatus>& statuses) {
  if (statuses.empty()) return app::DesktopStatus::noPairings;
  if (any<app::StatusSyncing>(statuses)) return app::DesktopStatus::syncing;
  if (any<app::StatusAttention>(statuses)) return app::DesktopStatus::needsAttention;
  if (any<app::StatusError>(statuses)) return app::DesktopStatus::syncFailed;
  return app::DesktopStatus::upToDate;
}

DesktopStatusBridge::DesktopStatusBridge(app::Container& container, app::DesktopShell& shell, QWidget* child,
                                         QWidget* parent)
    : QWidget(parent), container_(container), shell_(shell), child_(child) {
  setObjectName(QStringLiteral("desktopStatusBridge"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(child_);

  lastLaunchAtLogin_ = container_.read(app::settingsProvider).launchAtLogin;
  container_.listen(app::settingsProvider, this, [this] { onSettingsChanged(); });
  container_.listen(app::pairingsProvider, this, [this] { scheduleBuild(); });
  build();
}

DesktopStatusBridge::~DesktopStatusBridge() {
  if (frameSource_) frameSource_->removeEventFilter(this);
}

void DesktopStatusBridge::onSettingsChanged() {
  const bool launchAtLogin = container_.read(app::settingsProvider).launchAtLogin;
  if (launchAtLogin != lastLaunchAtLogin_) {
    lastLaunchAtLogin_ = launchAtLogin;
    pushGuarded(shell_.updateLaunchAtLogin(launchAtLogin));
  }
  scheduleBuild();
}

void DesktopStatusBridge::scheduleBuild() {
  // Several changes in one turn of the loop make one build, as one frame
  // would.
  if (buildQueued_) return;
  buildQueued_ = true;
  QMetaObject::invokeMethod(
      this, [this] { build(); }, Qt::QueuedConnection);
}

void DesktopStatusBridge::build() {
  buildQueued_ = false;
  const data::AppLocale locale = container_.read(app::settingsProvider).locale;
  const std::vector<data::Pairing> pairings = container_.read(app::pairingsProvider);
  watchStatuses(pairings);
  std::vector<app::PairingStatus> statuses;
  statuses.reserve(pairings.size());
  for (const auto& p : pairings) statuses.push_back(container_.read(app::syncControllerProvider(p.id)));
  const app::DesktopStatus status = desktopStatusFor(statuses);
  if (status == lastStatus_ && locale == lastLocale_) return;
  lastStatus_ = status;
  lastLocale_ = locale;
  schedulePush();
}

void DesktopStatusBridge::watchStatuses(const std::vector<data::Pairing>& pairings) {
  for (const auto& link : statusLinks_) QObject::disconnect(link);
  statusLinks_.clear();
  statusLinks_.reserve(pairings.size());
  for (const auto& p : pairings)
    statusLinks_.push_back(container_.listen(app::syncControllerProvider(p.id), this, [this] { scheduleBuild(); }));
}

void DesktopStatusBridge::schedulePush() {
  if (pushPending_) return;
  pushPending_ = true;
  QWidget* top = window();
  QWindow* handle = top->windowHandle();
  if (!isVisible() || top->isMinimized() || handle == nullptr || !handle->isExposed()) {
    // No frame is coming while the window is hidden (in the tray) or
    // minimised; the tray must follow all the same.
    QMetaObject::invokeMethod(
        this, [this] { push(); }, Qt::QueuedConnection);
    return;
  }
  // Pushed once the next frame of the window has been drawn: a frame is
  // painted and flushed while the window handles an update request or an
  // expose event, and a call queued then runs after it.
  if (frameSource_ != handle) {
    if (frameSource_) frameSource_->removeEventFilter(this);
    frameSource_ = handle;
    handle->installEventFilter(this);
    top->installEventFilter(this);
  }
  update();
}

bool DesktopStatusBridge::eventFilter(QObject* watched, QEvent* event) {
  if (pushPending_ && (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Expose) &&
      (watched == frameSource_ || watched == window())) {
    QMetaObject::invokeMethod(
        this, [this] { push(); }, Qt::QueuedConnection);
  }
  return QWidget::eventFilter(watched, event);
}

void DesktopStatusBridge::push() {
  if (!pushPending_ || !lastStatus_) return;
  pushPending_ = false;
  const app::DesktopStatus status = *lastStatus_;
  pushGuarded(shell_.updateLocalizedStatus(status));
  Q_EMIT statusPushed(status);
}

}  // namespace tw::ui
