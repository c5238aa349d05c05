#include "app/data/secrets/keyring_waits.h"

#include <QTimer>

#include <qcoro/qcorosignal.h>

namespace tw::data {

std::shared_ptr<void> KeyringWaits::arm(std::function<void()> expired) const {
  if (deadline) return deadline(limit, std::move(expired));
  // Deleted on a later turn: the handle may be dropped from the timer's own
  // signal.
  std::shared_ptr<QTimer> timer(new QTimer, [](QTimer* t) {
    t->stop();
    t->deleteLater();
  });
  timer->setSingleShot(true);
  QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(expired));
  timer->start(limit);
  return timer;
}

BoundedWait::BoundedWait(const KeyringWaits& waits, StoreWatch* watch) {
  if (watch) connect(watch, &StoreWatch::gone, this, [this] { settle(End::storeGone); });
  // Held, and so dropped, with the wait: it never calls into a wait that is
  // gone.
  deadline_ = waits.arm([this] { settle(End::timedOut); });
}

void BoundedWait::settle(End end) {
  if (end_) return;
  end_ = end;
  Q_EMIT settled();
}

QCoro::Task<BoundedWait::End> BoundedWait::ended() {
  while (!end_) co_await qCoro(this, &BoundedWait::settled);
  co_return *end_;
}

}  // namespace tw::data
