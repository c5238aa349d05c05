/*
 * Holds the built-in filter rules and turns them into records for a pairing. The recommended rules
 * and the presets are built on first use through makeFilterRule and then handed out by reference.
 * Records made from them get positions that continue the list's indexes, the form
 * AppDatabase::replaceFilterRules asks for; storing them is left to the caller.
 */
#include "app/data/filter_presets.h"

#include "app/data/engine_bridge.h"

namespace tw::data {

namespace {

using engine::FilterAction;
using engine::FilterTarget;

engine::FilterRule excludeFiles(std::string pattern) {
  return makeFilterRule({.action = FilterAction::exclude, .target = FilterTarget::files, .pattern = std::move(pattern)});
}

engine::FilterRule excludeFolders(std::string pattern) {
  return makeFilterRule(
      {.action = FilterAction::exclude, .target = FilterTarget::folders, .pattern = std::move(pattern)});
}

}  // namespace

const std::vector<engine::FilterRule>& recommendedFilterRules() {
  static const std::vector<engine::FilterRule> rules{
      excludeFolders(".git"), excludeFiles(".DS_Store"), excludeFiles("Thumbs.db"), excludeFiles("desktop.ini")};
  return rules;
}

const std::vector<FilterPreset>& filterPresets() {
  static const std::vector<FilterPreset> presets{
      {"Hidden files", {excludeFiles(".*")}},
      {"Temporary files", {excludeFiles("*.tmp"), excludeFiles("*.temp")}},
      {"System files", {excludeFiles(".DS_Store"), excludeFiles("Thumbs.db"), excludeFiles("desktop.ini")}},
      {"Git repositories", {excludeFolders(".git")}},
      {"Recycle bin", {excludeFolders("$RECYCLE.BIN")}},
  };
  return presets;
}

// Derived from its arguments alone, so the same pairing and index give the same id again: "p1" and
// 2 give "p1:recommended:2".
std::string recommendedRuleId(std::string_view pairingId, size_t index) {
  return std::string(pairingId) + ":recommended:" + std::to_string(index);
}

std::vector<FilterRuleRecord> recommendedRuleRecords(const std::string& pairingId) {
  std::vector<FilterRuleRecord> out;
  const auto& rules = recommendedFilterRules();
  for (size_t i = 0; i < rules.size(); ++i)
    out.push_back({recommendedRuleId(pairingId, i), pairingId, static_cast<int64_t>(i), rules[i]});
  return out;
}

std::vector<FilterRuleRecord> withPresetApplied(const std::vector<FilterRuleRecord>& current,
                                                const FilterPreset& preset, const std::string& pairingId,
                                                const std::function<std::string()>& newId) {
  std::vector<FilterRuleRecord> out = current;
  // The position is the list's size before the rule is added: after 4 current rules, a preset of
  // two gets 4 and 5. Rules already present are not looked for, so applying a preset twice adds
  // its rules twice.
  for (const auto& rule : preset.rules)
    out.push_back({newId(), pairingId, static_cast<int64_t>(out.size()), rule});
  return out;
}

}  // namespace tw::data
