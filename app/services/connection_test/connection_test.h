#pragma once
// The connection test of an account being made or edited: the provider
// factory's testProviderConnection on a worker thread, with the settings and
// secrets as the account form holds them.
//
// An edited account keeps its stored credentials under the secret fields
// left blank, as saving does, so the test must try the same credentials.
// Only while the edited account still has the connection it was saved with:
// once the connection is changed they are not laid under it, since saving
// would not keep them either and they must not reach another server.
//
// Threading: event loop only; the credential store is read through its
// coroutine form and the connection is made on a thread of the global pool,
// so the loop keeps answering meanwhile.
#include <functional>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/data/models.h"
#include "app/state/container.h"

namespace tw::app {

// Whether blank secret fields of an account with `kind` and `settings` stand
// for the stored credential of `saved` (the account as it was saved; none
// for a new one).
bool keepsStoredSecrets(const std::optional<data::Account>& saved, data::ProviderKind kind,
                        const data::StringMap& settings);

// How a connection test ended.
struct ConnectionTestOutcome {
  // The test was no longer wanted once the stored credentials had been
  // read: no connection was made.
  bool abandoned = false;
  // The failure's text (the error's what()); none when connected.
  std::optional<std::string> failure;
};

// Tests the connection of `spec`, its blank secrets filled from the store as
// above. `stillWanted`, when given, is asked after the stored credentials
// have been read. Failures of the store, the environment and the connection
// are the outcome's failure text.
QCoro::Task<ConnectionTestOutcome> testAccountConnection(Container& container, data::ProviderSpec spec,
                                                         std::optional<data::Account> saved,
                                                         std::function<bool()> stillWanted = {});

}  // namespace tw::app
