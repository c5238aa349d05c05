#include "app/data/engine_bridge.h"

namespace tw::data {

engine::FilterRule makeFilterRule(const RuleFields& f) {
  engine::FilterRule rule;
  rule.action = f.action;
  rule.target = f.target;
  rule.pattern = f.pattern;
  rule.enabled = f.enabled;
  rule.minSizeBytes = f.minSizeBytes;
  rule.maxSizeBytes = f.maxSizeBytes;
  rule.modifiedAfterMs = f.modifiedAfterMs;
  rule.modifiedBeforeMs = f.modifiedBeforeMs;
  return rule;
}

}  // namespace tw::data
