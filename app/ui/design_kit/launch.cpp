#include "app/ui/design_kit/launch.h"

#include <QtGlobal>
#include <exception>

namespace tw::ui {
namespace {

// The error's own text only: the interface's errors carry no secrets.
QCoro::Task<> logFailure(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    qWarning("A started task failed: %s", e.what());
  } catch (...) {
    qWarning("A started task failed");
  }
}

}  // namespace

void launch(QCoro::Task<> task) {
  logFailure(std::move(task));
}

}  // namespace tw::ui
