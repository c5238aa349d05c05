#include "engine/src/util/paths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/src/apply/executor.h"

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

// Only the executor's own temporary names are a download's leftovers; any
// other ".tarnwicker-tmp" name may be someone else's and is never removed.
TEST(IgnoreRules, DownloadTemporaryNames) {
  struct Case {
    const char* name;
    bool ours;
  } cases[] = {
      {"a.txt.~0123456789abcdef.tarnwicker-tmp", true},
      {"x.~ffffffffffffffff.tarnwicker-tmp", true},
      {"a.~0000000000000000.~0123456789abcdef.tarnwicker-tmp", true},
      {".tw-0123456789abcdef-fedcba9876543210.tarnwicker-tmp", true},
      {".~0123456789abcdef.tarnwicker-tmp", false},              // no target name
      {"a.txt.~0123456789ABCDEF.tarnwicker-tmp", false},         // upper case
      {"a.txt.~0123456789abcde.tarnwicker-tmp", false},          // 15 digits
      {"a.txt.~0123456789abcdefg.tarnwicker-tmp", false},        // 17 characters
      {"a.txt.-0123456789abcdef.tarnwicker-tmp", false},         // no "~"
      {"a.txt.~0123456789abcdef.tarnwicker-tmp.txt", false},     // another suffix
      {"a.txt.tarnwicker-tmp", false},                           // the old fixed name, or the user's
      {"report.pdf.tarnwicker-tmp", false},
      {".tw-0123456789abcdef.tarnwicker-tmp", false},            // one number only
      {".tw-0123456789abcdef-fedcba987654321.tarnwicker-tmp", false},
      {"x.tw-0123456789abcdef-fedcba9876543210.tarnwicker-tmp", false},
      {"sub/a.txt.~0123456789abcdef.tarnwicker-tmp", false},     // a path, not a name
  };
  for (const auto& c : cases) EXPECT_EQ(IgnoreRules::isDownloadTemporaryName(c.name), c.ours) << c.name;
  // Every name the executor gives a download's temporary file, short or
  // (for a long target) derived, is one.
  for (const std::string& target : {std::string("a.txt"), std::string("Ünïcode ü.txt"), std::string(250, 'n')})
    for (uint64_t unique : {uint64_t{0}, uint64_t{0x0123456789abcdef}, ~uint64_t{0}}) {
      const std::string name = temporaryDownloadPath("dir/" + target, unique).filename().string();
      EXPECT_TRUE(IgnoreRules::isDownloadTemporaryName(name)) << name;
    }
}

}  // namespace
}  // namespace tw::engine
