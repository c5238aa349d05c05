#pragma once
// What QtKeychain does not say about the Secret Service: whether an entry it
// reports as missing is really absent or only locked away, and an unlock of
// its own whose prompt can be told from an answer. QtKeychain (through
// libsecret) asks the user to unlock a locked keyring by itself, but when
// the prompt is dismissed it reports the entry as not found; that answer
// must not be taken for "no credentials".
//
// Threading: the QCoreApplication's thread only; every call returns at once
// and completes through the event loop (the prompt waits for the user).

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/data/secrets/keyring_waits.h"

namespace tw::data {

class SecretServiceLocks {
 public:
  virtual ~SecretServiceLocks() = default;

  // The items stored for `key` under `service` (QtKeychain's attributes),
  // by lock state.
  struct Items {
    QList<QString> unlocked;
    QList<QString> locked;  // D-Bus object paths
  };
  // None when no Secret Service answers on the session bus (another
  // platform, or QtKeychain uses another store): callers then rely on
  // QtKeychain alone.
  virtual QCoro::Task<std::optional<Items>> find(QString service, QString key) = 0;
  // Asks the service to unlock `paths`. `onPrompt` is called when the user is
  // asked (before the wait). True when they are unlocked, false when the
  // user dismissed the prompt, the service refused, or no answer came within
  // the waits' limit (the prompt is then dismissed). Throws
  // CredentialStoreGone when the service leaves the bus meanwhile.
  virtual QCoro::Task<bool> unlock(QList<QString> paths, std::function<void()> onPrompt) = 0;
  // Watches the service from now on (see StoreWatch).
  virtual std::unique_ptr<StoreWatch> watch() = 0;
};

// Over the session bus, each wait bounded by `waits`; on a platform without
// D-Bus, `find` always gives none.
std::unique_ptr<SecretServiceLocks> makeSecretServiceLocks(KeyringWaits waits = {});

}  // namespace tw::data
