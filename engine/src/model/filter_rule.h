#pragma once
// One ordered filter rule of a pairing.

#include <cstdint>
#include <optional>
#include <string>

#include "core/enum_names.h"
#include "core/errors.h"

namespace tw::engine {

enum class FilterAction { include, exclude };
enum class FilterTarget { files, folders, both };

inline constexpr EnumNames<FilterAction, 2> kFilterActionNames{
    "FilterAction", {{{FilterAction::include, "include"}, {FilterAction::exclude, "exclude"}}}};
inline constexpr EnumNames<FilterTarget, 3> kFilterTargetNames{
    "FilterTarget",
    {{{FilterTarget::files, "files"}, {FilterTarget::folders, "folders"}, {FilterTarget::both, "both"}}}};

// Which check refused a rule, so that a form can say why in its own words
// without reading the message.
enum class FilterRuleProblem { unsafePattern, folderMetadata, invalidRanges };

// An ArgumentError of FilterRule::create, with the same text and the check
// that raised it.
class FilterRuleError : public ArgumentError {
 public:
  FilterRuleError(FilterRuleProblem problem, std::string message)
      : ArgumentError(std::move(message)), problem_(problem) {}
  FilterRuleError(FilterRuleProblem problem, Value value, std::string name, std::string message)
      : ArgumentError(std::move(value), std::move(name), std::move(message)), problem_(problem) {}

  FilterRuleProblem problem() const noexcept { return problem_; }

 private:
  FilterRuleProblem problem_;
};

// The optional values of a rule, named at the call site:
//   FilterRule::create(FilterAction::exclude, "*.log", FilterTarget::both, {.minSizeBytes = 1000})
// (Every member has its own initialiser so that g++ does not warn about the
// ones a designated initialiser leaves out.)
struct FilterRuleOptions {
  bool enabled = true;
  std::optional<int64_t> minSizeBytes = std::nullopt;
  std::optional<int64_t> maxSizeBytes = std::nullopt;
  std::optional<int64_t> modifiedAfterMs = std::nullopt;
  std::optional<int64_t> modifiedBeforeMs = std::nullopt;
};

// An immutable rule. Build it through FilterRule::create so that every rule
// in the system has passed validation.
struct FilterRule {
  // Builds a validated rule; the checks run in this order and the first
  // failure is thrown:
  //  - an empty or absolute pattern, a NUL or a ".." segment (unsafePattern):
  //    ArgumentError(pattern, "pattern", "must be a safe relative glob");
  //  - a pattern the glob dialect refuses: its FormatError, unchanged;
  //  - a folders rule with any bound (folderMetadata):
  //    ArgumentError("folder rules cannot have metadata predicates");
  //  - a negative bound or min above max (invalidRanges):
  //    ArgumentError("filter ranges are invalid").
  // The ArgumentErrors are FilterRuleErrors carrying the problem.
  static FilterRule create(FilterAction action, std::string pattern, FilterTarget target,
                           const FilterRuleOptions& options = {});

  FilterAction action = FilterAction::exclude;
  FilterTarget target = FilterTarget::files;
  std::string pattern;
  bool enabled = true;
  std::optional<int64_t> minSizeBytes;
  std::optional<int64_t> maxSizeBytes;
  std::optional<int64_t> modifiedAfterMs;
  std::optional<int64_t> modifiedBeforeMs;

  bool operator==(const FilterRule&) const = default;

  bool hasMetadataPredicates() const { return minSizeBytes || maxSizeBytes || modifiedAfterMs || modifiedBeforeMs; }
};

}  // namespace tw::engine
