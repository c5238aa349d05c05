/*
 * Turns a stored pairing, its filter rules and its remote into the configuration the engine runs
 * with. The local folder is checked first, so a refused pairing throws before any configuration
 * exists. The concurrency is not part of that configuration; runConcurrency supplies it
 * separately.
 */
#include "app/data/pairing_config.h"

#include "app/data/connection_values.h"
#include "app/data/pairing_folders.h"
#include "core/errors.h"

namespace tw::data {

engine::SyncDirection directionOf(const std::string& text) {
  if (text == "pull") return engine::SyncDirection::pull;
  if (text == "twoWay") return engine::SyncDirection::twoWay;
  return engine::SyncDirection::push;
}

int runConcurrency(int64_t concurrency) {
  switch (concurrency) {
    case 1:
    case 2:
    case 4:
    case 8:
      return static_cast<int>(concurrency);
    // Covers zero, negative and in-between numbers, so 3 and 16 both become 4, the default of a
    // new Pairing.
    default:
      return 4;
  }
}

engine::PairingConfig pairingConfigFor(const Pairing& pairing, const ProviderSpec& remote,
                                       const std::vector<FilterRuleRecord>& rules, const std::string& deviceName,
                                       std::string_view homeFolder) {
  if (auto problem = localFolderProblem(pairing.localPath, homeFolder)) {
    if (*problem == LocalFolderProblem::homeFolder)
      throw ArgumentError(pairing.localPath, std::string("localPath"),
                          "The local folder must not be the home folder itself");
    throw ArgumentError(pairing.localPath, std::string("localPath"),
                        "The local folder must be an absolute path other than the file system root");
  }
  engine::PairingConfig config;
  config.pairingId = pairing.id;
  config.localRoot = pairing.localPath;
  config.direction = directionOf(pairing.direction);
  config.filters.reserve(rules.size());
  // Only the rule itself is copied. The record's position is not consulted, so the caller must
  // pass the records already sorted.
  for (const auto& record : rules) config.filters.push_back(record.rule);
  config.deviceName = deviceName;
  config.remotePlace = remotePlaceOf(remote);
  return config;
}

}  // namespace tw::data
