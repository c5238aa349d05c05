#include "core/json.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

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
  EXPECT_TRUE(json::member(obj, "n")->is_null());
  EXPECT_EQ(json::member(ordered_json::array(), "k"), nullptr);
  EXPECT_EQ(json::asBool(ordered_json(1)), std::nullopt);
}

}  // namespace
}  // namespace tw
