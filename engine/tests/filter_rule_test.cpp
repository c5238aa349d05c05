/*
 * Checks which filter rules FilterRule::create accepts and how it reports the ones it refuses. A
 * pattern must first be a safe relative path, which fails as an ArgumentError, and then a valid
 * glob, which fails as a FormatError. Metadata bounds are checked as well, and folder rules may
 * not have any. The tests pin the messages, the error fields and the problem codes, since callers
 * can tell refusals apart by them.
 */
#include "engine/src/model/filter_rule.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace tw::engine {
namespace {

TEST(FilterRule, UnsafePatternsCarryNameAndValue) {
  // The explicit length 3 keeps the text after the NUL, which would otherwise end the string at
  // "a". The pattern "/[" is both absolute and malformed, so it shows which check runs first.
  const std::string unsafe[] = {"", "/docs", "a/../b", "a/..", "..", std::string("a\0b", 3), "/[", "../*"};
  for (const auto& p : unsafe) {
    try {
      FilterRule::create(FilterAction::exclude, p, FilterTarget::files);
      ADD_FAILURE() << p << " was accepted";
    } catch (const FormatError&) {
      // "/[" would end up here if the glob were parsed before the safety check.
      ADD_FAILURE() << p << " gave a format error";
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.message(), "must be a safe relative glob");
      EXPECT_EQ(e.name(), "pattern");
      // Has to stop the test when the value is absent, because the next line dereferences it.
      ASSERT_TRUE(e.value().has_value());
      EXPECT_EQ(std::get<std::string>(*e.value()), p);
    }
  }
  try {
    FilterRule::create(FilterAction::exclude, "/docs", FilterTarget::files);
  } catch (const ArgumentError& e) {
    EXPECT_STREQ(e.what(), "Invalid argument (pattern): must be a safe relative glob: \"/docs\"");
  }
}

TEST(FilterRule, SafeButUnusualPatternsPass) {
  // Two dots are refused only as a whole segment: "a/.." fails in the test above, while "a..b" and
  // "a/..." are ordinary names. A single dot segment and a backslash pass too.
  for (const char* p : {"a..b", "./a", "a/./b", "a\\b", "...", "a/...", "x/"})
    EXPECT_NO_THROW(FilterRule::create(FilterAction::exclude, p, FilterTarget::files)) << p;
}

TEST(FilterRule, GlobErrorsPassOutAsFormatErrors) {
  // These are all relative and free of ".." segments, so they pass the safety check and fail in
  // the glob syntax: an unclosed list, a brace group with one alternative, a reversed range, a
  // slash in a list, a trailing backslash.
  for (const char* p : {"[abc", "{a,b", "{a}", "a(b", "a]b", "a}b", "[z-a]", "[a/b]", "x\\"})
    EXPECT_THROW(FilterRule::create(FilterAction::include, p, FilterTarget::both), FormatError) << p;
  for (const char* p : {"a,b", "[!/]x", "{a,{b,c}}"})
    EXPECT_NO_THROW(FilterRule::create(FilterAction::include, p, FilterTarget::both)) << p;
}

// Returns the refusal message, or an empty string when the rule is accepted. The pattern "*" is
// valid, so only the target and the bounds can cause a refusal.
std::string failureOf(FilterTarget target, const FilterRuleOptions& options) {
  try {
    FilterRule::create(FilterAction::exclude, "*", target, options);
    return "";
  } catch (const ArgumentError& e) {
    // A bounds failure can involve several options at once, so it names no single argument and
    // carries no value.
    EXPECT_FALSE(e.name().has_value());
    EXPECT_FALSE(e.value().has_value());
    return e.message();
  }
}

