/*
 * Lets the desktop shell drive a Qt widget as its main window. start() installs an event filter
 * that refuses close events and hands them to the stored handler through the event loop, so
 * close() and the close button take the same path. destroy() sets the flag that the filter reads,
 * which lets the close through, and then runs the quit function.
 */
#include "app/ui/desktop_shell/qt_window_manager.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

namespace tw::ui {

// Turns the window's close events into close requests while the window is
// not being destroyed.
class QtWindowManager::CloseFilter : public QObject {
 public:
  explicit CloseFilter(QtWindowManager& owner) : owner_(owner) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Close || watched != owner_.window_ || owner_.destroying_)
      return QObject::eventFilter(watched, event);
    event->ignore();
    // Answered once this close event is over, so the handler may close the
    // window itself.
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (owner_.onClose_) owner_.onClose_();
        },
        Qt::QueuedConnection);
    // The window never sees the event, and since it was ignored, QWidget::close() returns false to
    // its caller.
    return true;
  }

 private:
  QtWindowManager& owner_;
};

QtWindowManager::QtWindowManager(QWidget* window, std::function<void()> quitApplication)
    : window_(window), quit_(std::move(quitApplication)) {
  if (!quit_) quit_ = [] { QCoreApplication::quit(); };
}

QtWindowManager::~QtWindowManager() {
  // window_ is a QPointer, so it is null here if the widget was deleted first.
  if (window_ && filter_) window_->removeEventFilter(filter_.get());
}

QCoro::Task<void> QtWindowManager::start(CloseHandler onClose) {
  onClose_ = std::move(onClose);
  filter_ = std::make_unique<CloseFilter>(*this);
  window_->installEventFilter(filter_.get());

  // Cleared first, so that the size and position below apply to a normal window.
  window_->setWindowState(window_->windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized));
  window_->resize(kSize);
  QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
  if (screen) {
    QRect frame(QPoint(0, 0), kSize);
    // With an available area of 1920 x 1040 at the origin, the top left corner lands at (420,
    // 170).
    frame.moveCenter(screen->availableGeometry().center());
    window_->move(frame.topLeft());
  }
  window_->setMinimumSize(kMinimumSize);
  window_->show();
  co_await focus();
}

QCoro::Task<void> QtWindowManager::show() {
  window_->show();
  co_return;
}

QCoro::Task<void> QtWindowManager::hide() {
  window_->hide();
  co_return;
}

QCoro::Task<void> QtWindowManager::focus() {
  if (window_->isMinimized()) window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
  window_->raise();
  window_->activateWindow();
  co_return;
}

QCoro::Task<void> QtWindowManager::close() {
  // Intercepted by the filter: comes back as a close request.
  window_->close();
  co_return;
}

QCoro::Task<void> QtWindowManager::destroy() {
  // Must come before close(), or the filter would turn this close into one more request.
  destroying_ = true;
  // The application ends even when the window is already gone.
  if (window_) window_->close();
  quit_();
  co_return;
}

}  // namespace tw::ui
