/*
 * Builds a filter rule and lets it out only when it has passed each check: the pattern as a path,
 * the pattern as a glob, then the bounds against the target and each other. A caller so gets a
 * complete rule or an exception.
 */
#include "engine/src/model/filter_rule.h"

#include "core/errors.h"
#include "engine/src/filter/glob.h"

namespace tw::engine {
namespace {

// Looks at the text between slashes one segment at a time and refuses only a segment that is
// exactly "..": "a/../b" fails, while "a..b/c" passes. A trailing slash leaves an empty last
// segment, which passes.
bool isSafeGlob(const std::string& pattern) {
  if (pattern.empty() || pattern.front() == '/') return false;
  if (pattern.find('\0') != std::string::npos) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = pattern.find('/', start);
    std::string_view segment(pattern.data() + start, (end == std::string::npos ? pattern.size() : end) - start);
    if (segment == "..") return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

}  // namespace

FilterRule FilterRule::create(FilterAction action, std::string pattern, FilterTarget target,
                              const FilterRuleOptions& options) {
  FilterRule rule{action,
                  target,
                  std::move(pattern),
                  options.enabled,
                  options.minSizeBytes,
                  options.maxSizeBytes,
                  options.modifiedAfterMs,
                  options.modifiedBeforeMs};
  // Reads rule.pattern because the parameter has been moved from.
  if (!isSafeGlob(rule.pattern))
    throw FilterRuleError(FilterRuleProblem::unsafePattern, rule.pattern, "pattern", "must be a safe relative glob");
  // Parsed only for the exception; the rule keeps the pattern as text.
  [[maybe_unused]] Glob parsed(rule.pattern);  // throws FormatError when the dialect refuses it
  if (rule.target == FilterTarget::folders && rule.hasMetadataPredicates())
    throw FilterRuleError(FilterRuleProblem::folderMetadata, "folder rules cannot have metadata predicates");
  // An absent bound passes, as does zero. Equal bounds pass too: 5 to 5 is a range, 6 to 5 is not.
  auto negative = [](const std::optional<int64_t>& v) { return v && *v < 0; };
  if (negative(rule.minSizeBytes) || negative(rule.maxSizeBytes) || negative(rule.modifiedAfterMs) ||
      negative(rule.modifiedBeforeMs) ||
      (rule.minSizeBytes && rule.maxSizeBytes && *rule.minSizeBytes > *rule.maxSizeBytes) ||
      (rule.modifiedAfterMs && rule.modifiedBeforeMs && *rule.modifiedAfterMs > *rule.modifiedBeforeMs))
    throw FilterRuleError(FilterRuleProblem::invalidRanges, "filter ranges are invalid");
  return rule;
}

}  // namespace tw::engine
