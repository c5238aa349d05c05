#pragma once
// A pairing's ordered filter rules compiled once for one run. The same
// evaluator judges the local scan, the remote listing and the index, so all
// three sides see the same rules.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/filter/glob.h"
#include "engine/src/model/filter_rule.h"

namespace tw::engine {

class FilterEvaluator {
 public:
  // Compiles every rule, disabled ones included, in list order. Rules made by
  // FilterRule::create always compile; a hand-built rule with a bad pattern
  // throws FormatError here.
  explicit FilterEvaluator(const std::vector<FilterRule>& rules);

  // Whether a file takes part in the run. `modifiedMs` is none when the time
  // is not known; a rule whose time bounds cannot be judged then decides
  // nothing, and such an undecided rule lets the file in when no later rule
  // decides. Without a deciding rule, a file is included unless the list
  // holds an enabled include rule for files.
  bool includesFile(std::string_view relPath, std::optional<int64_t> modifiedMs, int64_t size) const;

  // True when the first enabled folder-judging rule without bounds that
  // matches the folder is an exclude rule. A folder no rule matches is never
  // excluded.
  bool explicitlyExcludesDirectory(std::string_view relPath) const;

 private:
  struct CompiledRule {
    FilterRule rule;
    Glob glob;
    bool basenameOnly;                     // the pattern holds no "/": judge the base name
    std::optional<std::string> dirPrefix;  // "x/**" also matches the folder "x" itself
    bool matches(std::string_view relPath) const;
  };
  enum class MetadataMatch { matches, noMatch, unknown };
  static MetadataMatch metadataMatch(const FilterRule& rule, std::optional<int64_t> modifiedMs, int64_t size);

  std::vector<CompiledRule> rules_;
  bool defaultIncludes_ = true;
};

}  // namespace tw::engine
