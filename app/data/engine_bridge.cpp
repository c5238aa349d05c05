/*
 * Builds an engine filter rule from the plain fields of a RuleFields through FilterRule::create,
 * whose validation errors pass on to the caller.
 */
#include "app/data/engine_bridge.h"

namespace tw::data {

engine::FilterRule makeFilterRule(const RuleFields& f) {
  return engine::FilterRule::create(f.action, f.pattern, f.target,
                                    {.enabled = f.enabled,
                                     .minSizeBytes = f.minSizeBytes,
                                     .maxSizeBytes = f.maxSizeBytes,
                                     .modifiedAfterMs = f.modifiedAfterMs,
                                     .modifiedBeforeMs = f.modifiedBeforeMs});
}

}  // namespace tw::data
