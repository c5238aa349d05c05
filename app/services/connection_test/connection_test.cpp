/*
 * Completes an account's secrets from the credential store where needed, then tries the connection
 * on a pool thread and hands back any failure as text. testAccountConnection reads the store only
 * if keepsStoredSecrets agrees and some secret is blank, and stillWanted is asked only after that
 * read. The completed spec then moves into startConnectionTest, whose future the coroutine awaits.
 */
#include "app/services/connection_test/connection_test.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrent>
#include <exception>
#include <utility>

#include <qcoro/qcorofuture.h>

#include "app/data/secrets/async_secrets_store.h"
#include "app/services/provider_factory/provider_factory.h"
#include "app/state/startup_values.h"
#include "app/services/sync_controller/sync_controller.h"

namespace tw::app {
namespace {

// The connection test off the event loop; its failure comes back as the
// error's text, since QtConcurrent would wrap a standard exception in its
// own type. A plain function: the callable is built outside any coroutine.
QFuture<std::optional<std::string>> startConnectionTest(data::ProviderSpec spec, ProviderEnvironment env) {
  // The callable holds its own spec and environment, since it may run after this function has
  // returned.
  return QtConcurrent::run([spec = std::move(spec), env = std::move(env)]() -> std::optional<std::string> {
    try {
      testProviderConnection(spec, env);
      return std::nullopt;
    } catch (const std::exception& e) {
      return std::string(e.what());
    } catch (...) {
      return std::string("Unknown error");
    }
  });
}

}  // namespace

bool keepsStoredSecrets(const std::optional<data::Account>& saved, data::ProviderKind kind,
                        const data::StringMap& settings) {
  // The saved id and label are reused, so only the kind and settings can differ in the comparison.
  return saved && !data::connectionChanged(*saved, data::Account(saved->id, saved->label, kind, settings));
}

QCoro::Task<ConnectionTestOutcome> testAccountConnection(Container& container, data::ProviderSpec spec,
                                                         std::optional<data::Account> saved,
                                                         std::function<bool()> stillWanted) {
  ConnectionTestOutcome out;
  try {
    if (keepsStoredSecrets(saved, spec.kind, spec.settings)) {
      bool blank = false;
      // Blank means a key present with an empty value: {"password": ""} leads to a store read, an
      // empty map does not.
      for (const auto& [key, value] : spec.secrets) blank = blank || value.empty();
      if (blank) {
        auto store = container.read(secretsProvider);
        const std::string accountId = saved->id;
        const std::optional<data::StringMap> stored = co_await store->readSecret(accountId);
        if (stillWanted && !stillWanted()) {
          out.abandoned = true;
          co_return out;
        }
        if (stored) {
          for (auto& [key, value] : spec.secrets) {
            // A typed value stays as it is, and a blank one with no stored key stays blank; the
            // count check keeps at() from throwing.
            if (value.empty() && stored->count(key)) value = stored->at(key);
          }
        }
      }
    }
    const ProviderEnvironment env = container.read(providerEnvironmentProvider);
    out.failure = co_await startConnectionTest(std::move(spec), env);
  } catch (const std::exception& e) {
    // Reached when reading the store or the environment throws; the connection's own failure
    // arrives as the awaited value.
    out.failure = std::string(e.what());
  }
  co_return out;
}

}  // namespace tw::app
