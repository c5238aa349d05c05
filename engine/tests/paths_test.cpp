#include "engine/src/util/paths.h"

#include <gtest/gtest.h>

namespace tw::engine {
namespace {

TEST(IsSafeRelPath, Table) {
  struct Case {
    const char* path;
    bool safe;
  } cases[] = {
      {"a", true},       {"a b/ü.txt", true}, {"a/b/c", true}, {"a..b", true},   {"...", true},
      {".hidden", true}, {"", false},         {"/abs", false}, {"a//b", false},  {"a/", false},
      {"./a", false},    {"a/./b", false},    {"../x", false}, {"a/..", false},  {"..", false},
      {".", false},      {"c\\d", false},     {"\\", false},   {"a/b\\", false}, {"/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSafeRelPath(c.path), c.safe) << c.path;
  // A NUL would cut the name short wherever it reaches a C string.
  for (std::string_view nul : {std::string_view("a\0b", 3), std::string_view("\0", 1), std::string_view("a/\0", 3)})
    EXPECT_FALSE(isSafeRelPath(nul));
}

TEST(IgnoreRules, Table) {
  struct Case {
    const char* path;
    bool ignored;
  } cases[] = {
      {".tarnwicker", true},
      {".tarnwicker/format", true},
      {"report.pdf.tarnwicker-tmp", true},
      {"a/b.txt.tarnwicker-tmp", true},
      {"sub/.tarnwicker/x", false},
      {".tarnwickerx", false},
      {".tarnwicker.txt", false},
      {"x.tarnwicker-tmp.txt", false},
      {"a.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IgnoreRules::ignoresFile(c.path), c.ignored) << c.path;
}

}  // namespace
}  // namespace tw::engine
