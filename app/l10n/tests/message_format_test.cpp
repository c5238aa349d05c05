// Writing values into message texts in one pass.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "app/l10n/message_format.h"

namespace tw::l10n {
namespace {

// Arguments are matched to parameters by position, so the array built for each row must hold the
// name first and the count second.
constexpr MessageSpec kSignature{
    "test", MessageKind::simple, {ParamSpec{"name", ParamType::text}, ParamSpec{"count", ParamType::integer}}, 2};

struct SubstituteCase {
  std::string_view pattern;
  std::string_view name;
  std::int64_t count;
  std::string_view expected;
};

// With the name "{count}" and the count 5, "{name}: {count}" must give "{count}: 5"; a second pass
// over the result would give "5: 5". In "{{name}}" the inner pair is the placeholder and the outer
// braces stay. The smallest 64-bit value is included because its magnitude does not fit the signed
// type, so negating it before writing the digits would overflow.
const SubstituteCase kCases[] = {
    {"{name} has {count}", "Photos", 3, "Photos has 3"},
    {"{count}{name}", "x", 0, "0x"},
    {"{count} and {count}", "", 7, "7 and 7"},
    // Arguments are copied as given, never read for placeholders.
    {"{name}: {count}", "{count}", 5, "{count}: 5"},
    {"{name}", "{name}{", 1, "{name}{"},
    {"{name}", "", 1, ""},
    // Braces that open no parameter's placeholder stay.
    {"{other} {name}", "a", 1, "{other} a"},
    {"{ name} {count", "a", 1, "{ name} {count"},
    {"{{name}}", "a", 1, "{a}"},
    {"}{", "a", 1, "}{"},
    {"no placeholders", "a", 1, "no placeholders"},
    {"{1} {_x}", "a", 1, "{1} {_x}"},
    // Integers: plain digits, no grouping, a leading minus.
    {"{count}", "", 1000000, "1000000"},
    {"{count}", "", -42, "-42"},
    {"{count}", "", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    {"{count}", "", std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
    {"… {name} “{count}”\n", "日本", 2, "… 日本 “2”\n"},
};

TEST(Substitute, OnePass) {
  for (const auto& c : kCases) {
    const MessageArg args[] = {MessageArg(c.name), MessageArg(c.count)};
    EXPECT_EQ(substitute(c.pattern, kSignature, args), c.expected) << c.pattern;
  }
}

TEST(Placeholders, InOrderOfAppearance) {
  using ::testing::ElementsAre;
  // No signature is involved: names are judged by their form alone, and repeats are kept. A
  // leading digit, a leading blank or a missing closing brace rules a candidate out.
  EXPECT_THAT(placeholdersOf("{a} x {b_2} {a}"), ElementsAre("a", "b_2", "a"));
  EXPECT_THAT(placeholdersOf("{{a}} {1} { b} {c"), ElementsAre("a"));
  EXPECT_THAT(placeholdersOf(""), ::testing::IsEmpty());
  EXPECT_THAT(placeholdersOf("{"), ::testing::IsEmpty());
}

}  // namespace
}  // namespace tw::l10n
