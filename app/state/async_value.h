#pragma once
// An asynchronous value of the container: computed by a coroutine on the
// event loop the first time it is awaited, then kept. Readers that arrive
// while it is being computed wait for that one computation.
//
// A computation that fails is not kept: its waiters get the failure, and the
// next read computes again. A value that depends on an outside service (the
// keyring locked at sign-in) would otherwise stay failed until restart.
//
// Threading: event loop only. Keep the AsyncValue alive (the container holds
// it) while awaiting; `get` holds its own reference.

#include <QObject>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include "app/state/container.h"

namespace tw::app {

class AsyncValueBase : public QObject {
  Q_OBJECT
 Q_SIGNALS:
  void settled();
};

template <class T>
class AsyncValue : public AsyncValueBase {
 public:
  using Compute = std::function<QCoro::Task<T>()>;
  explicit AsyncValue(Compute compute) : compute_(std::move(compute)) {}

  // The value, computing it when nothing is kept.
  static QCoro::Task<T> get(std::shared_ptr<AsyncValue> self) {
    // Copies: QCoro 0.8's return_value moves from any non-const lvalue it is
    // given, which would empty the kept value for every later reader.
    if (self->value_) co_return T(*self->value_);
    auto run = self->running_;
    if (!run) {
      run = std::make_shared<Run>();
      self->running_ = run;
      start(self, run);
    }
    while (!run->done) co_await qCoro(self.get(), &AsyncValueBase::settled);
    if (run->error) std::rethrow_exception(run->error);
    co_return T(*run->value);  // shared by every waiter of this run
  }

 private:
  struct Run {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
  };

  static QCoro::Task<> start(std::shared_ptr<AsyncValue> self, std::shared_ptr<Run> run) {
    try {
      run->value = co_await self->compute_();
      self->value_ = run->value;
    } catch (...) {
      run->error = std::current_exception();
    }
    run->done = true;
    self->running_.reset();
    Q_EMIT self->settled();
  }

  Compute compute_;
  std::optional<T> value_;
  std::shared_ptr<Run> running_;
};

// The provider of an asynchronous value: `create` gives the computation.
template <class T>
using AsyncProvider = Provider<std::shared_ptr<AsyncValue<T>>>;
template <class T>
using AsyncFamily = Family<AsyncProvider<T>>;

}  // namespace tw::app
