/*
 * Checks the JSON helpers: strict integer reading, member order and output form, lookups on
 * missing or wrong-typed data, and the bounded parser. That parser is held to three rules: numbers
 * too large for a double become the largest one, nesting past the given limit throws FormatError
 * with the caller's text, and malformed input throws FormatError with the parser's own text.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/errors.h"

namespace tw {
namespace {

// 9223372036854775808 is one past the int64 maximum, and 18446744073709551616 fits no 64-bit
// integer. 2.0 and 1e3 have whole values but are written as floats, so they are refused too.
TEST(StrictInt64, AcceptsOnlyPlainIntegersInRange) {
  struct Case {
    const char* text;
    std::optional<int64_t> expected;
  } cases[] = {
      {"2", 2},
      {"-7", -7},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"2.0", std::nullopt},
      {"1e3", std::nullopt},
      {"1.5", std::nullopt},
      {"\"2\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    auto value = json::tryParse(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(json::asInt64(*value), c.expected) << c.text;
  }
}

TEST(JsonHelpers, OrderIsKeptAndDumpIsCompact) {
  // "z" goes in before "a", so sorted keys would show up as a changed order.
  ordered_json object;
  object["z"] = 1;
  object["a"] = "x";
  EXPECT_EQ(json::dump(object), R"({"z":1,"a":"x"})");
  EXPECT_EQ(json::dumpPretty(object), "{\n  \"z\": 1,\n  \"a\": \"x\"\n}");
  auto parsed = json::tryParse(R"({"b":1,"a":2})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->begin().key(), "b");
}

TEST(JsonHelpers, InvalidUtf8NeverThrows) {
  // 0xFF never occurs in UTF-8; it is written as EF BF BD, the replacement character U+FFFD.
  ordered_json value = std::string("bad \xFF byte");
  EXPECT_NO_THROW(json::dump(value));
  EXPECT_EQ(json::dump(value), "\"bad \xEF\xBF\xBD byte\"");
  EXPECT_EQ(json::quote("a\"b"), "\"a\\\"b\"");
}

TEST(JsonHelpers, ParseFailureAndMembers) {
  EXPECT_FALSE(json::tryParse("{"));
  EXPECT_FALSE(json::tryParse(""));
  auto obj = *json::tryParse(R"({"k":"v","n":null})");
  ASSERT_NE(json::member(obj, "k"), nullptr);
  EXPECT_EQ(json::asString(*json::member(obj, "k")), "v");
  EXPECT_EQ(json::member(obj, "missing"), nullptr);
  // A member holding null is found, unlike a missing one, which gives nullptr.
  EXPECT_TRUE(json::member(obj, "n")->is_null());
  EXPECT_EQ(json::member(ordered_json::array(), "k"), nullptr);
  EXPECT_EQ(json::asBool(ordered_json(1)), std::nullopt);
}

TEST(JsonHelpers, BoundedParseNumbersAtTheEdgeOfADouble) {
  constexpr double kMax = std::numeric_limits<double>::max();
  struct Case {
    const char* text;
    double value;
  };
  // The last case has an exponent beyond the limit but a value of only 1e305, so the exponent
  // alone must not decide.
  const Case cases[] = {
      {"1.7976931348623157e308", kMax},  // the largest double itself
      {"1.7976931348623158e308", kMax},  // rounds down to it
      {"1.7976931348623159e308", kMax},  // rounds to infinity: read as the largest
      {"-1e400", -kMax},
      {"1e-400", 0.0},  // too small is an ordinary zero
      {"0e99999999999999999999", 0.0},
      {"0.0001e309", 1e305},
  };
  for (const auto& c : cases) {
    auto v = json::parseBounded(std::string("[") + c.text + "]", 4, "deep");
    ASSERT_TRUE(v[0].is_number_float()) << c.text;
    EXPECT_EQ(v[0].get<double>(), c.value) << c.text;
  }
  // Integers keep their kind; only the token itself is rewritten.
  auto v = json::parseBounded(R"({"a":[1,1e999,"1e999"],"b":18446744073709551615})", 4, "deep");
  EXPECT_EQ(json::dump(v), R"({"a":[1,1.7976931348623157e+308,"1e999"],"b":18446744073709551615})");
}

TEST(JsonHelpers, BoundedParseRefusesDepthAndKeepsTheReadersErrors) {
  EXPECT_NO_THROW(json::parseBounded("[[[]]]", 3, "deep"));
  // Brackets inside strings do not count, even after an escaped quote; the real depth is 2.
  EXPECT_NO_THROW(json::parseBounded(R"(["[[[[", {"a\"[[[": "}}}"}])", 2, "deep"));
  try {
    // Array, object, array: three levels against a limit of 2.
    json::parseBounded("[{\"a\":[]}]", 2, "too deep here");
    ADD_FAILURE();
  } catch (const FormatError& e) {
    EXPECT_EQ(e.message(), "too deep here");
  }
  try {
    json::parseBounded("{", 2, "deep");
    ADD_FAILURE();
  } catch (const FormatError& e) {
    // rfind from position 0 tests for a prefix.
    EXPECT_EQ(e.message().rfind("[json.exception.parse_error", 0), 0u) << e.message();
  }
}

}  // namespace
}  // namespace tw
