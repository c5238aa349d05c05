#include "engine/src/diff/conflict_name.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::engine {
namespace {

TEST(ConflictName, NamesTable) {
  struct Case {
    const char* relPath;
    int attempt;
    const char* expected;
  } cases[] = {
      {"a.txt", 0, "a (conflict from laptop on 2024-03-07).txt"},
      {"a.txt", 1, "a (conflict from laptop on 2024-03-07 2).txt"},
      {"a.txt", 9, "a (conflict from laptop on 2024-03-07 10).txt"},
      {"docs/report.final.pdf", 0, "docs/report.final (conflict from laptop on 2024-03-07).pdf"},
      {"Makefile", 0, "Makefile (conflict from laptop on 2024-03-07)"},
      {".bashrc", 0, ".bashrc (conflict from laptop on 2024-03-07)"},
      {"cfg/.env.local", 0, "cfg/.env (conflict from laptop on 2024-03-07).local"},
      {"release-1.2/readme", 0, "release-1.2/readme (conflict from laptop on 2024-03-07)"},
      {"notes.", 0, "notes (conflict from laptop on 2024-03-07)."},
      {"a.b/c.d/e", 0, "a.b/c.d/e (conflict from laptop on 2024-03-07)"},
  };
  for (const auto& c : cases) EXPECT_EQ(conflictName(c.relPath, "laptop", "2024-03-07", c.attempt), c.expected);
}

TEST(ConflictName, SafeDeviceNameTable) {
  const std::string letters45(45, 'x');
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600: one code point
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"  My\tPC\n  ", "My PC"},
      {"C:\\Users\\me", "C Users me"},
      {"a/b", "a b"},
      {"///", "device"},
      {"", "device"},
      {"\x7F\xC2\x85", "device"},  // DEL and U+0085 are control characters
      {"a*?\"'<>|b", "a b"},
      {letters45, std::string(40, 'x')},
      {std::string(39, 'y') + " zzz", std::string(39, 'y') + " "},
      {emoji + std::string(45, 'e'), emoji + std::string(39, 'e')},
      {"\xE3\x80\x80" "Ger\xC3\xA4t\xE2\x80\xA8" "2", "Ger\xC3\xA4t 2"},  // U+3000, U+2028
      {"K\xC3\xBC" "che", "K\xC3\xBC" "che"},
  };
  for (const auto& c : cases) EXPECT_EQ(safeDeviceName(c.in), c.out) << c.in;
  EXPECT_EQ(conflictName("a.txt", emoji + " phone", "2024-03-07"),
            "a (conflict from " + emoji + " phone on 2024-03-07).txt");
}

}  // namespace
}  // namespace tw::engine
