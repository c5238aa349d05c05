#pragma once
// The first screen of a fresh installation: a welcome and three ways on —
// start from nothing, apply a setup code scanned from another device, or
// import a setup file. Both setup paths replace the stored setup, which
// completes onboarding; the interface root then shows the home screen.
//
// Threading: event loop only.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/data/setup_document.h"
#include "app/state/container.h"
#include "app/ui/setup_code_scanner/setup_code_scan.h"

namespace tw::ui {

class RebuildHost;

class BlockButton;
class TextBlock;

struct OnboardingHooks {
  // Run after "Get started" has completed onboarding.
  std::function<void()> onGetStarted{};
  // Pushes the scanner page over `screen`; none when it was cancelled or
  // closed. Without it the scan button does nothing.
  std::function<QCoro::Task<std::optional<SetupCodeScan>>(QWidget* screen)> scanSetupCode{};
};

class OnboardingScreen : public QWidget {
  Q_OBJECT
 public:
  OnboardingScreen(app::Container& container, OnboardingHooks hooks, QWidget* parent = nullptr);

  bool busy() const { return busy_; }
  const std::optional<QString>& error() const { return error_; }

  // The three ways on (also what the buttons do).
  void getStarted();
  QCoro::Task<> importSetup();
  QCoro::Task<> scan();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void setBusy(bool busy);
  void setError(std::optional<QString> error);
  void rebuildActions();
  // Runs the import, or applies a scanned document, with the busy flag set.
  QCoro::Task<> runSetup(std::optional<data::SetupDocument> document);

  app::Container& container_;
  OnboardingHooks hooks_;
  bool busy_ = false;
  std::optional<QString> error_;

  TextBlock* title_ = nullptr;
  TextBlock* body_ = nullptr;
  RebuildHost* actions_ = nullptr;
  TextBlock* description_ = nullptr;
  TextBlock* errorText_ = nullptr;
};

}  // namespace tw::ui
