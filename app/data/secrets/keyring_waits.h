#pragma once
// How long a call to the platform store may wait. A locked keyring asks the
// user for its password and a call waits for that answer; a person may take
// minutes, but a store that has died or hangs would keep the caller (and a
// pairing's run behind it) waiting for good. Every wait therefore also ends
// at a limit, and at once when the store leaves the bus.
//
// Threading: the QCoreApplication's thread only.

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace tw::data {

struct KeyringWaits {
  // Arms a one-shot deadline: `expired` is called on the event loop once
  // `limit` has passed, unless the returned handle was dropped before.
  using Deadline = std::function<std::shared_ptr<void>(std::chrono::milliseconds limit, std::function<void()> expired)>;

  // Long enough for a person to find and type the keyring's password.
  std::chrono::milliseconds limit = std::chrono::minutes(5);
  // A Qt timer when unset; tests pass deadlines they fire themselves.
  Deadline deadline;

  // Arms the deadline of these waits (see Deadline).
  std::shared_ptr<void> arm(std::function<void()> expired) const;
};

// Says once that the store's service left the bus or was replaced by
// another, from the moment it was made; a platform without such a service
// never says it.
class StoreWatch : public QObject {
  Q_OBJECT
 Q_SIGNALS:
  void gone();
};

// One wait for an answer of the store, ended by the first of: the answer
// (answer()), the store leaving (the watch's gone()), the deadline. Armed
// when made.
class BoundedWait : public QObject {
  Q_OBJECT
 public:
  enum class End { answered, storeGone, timedOut };

  // `watch` may be null (nothing to watch); it must outlive this wait.
  BoundedWait(const KeyringWaits& waits, StoreWatch* watch);

  // The first end; at once when one has come already.
  QCoro::Task<End> ended();
  // An end that has come, if any.
  std::optional<End> end() const { return end_; }

 public Q_SLOTS:
  void answer() { settle(End::answered); }

 Q_SIGNALS:
  void settled();

 private:
  void settle(End end);

  std::optional<End> end_;
  std::shared_ptr<void> deadline_;
};

}  // namespace tw::data
