/*
 * Compiles an ordered rule list once and then judges paths against it. Both queries walk the
 * compiled rules from the front, and the first rule that applies and matches decides, so order in
 * the list is priority. Files are judged by path, size and time with a default worked out during
 * construction, while folders are judged by path alone.
 */
#include "engine/src/filter/filter_evaluator.h"

namespace tw::engine {

FilterEvaluator::FilterEvaluator(const std::vector<FilterRule>& rules) {
  rules_.reserve(rules.size());
  for (const auto& rule : rules) {
    const std::string& p = rule.pattern;
    std::optional<std::string> dirPrefix;
    if (p.size() >= 3 && p.compare(p.size() - 3, 3, "/**") == 0) dirPrefix = p.substr(0, p.size() - 3);
    rules_.push_back(CompiledRule{rule, Glob(p), p.find('/') == std::string::npos, std::move(dirPrefix)});
    // A single such rule turns the default for the whole list: with only an include of "*.txt",
    // "a.jpg" matches nothing and stays out.
    if (rule.enabled && rule.target != FilterTarget::folders && rule.action == FilterAction::include)
      defaultIncludes_ = false;
  }
}

bool FilterEvaluator::CompiledRule::matches(std::string_view relPath) const {
  if (dirPrefix && relPath == *dirPrefix) return true;
  if (basenameOnly) {
    // "*" cannot cross "/", so "*.txt" would fail on "a/b.txt" as a whole; it is tested against
    // "b.txt" instead.
    auto slash = relPath.rfind('/');
    if (slash != std::string_view::npos) relPath.remove_prefix(slash + 1);
  }
  return glob.matches(relPath);
}

FilterEvaluator::MetadataMatch FilterEvaluator::metadataMatch(const FilterRule& rule, std::optional<int64_t> modifiedMs,
                                                              int64_t size) {
  // Bounds are inclusive. Size is judged before time, so a size miss yields noMatch even when the
  // time is missing.
  if (rule.minSizeBytes && size < *rule.minSizeBytes) return MetadataMatch::noMatch;
  if (rule.maxSizeBytes && size > *rule.maxSizeBytes) return MetadataMatch::noMatch;
  if (rule.modifiedAfterMs) {
    if (!modifiedMs) return MetadataMatch::unknown;
    if (*modifiedMs < *rule.modifiedAfterMs) return MetadataMatch::noMatch;
  }
  if (rule.modifiedBeforeMs) {
    if (!modifiedMs) return MetadataMatch::unknown;
    if (*modifiedMs > *rule.modifiedBeforeMs) return MetadataMatch::noMatch;
  }
  return MetadataMatch::matches;
}

bool FilterEvaluator::includesFile(std::string_view relPath, std::optional<int64_t> modifiedMs, int64_t size) const {
  bool sawUnknown = false;
  for (const auto& c : rules_) {
    if (!c.rule.enabled || c.rule.target == FilterTarget::folders || !c.matches(relPath)) continue;
    switch (metadataMatch(c.rule, modifiedMs, size)) {
      case MetadataMatch::matches:
        return c.rule.action == FilterAction::include;
      case MetadataMatch::noMatch:
        break;
      case MetadataMatch::unknown:
        // The walk goes on, since a later rule may still decide; the flag counts only after the
        // loop, where it overrides a default of false.
        sawUnknown = true;
        break;
    }
  }
  return sawUnknown || defaultIncludes_;
}

bool FilterEvaluator::explicitlyExcludesDirectory(std::string_view relPath) const {
  for (const auto& c : rules_) {
    // Rules with bounds are skipped because no size or time is passed in here. A matching include
    // ends the walk, so an exclude after it has no effect.
    if (!c.rule.enabled || c.rule.target == FilterTarget::files || c.rule.hasMetadataPredicates()) continue;
    if (c.matches(relPath)) return c.rule.action == FilterAction::exclude;
  }
  return false;
}

}  // namespace tw::engine
