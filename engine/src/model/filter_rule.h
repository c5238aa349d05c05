#pragma once
// One ordered filter rule of a pairing.

#include <cstdint>
#include <optional>
#include <string>

#include "core/enum_names.h"

namespace tw::engine {

enum class FilterAction { include, exclude };
enum class FilterTarget { files, folders, both };

inline constexpr EnumNames<FilterAction, 2> kFilterActionNames{
    "FilterAction", {{{FilterAction::include, "include"}, {FilterAction::exclude, "exclude"}}}};
inline constexpr EnumNames<FilterTarget, 3> kFilterTargetNames{
    "FilterTarget",
    {{{FilterTarget::files, "files"}, {FilterTarget::folders, "folders"}, {FilterTarget::both, "both"}}}};

// An immutable rule. Build it through FilterRule::create so that every rule
// in the system has passed validation.
struct FilterRule {
  FilterAction action = FilterAction::exclude;
  FilterTarget target = FilterTarget::files;
  std::string pattern;
  bool enabled = true;
  std::optional<int64_t> minSizeBytes;
  std::optional<int64_t> maxSizeBytes;
  std::optional<int64_t> modifiedAfterMs;
  std::optional<int64_t> modifiedBeforeMs;

  bool operator==(const FilterRule&) const = default;

  bool hasMetadataPredicates() const {
    return minSizeBytes || maxSizeBytes || modifiedAfterMs || modifiedBeforeMs;
  }
};

}  // namespace tw::engine
