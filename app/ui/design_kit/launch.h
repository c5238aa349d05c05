#pragma once
// The one way a click handler (or any other code that cannot await) starts
// a task: nothing awaits it, and a failure, which would otherwise be
// dropped with the task, is written to the log with its text and goes no
// further. What the user should see of a failure the task shows itself.
// Threading: event loop only.

#include <qcoro/qcorotask.h>

#include <utility>

namespace tw::ui {

void launch(QCoro::Task<> task);

// A task whose result nobody reads (a sheet's answer, a form's outcome).
template <typename T>
void launch(QCoro::Task<T> task) {
  launch([](QCoro::Task<T> started) -> QCoro::Task<> { co_await std::move(started); }(std::move(task)));
}

}  // namespace tw::ui