TEST(FilterRule, BoundsAreChecked) {
  const std::string folder = "folder rules cannot have metadata predicates";
  const std::string ranges = "filter ranges are invalid";
  struct Case {
    FilterTarget target;
    FilterRuleOptions options;
    std::string failure;
  } cases[] = {
      {FilterTarget::folders, {.minSizeBytes = 0}, folder},
      {FilterTarget::folders, {.maxSizeBytes = -5}, folder},  // the folder check comes first
      {FilterTarget::folders, {.modifiedAfterMs = 1}, folder},
      {FilterTarget::folders, {.modifiedBeforeMs = 1}, folder},
      {FilterTarget::folders, {}, ""},
      {FilterTarget::both, {.maxSizeBytes = 1000}, ""},
      {FilterTarget::files, {.minSizeBytes = 100, .maxSizeBytes = 100}, ""},
      {FilterTarget::files, {.minSizeBytes = 101, .maxSizeBytes = 100}, ranges},
      {FilterTarget::files, {.modifiedAfterMs = -1}, ranges},
      {FilterTarget::files, {.minSizeBytes = -1}, ranges},
      {FilterTarget::both, {.modifiedBeforeMs = -1}, ranges},
      {FilterTarget::files, {.modifiedAfterMs = 5, .modifiedBeforeMs = 5}, ""},
      {FilterTarget::files, {.modifiedAfterMs = 6, .modifiedBeforeMs = 5}, ranges},
      {FilterTarget::files, {.minSizeBytes = 0, .maxSizeBytes = 0, .modifiedAfterMs = 0, .modifiedBeforeMs = 0}, ""},
  };
  // Equal bounds pass and zero is the lowest value allowed: 100 to 100 is fine, 101 to 100 is not,
  // and -1 fails even without a partner. For folders the mere presence of a bound is refused, even
  // 0.
  for (const auto& c : cases) EXPECT_EQ(failureOf(c.target, c.options), c.failure);
  try {
    FilterRule::create(FilterAction::exclude, "*", FilterTarget::folders, {.minSizeBytes = 0});
  } catch (const ArgumentError& e) {
    // Without a name the text takes the "argument(s)" form and quotes no value, unlike the pattern
    // error above.
    EXPECT_STREQ(e.what(), "Invalid argument(s): folder rules cannot have metadata predicates");
  }
}

// The forms choose their words by the check that refused a rule.
TEST(FilterRule, RefusalsNameTheirCheck) {
  // Gives nullopt for an accepted rule. Only FilterRuleError is caught, so any other exception
  // leaves the lambda and fails the test.
  auto problemOf = [](const std::string& pattern, FilterTarget target, const FilterRuleOptions& options) {
    try {
      FilterRule::create(FilterAction::exclude, pattern, target, options);
    } catch (const FilterRuleError& e) {
      return std::optional(e.problem());
    }
    return std::optional<FilterRuleProblem>();
  };
  EXPECT_EQ(problemOf("../x", FilterTarget::files, {}), FilterRuleProblem::unsafePattern);
  EXPECT_EQ(problemOf("*", FilterTarget::folders, {.minSizeBytes = 1}), FilterRuleProblem::folderMetadata);
  EXPECT_EQ(problemOf("*", FilterTarget::files, {.minSizeBytes = -1}), FilterRuleProblem::invalidRanges);
  EXPECT_EQ(problemOf("*", FilterTarget::files, {}), std::nullopt);
}

TEST(FilterRule, KeepsItsFieldsAndIsEnabledByDefault) {
  // Four different numbers, so that two swapped bounds would show up.
  auto r = FilterRule::create(FilterAction::include, "*.jpg", FilterTarget::both,
                              {.minSizeBytes = 1, .maxSizeBytes = 2, .modifiedAfterMs = 3, .modifiedBeforeMs = 4});
  EXPECT_EQ(r.action, FilterAction::include);
  EXPECT_EQ(r.target, FilterTarget::both);
  EXPECT_EQ(r.pattern, "*.jpg");
  EXPECT_TRUE(r.enabled);
  EXPECT_EQ(r.minSizeBytes, 1);
  EXPECT_EQ(r.maxSizeBytes, 2);
  EXPECT_EQ(r.modifiedAfterMs, 3);
  EXPECT_EQ(r.modifiedBeforeMs, 4);
  EXPECT_FALSE(FilterRule::create(FilterAction::include, "x", FilterTarget::files, {.enabled = false}).enabled);
}

}  // namespace
}  // namespace tw::engine
