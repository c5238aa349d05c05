#pragma once
// The engine's input for one run of a pairing, built the same way by the
// desktop's sync controller and the phone's background cycle.
#include <cstdint>
#include <string>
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
// A local folder that is not absolute, or is "/", throws ArgumentError: a
// pairing stored before the folder rules held would otherwise sync the
// process's working folder or the whole file system.
engine::PairingConfig pairingConfigFor(const Pairing& pairing, const ProviderSpec& remote,
                                       const std::vector<FilterRuleRecord>& rules, const std::string& deviceName);

}  // namespace tw::data
