#pragma once
// Where one of our credential entries stands in the Secret Service, asked
// over D-Bus without unlocking anything: QtKeychain can read, write and
// delete an entry but says neither whether one is there nor whether it is
// locked without asking the user. QtKeychain keeps each entry with the
// attributes "server" (the service name) and "user" (the key).
//
// Threading: event loop only; the calls are awaited, never blocking.

#include <QDBusConnection>
#include <QString>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/data/secrets/secret_service_names.h"

namespace tw::app {

enum class CredentialEntryState {
  absent,
  locked,    // in a locked collection: removing it would ask the user first
  unlocked,  // removable now
};

// The state of the entry under `key` of `service`; none when no Secret
// Service answers on `bus` or it refuses the search.
QCoro::Task<std::optional<CredentialEntryState>> secretServiceEntryState(QDBusConnection bus, QString service,
                                                                         std::string key);

}  // namespace tw::app
