#pragma once
// The native open and save dialogs for setup files, shown window-modal and
// awaited, so the event loop keeps serving while the user chooses.
#include <QPointer>
#include <QWidget>
#include <functional>

#include "app/services/setup_service/setup_service.h"

namespace tw::ui {

class QtSetupFileApi final : public app::SetupFileApi {
 public:
  // `label` gives the file type's label in the current language; it is read
  // each time a dialog opens. `parent` may be none or go away.
  QtSetupFileApi(std::function<std::string()> label, QWidget* parent);
  QCoro::Task<std::optional<std::string>> open() override;
  QCoro::Task<std::optional<std::string>> save() override;

 private:
  QCoro::Task<std::optional<std::string>> choose(bool saving);
  std::function<std::string()> label_;
  QPointer<QWidget> parent_;
};

}  // namespace tw::ui
