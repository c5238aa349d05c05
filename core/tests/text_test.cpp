#include "core/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tw {
namespace {

std::u16string toUtf16(const std::string& s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

TEST(Utf16Order, AgreesWithConversionToUtf16) {
  const std::vector<std::string> samples = {
      "",        "a",         "a/b",          "a/b/c",           "A",           "b",
      "\xC3\xA9",                  // é U+00E9
      "\xEF\xBF\xBD",              // U+FFFD
      "\xEE\x80\x80",              // U+E000
      "\xF0\x9F\x98\x80",          // U+1F600
      "\xF0\x90\x80\x80",          // U+10000
      "x\xF0\x9F\x98\x80y",        "x\xEF\xBC\xA1",  // U+FF21 after x
      "x\xF0\x9F\x98\x81",         "a b",  "a\x7F", "ab\xE4\xB8\xAD",
  };
  // Shared prefixes put the first difference before, on and after the
  // eight-byte steps of the prefix skip, also inside a multibyte character.
  const std::vector<std::string> prefixes = {"", "1234567", "12345678", "folder/sub/leaf/x", "ab\xC3\xA9" "cdef"};
  for (const auto& prefix : prefixes) {
    for (const auto& sa : samples) {
      for (const auto& sb : samples) {
        const std::string a = prefix + sa, b = prefix + sb;
        int expected = toUtf16(a) < toUtf16(b) ? -1 : (toUtf16(a) == toUtf16(b) ? 0 : 1);
        int actual = compareUtf16(a, b);
        actual = actual < 0 ? -1 : actual > 0 ? 1 : 0;
        EXPECT_EQ(actual, expected) << "'" << a << "' vs '" << b << "'";
      }
    }
  }
}

TEST(Utf16Order, SupplementaryCharacterSortsBeforePrivateUseArea) {
  // Byte order says U+E000 < U+1F600; UTF-16 order says the opposite.
  EXPECT_TRUE(utf16Less("\xF0\x9F\x98\x80", "\xEE\x80\x80"));
  EXPECT_FALSE(utf16Less("\xEE\x80\x80", "\xF0\x9F\x98\x80"));
  std::vector<std::string> v = {"\xEE\x80\x80", "\xF0\x9F\x98\x80", "z"};
  std::sort(v.begin(), v.end(), Utf16Less{});
  EXPECT_EQ(v, (std::vector<std::string>{"z", "\xF0\x9F\x98\x80", "\xEE\x80\x80"}));
}

TEST(CutChars, NeverSplitsACharacter) {
  struct Case {
    std::string in;
    std::size_t n;
    std::string out;
  } cases[] = {
      {"hello", 3, "hel"},
      {"hello", 10, "hello"},
      {"", 3, ""},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},
      {"a\xF0\x9F\x98\x80" "b", 2, "a\xF0\x9F\x98\x80"},
      {"\xE4\xB8\xAD\xE6\x96\x87", 1, "\xE4\xB8\xAD"},
      {"abc", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cutChars(c.in, c.n), c.out) << c.in;
}

TEST(TextHelpers, FirstLineTrimAndValidity) {
  EXPECT_EQ(firstLine("one\ntwo"), "one");
  EXPECT_EQ(firstLine("one\r\ntwo"), "one");
  EXPECT_EQ(firstLine("single"), "single");
  EXPECT_EQ(trim("  a b \t\n"), "a b");
  EXPECT_EQ(trim("\xC2\xA0x\xE3\x80\x80"), "x");
  EXPECT_EQ(trim("   "), "");
  EXPECT_TRUE(isValidUtf8("a\xC3\xA9\xF0\x9F\x98\x80"));
  EXPECT_FALSE(isValidUtf8("\xC3"));
  EXPECT_FALSE(isValidUtf8("\xC0\xAF"));        // overlong
  EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));    // surrogate
  EXPECT_EQ(charCount("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
}

// Names that a file system folding case takes for one file fold to the
// same text; names it keeps apart do not.
TEST(FoldCase, NamesThatOneFileSystemFoldingCaseTakesForOne) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Report.txt", "report.txt", true},
      {"README.md", "Readme.md", true},
      {"docs/Notes.TXT", "DOCS/notes.txt", true},
      {"\xC3\x84rger.txt", "\xC3\xA4rger.txt", true},          // Ä / ä
      {"\xC5\x81\xC3\xB3" "d\xC5\xBA", "\xC5\x82\xC3\x93" "D\xC5\xB9", true},  // Łódź / łÓDŹ
      {"\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1", true},  // ΣΟΦΙΑ / σοφια
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xD0\xBF\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2", true},  // Привет / пРИВЕТ
      {"\xEF\xBC\xA1", "\xEF\xBD\x81", true},                // full-width A / a
      {"a.txt", "b.txt", false},
      {"a.txt", "a.txt ", false},
      {"\xC3\x9F", "ss", false},                                // ß has no simple fold to ss
      {"\xE6\x96\x87", "\xE6\x96\x87", true},                 // CJK: itself
      {"\xFF", "\xFF", true},                                   // an invalid byte equals itself only
      {"\xFF", "\xC3\xBF", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equalsFolded(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(foldCase(c.a) == foldCase(c.b), c.same) << c.a << " / " << c.b;
  }
  EXPECT_EQ(foldCase("Report \xC3\x84.TXT"), "report \xC3\xA4.txt");
  EXPECT_EQ(foldCase("\xFF"), "\xFF");
}

}  // namespace
}  // namespace tw
