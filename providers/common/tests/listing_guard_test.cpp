/*
 * Checks the guards applied to raw listing text and to the names found in it. Nesting depth is
 * counted on the XML as text, escapes are decoded without losing a NUL, and a name holding a NUL
 * is refused with an error. The NUL cases build their strings with an explicit length, since a
 * plain literal would end at the NUL.
 */
#include "providers/common/listing_guard.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace tw::providers {
namespace {

TEST(ListingGuard, NestingDepthOfRawXml) {
  struct Case {
    std::string xml;
    std::size_t depth;
  };
  // A self-closing tag adds no level, so "<a/>" gives 0. Tags inside comments, CDATA, processing
  // instructions, the DOCTYPE and quoted attribute values are not counted either.
  const Case cases[] = {
      {"", 0},
      {"<a/>", 0},
      {"<a></a>", 1},
      {"<?xml version=\"1.0\"?><a><b><c/></b><b>t</b></a>", 2},
      {"<a x=\"/>\" y='>'><b/></a>", 1},
      {"<a><!-- <b><c> --><![CDATA[<d><e>]]><?p <f>?></a>", 1},
      {"<!DOCTYPE a [<!ENTITY e \"<x>\">]><a><b></b></a>", 2},
      {"<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/x</D:href></D:response></D:multistatus>", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(xmlNestingDepth(c.xml), c.depth) << c.xml;

  // Counting stops past the limit, however deep the text goes.
  std::string deep;
  for (int i = 0; i < 1000000; ++i) deep += "<h>";
  // One past the limit is enough to report "too deep": a million open tags give the same answer as
  // limit + 1 would, and a limit of 10 gives 11.
  EXPECT_EQ(xmlNestingDepth(deep), kMaxXmlDepth + 1);
  EXPECT_EQ(xmlNestingDepth(deep, 10), 11u);
}

TEST(ListingGuard, DecodesEscapesKeepingNul) {
  struct Case {
    std::string text;
    std::string decoded;
  };
  // References that cannot be decoded stay as written, including a number too large for any
  // character and the surrogate D800.
  const Case cases[] = {
      {"plain", "plain"},
      {"a&lt;b&gt;c&amp;d&apos;e&quot;f", "a<b>c&d'e\"f"},
      {"caf&#233; &#x1F600;", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"&#0;", std::string(1, '\0')},
      {"a&#x00;b", std::string("a\0b", 3)},
      {"&#x000041;&#00065;", "AA"},
      {"&unknown; & alone &#; &#x; &#12a; &#99999999999999999999; &#xD800;",
       "&unknown; & alone &#; &#x; &#12a; &#99999999999999999999; &#xD800;"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeXmlEscapes(c.text), c.decoded) << c.text;
  EXPECT_EQ(nulAsReference(std::string("a\0b", 3)), "a&#0;b");
}

TEST(ListingGuard, UnsafeNameRefusal) {
  try {
    // The length 11 is 5 for "dir/a", 1 for the NUL and 5 for "b.txt".
    refuseUnsafeName(std::string("dir/a\0b.txt", 11));
    FAIL() << "no error";
  } catch (const StateError& e) {
    // The NUL appears as a backslash and a 0, so the C string comparison reaches the end of the
    // name.
    EXPECT_STREQ(e.what(), "Bad state: Remote listing contains unsafe paths, refusing to sync: dir/a\\0b.txt");
  }
}

}  // namespace
}  // namespace tw::providers
