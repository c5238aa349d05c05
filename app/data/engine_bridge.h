#pragma once
// The one place where this layer builds engine values, so every rule it makes
// goes through the engine's validating constructor.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "engine/src/model/filter_rule.h"
#include "engine/src/model/report.h"

namespace tw::data {

struct RuleFields {
  engine::FilterAction action = engine::FilterAction::exclude;
  engine::FilterTarget target = engine::FilterTarget::files;
  std::string pattern;
  bool enabled = true;
  std::optional<int64_t> minSizeBytes{};
  std::optional<int64_t> maxSizeBytes{};
  std::optional<int64_t> modifiedAfterMs{};
  std::optional<int64_t> modifiedBeforeMs{};
};

// A validated rule; throws the engine's validation error otherwise.
engine::FilterRule makeFilterRule(const RuleFields& fields);

}  // namespace tw::data
