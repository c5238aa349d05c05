#include "engine/src/filter/glob.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/tests/support/small_stack.h"

namespace tw::engine {
namespace {

TEST(Glob, RefusesWhatTheDialectRefuses) {
  const char* refused[] = {"[abc",  "{a,b", "{a}", "{}",  "a(b", "a)b",      "a]b",    "a}b",   "[z-a]",
                           "[a/b]", "[]",   "[a-", "a\\", "[\\", "{a,{b,c}", "x[\\/]", "{a,b}}"};
  for (const char* p : refused) EXPECT_THROW(Glob{p}, FormatError) << p;
}

TEST(Glob, AcceptsValidPatterns) {
  const char* valid[] = {"a,b", "[!/]x", "{a,{b,c}}", "{,}",   "{a,}", "[-a]", "[a-]",  "\\(x\\)", "\\]",
                         "[!]", "***",   "**",        "[\\]]", "[^a]", "ü?",   "[--0]", "a..b"};
  for (const char* p : valid) EXPECT_NO_THROW(Glob{p}) << p;
}

TEST(Glob, Matches) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"*.tmp", "x.tmp", true},
      {"*.tmp", "x.TMP", false},  // case-sensitive everywhere
      {"*.tmp", "a/x.tmp", false},
      {"*", "", true},
      {".*", ".git", true},  // a leading dot is an ordinary character
      {"*", ".hidden", true},
      {"a*", "ab/c", false},
      {"a**", "ab/c", true},
      {"a/**", "a/b/c", true},
      {"a/**", "a", false},
      {"**/cache", "cache", true},
      {"**/cache", "a/cache", true},
      {"**/cache", "a/b/cache", true},
      {"**/cache", "xcache", false},
      {"**/cache", "a/xcache", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "ab", false},
      {"x**/y", "xa/b/y", true},  // not at a segment start: any run
      {"?", "a", true},
      {"?", "/", false},
      {"?", "ü", true},  // one code point, two bytes
      {"?", "\xF0\x9F\x98\x80", true},
      {"??", "ü", false},
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[a-c]x", "bx", true},
      {"[!a-c]", "d", true},
      {"[!a-c]", "b", false},
      {"[^a]", "b", true},
      {"[!/]x", "/x", false},
      {"[!/]x", "ax", true},
      {"[a-]", "-", true},
      {"[-a]", "-", true},
      {"[\\]]", "]", true},
      {"[à-ÿ]", "é", true},  // ranges by code point
      {"[à-ÿ]", "z", false},
      {"[.-0]", "/", false},  // a list never matches "/"
      {"[!]", "q", true},
      {"{a,b}.txt", "b.txt", true},
      {"{a,b}.txt", "c.txt", false},
      {"{a,{b,c}}", "c", true},
      {"x{,y}", "x", true},
      {"x{,y}", "xy", true},
      {"{*.jpg,*.png}", "a.png", true},
      {"{**/,}z", "a/b/z", true},
      {"a,b", "a,b", true},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"a\\b", "ab", true},  // a backslash escapes, never separates
      {"docs/*.md", "docs/a.md", true},
      {"docs/*.md", "docs/sub/a.md", false},
      {"docs/*.md", "x/docs/a.md", false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"ü*", "über", true},
      {"*", "\xFF\xFE", true},  // invalid UTF-8 still matches a run
      {"?", "\xFF", true},
      {"\xFF", "\xFF", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Glob(c.pattern).matches(c.text), c.match) << c.pattern << " ~ " << c.text;
    // The same pattern beside a long alternative that never matches runs on
    // the general automaton instead of the text comparison or bit masks.
    if (std::string_view(c.pattern).find(',') == std::string_view::npos) {
      std::string wide = std::string("{") + c.pattern + "," + std::string(80, '~') + "}";
      EXPECT_EQ(Glob(wide).matches(c.text), c.match) << wide << " ~ " << c.text;
    }
  }
}

TEST(Glob, LongAlternationsAndStarsStayLinear) {
  // A backtracking matcher would take exponential time here.
  std::string pattern;
  for (int i = 0; i < 30; ++i) pattern += "*a";
  std::string text(200, 'a');
  text += "b";
  EXPECT_FALSE(Glob(pattern).matches(text));
}

// "{a,{a,{a,...": as deep as a pattern allows, and far deeper, on a worker
// thread's small stack.
TEST(Glob, NestingIsBoundedOnASmallStack) {
  auto nested = [](int levels, bool closed) {
    std::string p;
    for (int i = 0; i < levels; ++i) p += "{a,";
    p += "b";
    if (closed) p.append(static_cast<size_t>(levels), '}');
    return p;
  };
  tw::testing::runOnSmallStack([&] {
    Glob deepest(nested(Glob::kMaxNesting, true));
    EXPECT_TRUE(deepest.matches("a"));
    EXPECT_TRUE(deepest.matches("b"));
    EXPECT_FALSE(deepest.matches("c"));
    for (int levels : {Glob::kMaxNesting + 1, 5000, 100000})
      for (bool closed : {true, false}) EXPECT_THROW(Glob{nested(levels, closed)}, FormatError) << levels;
    // Braces side by side are not nested: any number of them is fine.
    std::string wide;
    for (int i = 0; i < 5000; ++i) wide += "{a,b}";
    EXPECT_TRUE(Glob(wide).matches(std::string(5000, 'b')));
  });
}

}  // namespace
}  // namespace tw::engine
