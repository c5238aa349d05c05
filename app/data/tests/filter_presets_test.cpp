/*
 * Checks the ready-made filter rules in two forms: bare rules, either recommended or grouped into
 * named presets, and records that tie a rule to a pairing, an id and a position. expectRules
 * compares bare rules index by index, so the tests fix their order as well as their content.
 * withPresetApplied takes its ids from a function of the caller, which lets the last test count
 * through them.
 */
#include "app/data/filter_presets.h"

#include <gtest/gtest.h>

namespace tw::data {
namespace {

using engine::FilterAction;
using engine::FilterTarget;

struct Expected {
  FilterTarget target;
  std::string pattern;
};

void expectRules(const std::vector<engine::FilterRule>& rules, const std::vector<Expected>& expected) {
  ASSERT_EQ(rules.size(), expected.size());
  // The ASSERT above leaves only this helper, not the calling test, and keeps both indexes in
  // range when the sizes differ.
  for (size_t i = 0; i < rules.size(); ++i) {
    EXPECT_EQ(rules[i].action, FilterAction::exclude);
    EXPECT_EQ(rules[i].target, expected[i].target);
    EXPECT_EQ(rules[i].pattern, expected[i].pattern);
    EXPECT_TRUE(rules[i].enabled);
    EXPECT_FALSE(rules[i].hasMetadataPredicates());
  }
}

TEST(FilterPresets, RecommendedRules) {
  expectRules(recommendedFilterRules(), {{FilterTarget::folders, ".git"},
                                         {FilterTarget::files, ".DS_Store"},
                                         {FilterTarget::files, "Thumbs.db"},
                                         {FilterTarget::files, "desktop.ini"}});
  auto records = recommendedRuleRecords("p1");
  ASSERT_EQ(records.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    // The id is built from the pairing and the index, p1:recommended:0 to p1:recommended:3. Raw
    // SQL in the history tests picks rows by such ids.
    EXPECT_EQ(records[i].id, "p1:recommended:" + std::to_string(i));
    EXPECT_EQ(records[i].pairingId, "p1");
    EXPECT_EQ(records[i].position, static_cast<int64_t>(i));
    EXPECT_EQ(records[i].rule, recommendedFilterRules()[i]);
  }
}

TEST(FilterPresets, PresetsInOrder) {
  const auto& presets = filterPresets();
  ASSERT_EQ(presets.size(), 5u);
  EXPECT_EQ(presets[0].name, "Hidden files");
  expectRules(presets[0].rules, {{FilterTarget::files, ".*"}});
  EXPECT_EQ(presets[1].name, "Temporary files");
  expectRules(presets[1].rules, {{FilterTarget::files, "*.tmp"}, {FilterTarget::files, "*.temp"}});
  EXPECT_EQ(presets[2].name, "System files");
  expectRules(presets[2].rules, {{FilterTarget::files, ".DS_Store"},
                                 {FilterTarget::files, "Thumbs.db"},
                                 {FilterTarget::files, "desktop.ini"}});
  EXPECT_EQ(presets[3].name, "Git repositories");
  expectRules(presets[3].rules, {{FilterTarget::folders, ".git"}});
  EXPECT_EQ(presets[4].name, "Recycle bin");
  expectRules(presets[4].rules, {{FilterTarget::folders, "$RECYCLE.BIN"}});
}

TEST(FilterPresets, ApplyingAppendsUnderNewIds) {
  std::vector<FilterRuleRecord> current;
  // Positions 0 to 4 are taken, so the preset's two rules land at 5 and 6.
  for (int i = 0; i < 5; ++i) current.push_back({"r" + std::to_string(i), "p", i, recommendedFilterRules()[0]});
  int n = 0;
  auto newId = [&] { return "uuid-" + std::to_string(n++); };
  auto out = withPresetApplied(current, filterPresets()[1], "p", newId);
  ASSERT_EQ(out.size(), 7u);
  EXPECT_EQ(out[5].position, 5);
  EXPECT_EQ(out[5].rule.pattern, "*.tmp");
  EXPECT_EQ(out[6].position, 6);
  EXPECT_EQ(out[6].rule.pattern, "*.temp");
  EXPECT_EQ(out[5].id, "uuid-0");
  // Applying again adds the rules once more, under other ids.
  auto twice = withPresetApplied(out, filterPresets()[1], "p", newId);
  EXPECT_EQ(twice.size(), 9u);
  // Each application draws two ids, uuid-0 and uuid-1, then uuid-2 and uuid-3; the last sits at
  // index 5 + 2 + 2 - 1 = 8.
  EXPECT_EQ(twice[8].id, "uuid-3");
}

}  // namespace
}  // namespace tw::data
