#pragma once
// The platform credential store for the event loop: the same entries as
// SecretBackend, but every call returns at once and its result arrives as a
// coroutine task, so a store that waits (a locked keyring asking the user)
// never blocks the loop.
//
// Threading: call and await on the thread of the QCoreApplication only.
// Errors of the store are raised from the awaited task.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/data/secrets/secret_backend.h"

namespace tw::data {

class AsyncSecretBackend {
 public:
  virtual ~AsyncSecretBackend() = default;
  // The entry's text, or none when there is no entry under `key`.
  virtual QCoro::Task<std::optional<std::string>> read(std::string key) = 0;
  // Creates or replaces the entry under `key`.
  virtual QCoro::Task<> write(std::string key, std::string value) = 0;
  // Removes the entry; a key without an entry is not an error.
  virtual QCoro::Task<> remove(std::string key) = 0;

  // How many calls are now waiting for the user to unlock the store.
  int waitingForUser() const { return waiting_; }
  // Calls `listener` with the new count at each change, for as long as the
  // returned handle lives.
  using WaitListener = std::function<void(int waiting)>;
  [[nodiscard]] std::shared_ptr<void> onWaitingChanged(WaitListener listener);

 protected:
  // A call starts or stops waiting for the user; pairs, event loop only.
  void beginWaitForUser() { changeWaits(+1); }
  void endWaitForUser() { changeWaits(-1); }

 private:
  void changeWaits(int delta);

  int waiting_ = 0;
  std::vector<std::weak_ptr<WaitListener>> listeners_;
};

// An in-memory store for tests of the callers. Each call completes on a
// later turn of the event loop, as the real store does. `failReads` makes
// every read fail with a StateError until it is cleared again; `locked`
// makes every call fail as a locked store whose prompt was dismissed.
class MemoryAsyncSecretBackend final : public AsyncSecretBackend {
 public:
  QCoro::Task<std::optional<std::string>> read(std::string key) override;
  QCoro::Task<> write(std::string key, std::string value) override;
  QCoro::Task<> remove(std::string key) override;

  bool failReads = false;
  bool locked = false;
  int reads = 0;
  int writes = 0;
  // Direct access to the entries, for test set-up and checks.
  std::optional<std::string> entry(const std::string& key) const;

 private:
  std::shared_ptr<SecretBackend> entries_ = makeMemorySecretBackend();
};

}  // namespace tw::data
