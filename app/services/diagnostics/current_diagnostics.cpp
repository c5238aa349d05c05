/*
 * Gathers the input of buildDiagnostics from the shared state. The version is awaited first; the
 * pairing errors, the pairing count and the account kinds are read after it, so they show the
 * state at that moment.
 */
#include "app/services/diagnostics/current_diagnostics.h"

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "app/services/diagnostics/diagnostics.h"
#include "app/state/accounts_notifier.h"
#include "app/state/derived_values.h"
#include "app/state/pairings_notifier.h"
#include "app/services/sync_controller/sync_controller.h"

namespace tw::app {
namespace {

// The errors of the pairings in their error state, in list order.
std::vector<std::string> pairingErrors(Container& container) {
  std::vector<std::string> errors;
  const std::vector<data::Pairing> pairings = container.read(pairingsProvider);
  for (const auto& pairing : pairings) {
    const PairingStatus& status = container.read(syncControllerProvider(pairing.id));
    // Pairings in other states add nothing, so this list can be shorter than the list of pairings.
    if (const auto* error = std::get_if<StatusError>(&status)) errors.push_back(error->message);
  }
  return errors;
}

// The container is held by reference across the await and must outlive the task; the version
// function is taken by value and lives with the task.
QCoro::Task<std::string> collect(Container& container, AppVersionFn version) {
  const std::string current = co_await version();
  // Nothing suspends from here on, so the reads below belong together.
  const std::vector<std::string> errors = pairingErrors(container);
  const auto pairingCount = static_cast<int64_t>(container.read(pairingsProvider).size());
  std::vector<data::ProviderKind> kinds;
  for (const auto& account : container.read(accountsProvider)) kinds.push_back(account.kind);
  co_return buildDiagnostics(current, errors, pairingCount, kinds);
}

}  // namespace

// A plain function: the version's function is read before the task starts.
QCoro::Task<std::string> currentDiagnostics(Container& container) {
  AppVersionFn version = container.read(appVersionProvider);
  return collect(container, std::move(version));
}

}  // namespace tw::app
