#include "engine/src/diff/conflict_name.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/text.h"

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

TEST(ConflictName, CopiesOfAPathTable) {
  struct Case {
    const char* copy;
    const char* relPath;
    bool copyOf;
  } cases[] = {
      {"a (conflict from laptop on 2024-03-07).txt", "a.txt", true},
      {"a (conflict from laptop on 2024-03-07 12).txt", "a.txt", true},
      {"docs/report.final (conflict from Ana s PC on 2024-03-07).pdf", "docs/report.final.pdf", true},
      {"Makefile (conflict from laptop on 2024-03-07)", "Makefile", true},
      {"b (conflict from phone on the go on 2026-12-18)", "b", true},
      {"a (conflict from laptop on 2024-03-07).txt", "a", false},
      {"a (conflict from laptop on 2024-03-07)", "a.txt", false},
      {"docs/a (conflict from laptop on 2024-03-07).txt", "a.txt", false},
      {"a (conflict from laptop on 2024-03-07).txt", "docs/a.txt", false},
      {"a (conflict from laptop).txt", "a.txt", false},
      {"a (conflict from  on 2024-03-07).txt", "a.txt", false},
      {"a (conflict from laptop on 2024-3-07).txt", "a.txt", false},
      {"a (conflict from laptop on 2024-03-07 ).txt", "a.txt", false},
      {"a (conflict from laptop on 2024-03-07 2b).txt", "a.txt", false},
      {"a (conflict from x/y on 2024-03-07).txt", "a.txt", false},
      {"a.txt", "a.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isConflictCopyOf(c.copy, c.relPath), c.copyOf) << c.copy << " of " << c.relPath;
  EXPECT_EQ(conflictCopyPrefix("docs/a.txt"), "docs/a (conflict from ");
  for (int attempt : {0, 1, 7})
    for (const char* path : {"a.txt", "docs/report.final.pdf", ".bashrc", "notes.", "a.b/c.d/e"})
      EXPECT_TRUE(isConflictCopyOf(conflictName(path, "Ana's laptop", "2024-03-07", attempt), path)) << path;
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

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.append(piece);
  return out;
}

std::string lastSegment(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Names that are valid but leave no room for the conflict suffix: the copy's
// last segment still fits 255 bytes, is valid UTF-8, keeps the suffix and
// the extension, and starts with as much of the stem as fits.
TEST(ConflictName, LongNamesFitOneSegment) {
  const std::string cjk = "\xE6\x96\x87";  // U+6587, 3 bytes
  const std::string emoji = "\xF0\x9F\x98\x80";
  struct Case {
    std::string relPath;
    std::string device;
    int attempt;
    std::string keptEnd;  // what the copy's name ends with
  } cases[] = {
      {repeat(cjk, 79) + ".txt", "laptop", 0, " (conflict from laptop on 2024-03-07).txt"},
      {"docs/" + repeat(cjk, 80) + ".md", "laptop", 0, " (conflict from laptop on 2024-03-07).md"},
      {repeat(cjk, 80) + ".md", "laptop", 3, " (conflict from laptop on 2024-03-07 4).md"},
      {repeat(emoji, 60) + ".jpeg", repeat(cjk, 45), 0, " on 2024-03-07).jpeg"},
      {std::string(255, 'a'), "laptop", 0, " (conflict from laptop on 2024-03-07)"},
      {"a." + std::string(250, 'e'), "laptop", 0, " (conflict from laptop on 2024-03-07)"},
      {"x/y/" + std::string(200, 'b') + "." + repeat(cjk, 10), "pc", 0, " (conflict from pc on 2024-03-07)." + repeat(cjk, 10)},
  };
  for (const auto& c : cases) {
    const std::string copy = conflictName(c.relPath, c.device, "2024-03-07", c.attempt);
    const std::string name = lastSegment(copy);
    SCOPED_TRACE(c.relPath);
    EXPECT_LE(name.size(), 255u);
    EXPECT_GT(name.size(), 200u);  // shortened, not emptied
    EXPECT_TRUE(isValidUtf8(name));
    ASSERT_GE(name.size(), c.keptEnd.size());
    EXPECT_EQ(name.substr(name.size() - c.keptEnd.size()), c.keptEnd);
    EXPECT_EQ(copy.substr(0, copy.size() - name.size()), c.relPath.substr(0, c.relPath.size() - lastSegment(c.relPath).size()));
    EXPECT_EQ(name.substr(0, 30), lastSegment(c.relPath).substr(0, 30));
  }
}

// Two long names that differ only past the cut, and the attempts of one
// name, all get copies of their own.
TEST(ConflictName, ShortenedNamesStayApart) {
  const std::string cjk = "\xE6\x96\x87";
  std::set<std::string> copies;
  for (const char* end : {"\xE4\xB8\x80", "\xE4\xBA\x8C", "\xE4\xB8\x89"})
    for (int attempt = 0; attempt < 3; ++attempt) {
      const std::string copy = conflictName(repeat(cjk, 79) + end + ".txt", "laptop", "2024-03-07", attempt);
      EXPECT_LE(copy.size(), 255u);
      copies.insert(copy);
    }
  EXPECT_EQ(copies.size(), 9u);
  // A name with room left is as it was.
  EXPECT_EQ(conflictName(repeat(cjk, 60) + ".txt", "pc", "2024-03-07"),
            repeat(cjk, 60) + " (conflict from pc on 2024-03-07).txt");
}

}  // namespace
}  // namespace tw::engine
