#pragma once
// Ready-made filter rules: the list every new pairing starts with, and the
// named groups the filter manager offers.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/data/models.h"
#include "engine/src/model/filter_rule.h"

namespace tw::data {

struct FilterPreset {
  std::string name;  // a key, not a display text
  std::vector<engine::FilterRule> rules;
};

// The four rules a new pairing receives, in order.
const std::vector<engine::FilterRule>& recommendedFilterRules();
// The presets in the order the filter manager shows them.
const std::vector<FilterPreset>& filterPresets();

// "<pairing id>:recommended:<index>".
std::string recommendedRuleId(std::string_view pairingId, size_t index);
// The recommended rules as records of `pairingId`, positions 0..3.
std::vector<FilterRuleRecord> recommendedRuleRecords(const std::string& pairingId);

// `current` followed by the preset's rules at positions n, n+1, ..., each
// under an id from `newId` (a fresh UUID in the application).
std::vector<FilterRuleRecord> withPresetApplied(const std::vector<FilterRuleRecord>& current,
                                                const FilterPreset& preset, const std::string& pairingId,
                                                const std::function<std::string()>& newId);

}  // namespace tw::data
