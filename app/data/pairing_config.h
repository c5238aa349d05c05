#pragma once
// The engine's input for one run of a pairing, built the same way by the
// desktop's sync controller and the phone's background cycle.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/models.h"
#include "engine/src/model/sync_types.h"

namespace tw::data {

// The pairing's direction text: "pull", "twoWay", anything else push.
engine::SyncDirection directionOf(const std::string& text);

// The pairing's concurrency when it is 1, 2, 4 or 8, else 4.
int runConcurrency(int64_t concurrency);

// The pairing's id, local folder and direction, its rules in the order given
// (disabled ones included: the engine skips them), the device name, and the
// place of the remote the run's provider is built from (`remote`, see
// remotePlaceOf), which the engine checks the index against.
// A local folder that is not absolute, is "/" or is the home folder (as
// localFolderProblem tells them, `homeFolder` empty skipping that rule)
// throws ArgumentError: a pairing stored before the folder rules held, or
// whose folder became a link since, would otherwise sync the process's
// working folder, the whole file system or the whole home folder.
engine::PairingConfig pairingConfigFor(const Pairing& pairing, const ProviderSpec& remote,
                                       const std::vector<FilterRuleRecord>& rules, const std::string& deviceName,
                                       std::string_view homeFolder);

}  // namespace tw::data
