#pragma once
// The window wrapper over a Qt Widgets main window: the close button raises
// a close request for the shell instead of closing, and destroy() closes
// the window for good and ends the application.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/services/desktop_shell/desktop_platform.h"

namespace tw::ui {

class QtWindowManager : public app::WindowManagerApi {
 public:
  static constexpr QSize kSize{1080, 700};
  static constexpr QSize kMinimumSize{860, 560};

  // `window` must outlive the wrapper's use; `quitApplication` ends the
  // event loop (QCoreApplication::quit when not given).
  explicit QtWindowManager(QWidget* window, std::function<void()> quitApplication = {});
  ~QtWindowManager() override;

  // Intercepts closing, then applies the window options (leaves full
  // screen, maximised and minimised state; 1080 x 700, centred on its
  // screen, at least 860 x 560), shows the window and focuses it. The
  // title bar stays the platform's own.
  QCoro::Task<void> start(CloseHandler onClose) override;
  QCoro::Task<void> show() override;
  QCoro::Task<void> hide() override;
  QCoro::Task<void> focus() override;
  QCoro::Task<void> close() override;
  QCoro::Task<void> destroy() override;

 private:
  class CloseFilter;
  QPointer<QWidget> window_;
  std::function<void()> quit_;
  CloseHandler onClose_;
  std::unique_ptr<CloseFilter> filter_;
  bool destroying_ = false;
};

}  // namespace tw::ui
