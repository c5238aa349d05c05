#pragma once
// The keys of the credential entries kept under one service name, read from
// the Secret Service over D-Bus: QtKeychain can read, write and delete an
// entry but lists none. QtKeychain keeps each entry with the attributes
// "server" (the service name) and "user" (the key).
//
// Threading: event loop only; the calls are awaited, never blocking.

#include <QDBusConnection>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/data/secrets/secret_service_names.h"

namespace tw::app {

// The keys of the unlocked entries under `service`, in no particular order;
// entries of a locked collection are left out (they cannot be removed
// without the user unlocking it). None when no Secret Service answers on
// `bus` or it refuses the search.
QCoro::Task<std::optional<std::vector<std::string>>> listSecretServiceKeys(QDBusConnection bus, QString service);

}  // namespace tw::app
