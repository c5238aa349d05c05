/*
 * Checks how the bytes of a multistatus answer become resources. decodeBody and BodyDecoder turn
 * bytes into UTF-8 text, and parseMultistatus and MultistatusReader turn such text into Resource
 * values, whose dates and etags follow the rules tested first. The two classes take their input
 * through repeated calls of feed and need a closing finish. Their tests cut the same input at many
 * sizes and demand the result of the uncut reading. Bad input surfaces as FormatError, which the
 * piecewise tests turn into text so that faults can be compared like results.
 */
#include "providers/webdav/src/multistatus.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/errors.h"
#include "providers/common/listing_guard.h"

namespace tw::providers::webdav {
namespace {

// Milliseconds since the Unix epoch: 784111777 seconds times 1000.
constexpr int64_t kSunday1994 = 784111777000;  // Sun, 06 Nov 1994 08:49:37 GMT

// Covers the three date forms of HTTP and ISO 8601; other text gives nullopt. The HTTP forms are
// read strictly: a one-digit day without padding, the zone UTC or an unknown weekday is refused.
// ISO is looser: minutes and seconds may be missing, the fraction may follow a point or a comma,
// and the offset may lack its colon or its minutes.
TEST(ParseHttpDate, Forms) {
  struct Case {
    const char* text;
    std::optional<int64_t> ms;
  };
  // Some rows worked out: 08:49Z lacks the 37 seconds, hence 37000 less, and 08Z lacks the 49
  // minutes too, hence another 49 * 60000. An offset is subtracted, so 09:49:37+01:00 is 08:49:37
  // UTC. Two-digit years fall on both sides of the century: 94 is 1994, 05 is 2005. Hour 25 and
  // month 13 are refused, not carried over into the next day or year.
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kSunday1994},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kSunday1994},
      {"Sun Nov  6 08:49:37 1994", kSunday1994},
      {"1994-11-06T08:49:37Z", kSunday1994},
      {"1994-11-06 08:49:37Z", kSunday1994},
      {"1994-11-06T08:49:37.250Z", kSunday1994 + 250},
      {"1994-11-06T09:49:37+01:00", kSunday1994},
      {"1994-11-06T07:49:37-0100", kSunday1994},
      {"19941106T084937Z", kSunday1994},
      {"1970-01-01T00:00:00Z", 0},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Tue, 29 Feb 2028 23:59:59 GMT", 1835481599000},
      {"", std::nullopt},
      {"not a date", std::nullopt},
      {"Sun, 06 Nov 1994 25:49:37 GMT", std::nullopt},
      {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
      {"1994-13-06T08:49:37Z", std::nullopt},
      {"1994-11-06T08:49Z", kSunday1994 - 37000},
      {"1994-11-06T08Z", kSunday1994 - 49 * 60000 - 37000},
      {"1994-11-06T08:49:37,5Z", kSunday1994 + 500},
      {"1994-11-06T08:49:37.123456Z", kSunday1994 + 123},
      {"1994-11-06T09:49:37+01", kSunday1994},
      {"1994-11-06T08:49:37 Z", kSunday1994},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun Nov 06 08:49:37 1994", kSunday1994},
      {"Sun Nov 6 08:49:37 1994", std::nullopt},
      {"Funday, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"Sunday, 06-Nov-05 08:49:37 GMT", 1131266977000},
      {"1994-11-06T08:49:37Zjunk", std::nullopt},
      {"1994-11-06X08:49:37Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseHttpDate(c.text), c.ms) << c.text;
}

// A text without a zone depends on the time zone of the process, so the test sets TZ itself;
// otherwise its result would change with the machine.
TEST(ParseHttpDate, IsoWithoutZoneIsLocalTime) {
  const char* old = std::getenv("TZ");
  // Copied before setenv, which may invalidate the storage getenv pointed to. From then on old
  // only tells whether TZ was set.
  std::string saved = old ? old : "";
  // POSIX counts TZ offsets westward, so UTC+02 is two hours behind UTC, and 06:49:37 local time
  // is 08:49:37 UTC.
  setenv("TZ", "UTC+02", 1);
  tzset();
  EXPECT_EQ(parseHttpDate("1994-11-06T06:49:37"), kSunday1994);
  // A date alone means local midnight, which lies 6 h 49 min 37 s, or 24577 seconds, before the
  // time in the check above.
  EXPECT_EQ(parseHttpDate("1994-11-06"), kSunday1994 - (6 * 3600 + 49 * 60 + 37) * 1000);
  // Unset and empty are different states of TZ, so an absent variable is removed again. The
  // EXPECTs above don't leave the function on failure, so the old zone also comes back after a
  // failed check.
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

// Surrounding space, the quotes and the mark W/ are removed, the mark even in the middle: xW/y
// gives xy. Removal is a single pass: taking W/ out of WW// joins the remaining characters to a
// new W/, which stays. When nothing is left, the result is nullopt, the same as for no etag.
TEST(CleanEtag, Forms) {
  struct Case {
    std::optional<std::string_view> etag;
    std::optional<std::string> cleaned;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt}, {"", std::nullopt},        {"\"\"", std::nullopt},   {"W/\"x1\"", "x1"},
      {"\"abc-123\"", "abc-123"},    {"  \"a b\"  ", "a b"},    {"W/", std::nullopt},      {"xW/y", "xy"},
      {"\"WW//\"", "W/"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanEtag(c.etag), c.cleaned) << (c.etag ? *c.etag : "<none>");
}

TEST(DecodeBody, CharsetRules) {
  const std::string latin1 = "<a>caf\xE9</a>";     // é in ISO-8859-1
  const std::string utf8 = "<a>caf\xC3\xA9</a>";   // é in UTF-8
  struct Case {
    std::string body;
    std::optional<std::string_view> contentType;
    std::optional<std::string> decoded;  // none: FormatError
  };
  // UTF-8 and ASCII are strict, so a lone E9 under utf-8 or an accented letter under us-ascii is a
  // fault. ISO-8859-1 gives each byte the code point of the same number, so E9 becomes C3 A9. The
  // XML declaration is passed on unchanged: it may still name ISO-8859-1 in text that is UTF-8 by
  // now, so it must not be applied a second time. A leading byte order mark is dropped.
  const Case cases[] = {
      {utf8, "text/xml; charset=\"utf-8\"", utf8},
      {utf8, "text/xml; charset=UTF-8", utf8},
      {utf8, "application/xml;charset=utf8", utf8},
      {latin1, "text/xml; charset=ISO-8859-1", utf8},
      {latin1, "text/xml; charset=latin1", utf8},
      {latin1, "text/xml; charset=windows-1252", utf8},  // not among the three: ISO-8859-1
      {utf8, "text/xml; charset=us-ascii", std::nullopt},
      {"<a>x</a>", "text/xml; charset=ASCII", "<a>x</a>"},
      {latin1, "text/xml; charset=utf-8", std::nullopt},
      // No charset: the XML declaration decides, UTF-8 when it names none.
      {utf8, "text/xml", utf8},
      {utf8, std::nullopt, utf8},
      {"<?xml version=\"1.0\"?>" + utf8, "application/xml", "<?xml version=\"1.0\"?>" + utf8},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + latin1, "text/xml",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + utf8},
      {"\xEF\xBB\xBF" + utf8, "text/xml", utf8},
      {latin1, "text/xml", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.contentType.value_or("<none>")) + " / " + c.body);
    if (c.decoded)
      EXPECT_EQ(decodeBody(c.body, c.contentType), *c.decoded);
    else
      EXPECT_THROW(decodeBody(c.body, c.contentType), FormatError);
  }
}

// The second response sits inside a foreign wrapper element and uses another prefix, yet counts
// like the rest. Its second propstat offers another getetag, which must not replace the empty one
// read first.
TEST(ParseMultistatus, ReadsResponsesByLocalName) {
  const std::string xml = R"(<?xml version="1.0" encoding="utf-8"?>
<multistatus xmlns="DAV:" xmlns:x="urn:other">
  <response><href>/dav/</href><propstat><prop><resourcetype><collection/></resourcetype></prop>
    <status>HTTP/1.1 200 OK</status></propstat></response>
  <x:wrapper><lp1:response xmlns:lp1="DAV:"><lp1:href>
      /dav/a%20b.txt  </lp1:href><lp1:propstat><lp1:prop><lp1:getcontentlength>12</lp1:getcontentlength>
      <lp1:getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</lp1:getlastmodified><lp1:getetag/>
      <lp1:resourcetype/></lp1:prop><lp1:status>HTTP/1.1 200 OK</lp1:status></lp1:propstat>
      <lp1:propstat><lp1:prop><lp1:getetag>"ignored-second"</lp1:getetag></lp1:prop>
      <lp1:status>HTTP/1.1 404 Not Found</lp1:status></lp1:propstat></lp1:response></x:wrapper>
  <response><href>/dav/w</href><propstat><prop><getetag>W/"x1"</getetag><getcontentlength>abc</getcontentlength>
    <getlastmodified>no date</getlastmodified></prop></propstat></response>
  <response><propstat><prop><getetag><![CDATA["cd"]]></getetag></prop></propstat></response>
  <response><href>/dav/n</href></response>
</multistatus>)";
  auto resources = parseMultistatus(xml);
  // ASSERT, because the checks below index the vector.
  ASSERT_EQ(resources.size(), 5u);
  // The fields are href, collection flag, length, time and ref. ref is the cleaned etag if there
  // is one, otherwise length and time joined by a colon, with 0 for whichever is missing; with
  // neither known it is 0:0.
  EXPECT_EQ(resources[0], (Resource{"/dav/", true, std::nullopt, std::nullopt, "0:0"}));
  // An empty getetag falls back to size and time.
  EXPECT_EQ(resources[1], (Resource{"/dav/a%20b.txt", false, 12, kSunday1994, "12:784111777000"}));
  // A length or date that can't be read becomes nullopt and doesn't fail the response. W/"x1"
  // loses its mark and quotes.
  EXPECT_EQ(resources[2], (Resource{"/dav/w", false, std::nullopt, std::nullopt, "x1"}));
  // A response without an href is still reported, with an empty one, and CDATA counts as text.
  EXPECT_EQ(resources[3], (Resource{"", false, std::nullopt, std::nullopt, "cd"}));
  EXPECT_EQ(resources[4], (Resource{"/dav/n", false, std::nullopt, std::nullopt, "0:0"}));
}

// Broken XML throws while a well-formed multistatus without responses gives an empty list, so a
// damaged answer can't pass for an empty folder.
TEST(ParseMultistatus, RefusesMalformedXml) {
  EXPECT_THROW(parseMultistatus("<multistatus><response></multistatus>"), FormatError);
  EXPECT_THROW(parseMultistatus("not xml at all <"), FormatError);
  EXPECT_TRUE(parseMultistatus("<multistatus xmlns='DAV:'/>").empty());
}

}  // namespace
}  // namespace tw::providers::webdav

namespace tw::providers::webdav {
namespace {

// What the reader makes of a text: its resources, or the text of its fault.
struct Outcome {
  std::vector<Resource> resources;
  // Empty after a successful reading; when it is set, resources is empty.
  std::string error;
  bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this through argument-dependent lookup when a comparison fails, so it has to
// stay in the namespace of Outcome. A missing length or time prints as -1.
void PrintTo(const Outcome& o, std::ostream* os) {
  for (const auto& r : o.resources)
    *os << "{" << r.href << ", " << r.isCollection << ", " << r.contentLength.value_or(-1) << ", "
        << r.lastModifiedMs.value_or(-1) << ", " << r.ref << "} ";
  *os << o.error;
}

// One complete reading with a reader of its own: feed for each piece, then finish. piece must be
// at least 1, or the loop would never advance on a non-empty text; substr shortens the last piece
// by itself. For an empty text feed is never called and finish alone decides.
Outcome readInPieces(std::string_view text, std::size_t piece) {
  Outcome out;
  try {
    MultistatusReader reader([&](Resource r) { out.resources.push_back(std::move(r)); });
    for (std::size_t at = 0; at < text.size(); at += piece) reader.feed(text.substr(at, piece));
    reader.finish();
  } catch (const FormatError& e) {
    // Resources handed over before the fault are dropped, so that outcomes compare equal however
    // many had got through by then.
    out.resources.clear();
    out.error = e.what();
  }
  return out;
}

const std::string kResponse =
    "<D:response><D:href>/dav/f</D:href><D:propstat><D:prop><D:getetag>\"e\"</D:getetag></D:prop></D:propstat>"
    "</D:response>";
// What kResponse must read as; the quotes around the etag are gone.
const Resource kF{"/dav/f", false, std::nullopt, std::nullopt, "e"};

// Supplies the root element and the declaration of the prefix D that the snippets use.
std::string inMultistatus(const std::string& inner) {
  return "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">" + inner + "</D:multistatus>";
}

TEST(MultistatusReader, MarkupAroundAndInsideTheProperties) {
  struct Case {
    std::string xml;
    std::vector<Resource> resources;
  };
  // In the row with mixed markup, the space between x and y is dropped, "b " and the CDATA's
  // leading space give the two spaces expected, and the space at the end is trimmed. In the nested
  // row the outer response is expected first although it ends last and its length follows the
  // inner one, so the reader has to hold the inner one back until the outer is complete.
  const Case cases[] = {
      // Comments, processing instructions, a document type, text outside
      // the root and attributes holding markup characters are passed over.
      {"<!DOCTYPE multistatus [<!ENTITY x \"y\">]><!-- a > b -->\n" + inMultistatus("<?pi x?>" + kResponse) +
           "trailing text",
       {kF}},
      {"<D:multistatus xmlns:D='DAV:' a=\"1 > 2\" b='/>'>" + kResponse + "</D:multistatus >", {kF}},
      // Text split by markup; a run of white space only is no text.
      {inMultistatus("<D:response><D:href>/dav/<!--c-->a<x/> <y/>b <![CDATA[ <c>&amp; ]]></D:href></D:response>"),
       {{"/dav/ab  <c>&amp;", false, std::nullopt, std::nullopt, "0:0"}}},
      // References decoded in text, left as written when unknown or cut.
      {inMultistatus("<D:response><D:href>/dav/&lt;&#x41;&#66;&nbsp;&amp</D:href></D:response>"),
       {{"/dav/<AB&nbsp;&amp", false, std::nullopt, std::nullopt, "0:0"}}},
      // Line ends as "\n"; a NUL, raw or referenced, reaches the name; in
      // CDATA it stays a reference.
      {inMultistatus("<D:response><D:href>a\r\nb\rc&#0;" + std::string(1, '\0') + "<![CDATA[" +
                     std::string(1, '\0') + "]]></D:href></D:response>"),
       {{"a\nb\nc" + std::string(2, '\0') + "&#0;", false, std::nullopt, std::nullopt, "0:0"}}},
      // A response inside another: both, in the order they begin, the outer
      // one reading the inner one's elements as its own.
      {inMultistatus("<D:response><D:response><D:href>/in</D:href><D:collection/></D:response>"
                     "<D:href>/out</D:href><D:getcontentlength>5</D:getcontentlength></D:response>"),
       {{"/in", true, 5, std::nullopt, "5:0"}, {"/in", true, std::nullopt, std::nullopt, "0:0"}}},
      // The first element of a name wins, even when empty; an empty
      // response is one with nothing.
      {inMultistatus("<D:response><D:href/><D:href>/late</D:href></D:response><D:response/>"),
       {{"", false, std::nullopt, std::nullopt, "0:0"}, {"", false, std::nullopt, std::nullopt, "0:0"}}},
      // Names of any bytes from 0x80 up, any prefix.
      {"<\xC3\xA9:multistatus><a:b:response><x:href>/\xC3\xA9</x:href></a:b:response></\xC3\xA9:multistatus>",
       {{"/\xC3\xA9", false, std::nullopt, std::nullopt, "0:0"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    // With the text's own size as the piece, the reader gets it all in a single feed.
    EXPECT_EQ(readInPieces(c.xml, c.xml.size()), (Outcome{c.resources, ""}));
  }
}

// The fault's wording and its offset in the text are both fixed here. A token that never ends is
// reported where it begins: the open comment in the fourth comment-like position of its text, at
// 3. A malformed one is reported at the character that broke it: in "<a><!- x --></a>" that is the
// space at 6. In the last row the NUL counts as one character, which puts the second NUL at 7.
TEST(MultistatusReader, Faults) {
  const std::string bad = "FormatException: Invalid XML in the server's answer: ";
  struct Case {
    std::string xml;
    std::string error;
  };
  const Case cases[] = {
      {"", "No document element found at offset 0"},
      {"just text", "No document element found at offset 9"},
      {"<a>", "Start-end tags mismatch at offset 3"},
      {"<a></b>", "Start-end tags mismatch at offset 5"},
      {"</a>", "Start-end tags mismatch at offset 2"},
      {"<a></a x>", "Error parsing end element tag at offset 7"},
      {"<a>x < y</a>", "Could not determine tag type at offset 6"},
      {"<a><!- x --></a>", "Error parsing comment at offset 6"},
      {"<a><!-- x </a>", "Error parsing comment at offset 3"},
      {"<a><![CDATA[ x </a>", "Error parsing CDATA section at offset 3"},
      {"<a><![CDAT[x]]></a>", "Error parsing CDATA section at offset 5"},
      {"<a><!DOCTYPE a></a>", "Error parsing document type declaration at offset 3"},
      {"<a><!ELEMENT a></a>", "Could not determine tag type at offset 5"},
      {"<a><? x?></a>", "Error parsing document declaration/processing instruction at offset 5"},
      {"<a><?x </a>", "Error parsing document declaration/processing instruction at offset 3"},
      {"<a b></a>", "Error parsing element attribute at offset 4"},
      {"<a b=c></a>", "Error parsing element attribute at offset 5"},
      {"<a b='1'c='2'></a>", "Error parsing element attribute at offset 8"},
      {"<a b='1></a>", "Error parsing element attribute at offset 12"},
      {"<a/ ></a>", "Error parsing start element tag at offset 3"},
      {"<a \"x\"></a>", "Error parsing start element tag at offset 3"},
      {"<a", "Error parsing start element tag at offset 2"},
      {"<a>" + std::string(1, '\0') + "</a" + std::string(1, '\0') + ">", "Error parsing end element tag at offset 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    // Keeps the piece at 1 for the empty text of the first row.
    EXPECT_EQ(readInPieces(c.xml, std::max<std::size_t>(1, c.xml.size())).error, bad + c.error);
  }
  std::string deep;
  // The condition is <=, so this opens one element more than the limit allows.
  for (std::size_t i = 0; i <= kMaxXmlDepth; ++i) deep += "<x>";
  EXPECT_EQ(readInPieces(deep, deep.size()).error,
            bad + "elements nested deeper than " + std::to_string(kMaxXmlDepth) + " levels");
  // As deep as allowed, with an empty element below: read.
  deep.resize(kMaxXmlDepth * 3);
  // Each start tag has three characters, so the cut above leaves exactly kMaxXmlDepth elements
  // open. The self-closing response below them must not count as a further level.
  deep += "<response/>";
  for (std::size_t i = 0; i < kMaxXmlDepth; ++i) deep += "</x>";
  EXPECT_EQ(readInPieces(deep, deep.size()).resources.size(), 1u);
}

// Every piece size, for the documents above and for a long answer: the same
// result as when read whole, every token cut at every place.
TEST(MultistatusReader, PiecesOfAnySizeReadAsTheWhole) {
  // The first text sets traps for a cut: "]>" inside a quoted entity value, ">" inside an
  // attribute, a reference, a CDATA section and a CR LF pair. The others go wrong after one good
  // response, through a mismatched end tag or an unfinished token, and their message and offset
  // must not depend on the cuts either.
  std::vector<std::string> texts = {
      "<!DOCTYPE m [<!ENTITY x \"]>\">]><!-- c --><?p q?>" +
          inMultistatus("<D:response><D:href a='>'>/d&amp;<![CDATA[x]]>\r\n</D:href><D:collection/></D:response>" +
                        kResponse),
      inMultistatus(kResponse + "<D:response><D:href>/g</D:href></D:responsX>"),
      inMultistatus(kResponse + "<![CDATA[ unfinished"),
      inMultistatus(kResponse + "<!-- unfinished -"),
      inMultistatus(kResponse + "<D:x a='unfinished"),
      inMultistatus(kResponse + "<!DOCTYPE"),
  };
  std::string many;
  for (int i = 0; i < 300; ++i) many += kResponse;
  texts.push_back(inMultistatus(many));
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 200));
    const Outcome whole = readInPieces(text, text.size());
    // ASSERT stops at the first size that differs instead of repeating the same failure for the
    // rest.
    for (std::size_t piece = 1; piece <= 64; ++piece) ASSERT_EQ(readInPieces(text, piece), whole) << piece;
  }
  // Equal outcomes would also result if each reading failed in the same way, so the long text is
  // checked against its known content too.
  EXPECT_EQ(readInPieces(texts.back(), texts.back().size()).resources, std::vector<Resource>(300, kF));
}

// The decoder in pieces: the same text or the same fault as decodeBody.
TEST(BodyDecoder, PiecesOfAnySizeDecodeAsTheWhole) {
  // Holds characters of two, three and four bytes, so that small pieces cut through each kind.
  const std::string utf8 = "<a>caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80</a>";
  struct Case {
    std::string body;
    std::optional<std::string_view> contentType;
  };
  // Taking 6 bytes off the end removes the four of the closing tag and the last two of the
  // four-byte character, leaving F0 9F. In the rows with an unclosed declaration and no charset,
  // the encoding is still open when the input ends, and the decoder must then settle it as
  // decodeBody does.
  const Case cases[] = {
      {utf8, "text/xml; charset=utf-8"},
      {"\xEF\xBB\xBF" + utf8, "text/xml; charset=utf-8"},
      {"\xEF\xBB\xBF" + utf8, std::nullopt},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xE9</a>", "text/xml"},
      {"<?xml version=\"1.0\"?>" + utf8, std::nullopt},
      {"<a>caf\xE9</a>", "text/xml; charset=latin1"},
      {"<a>caf\xE9</a>", "text/xml"},                      // not UTF-8
      {utf8.substr(0, utf8.size() - 6), "text/xml"},      // a character cut at the end
      {"<a>\xED\xA0\x80</a>", "text/xml"},                 // a surrogate
      {"<a>\xC0\xAF</a>", "text/xml"},                     // an overlong form
      {"<a>\x80</a>", "text/xml"},                         // a lone continuation byte
      {"<a>ok</a>\xC3", "text/xml"},
      {utf8, "text/xml; charset=us-ascii"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"", std::nullopt},  // never closed
      {"<?x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Holds the decoded text or "fault: " and the message, so one comparison covers both.
    std::string whole;
    try {
      whole = decodeBody(c.body, c.contentType);
    } catch (const FormatError& e) {
      whole = std::string("fault: ") + e.what();
    }
    // The + 1 gives the empty body a round as well, in which finish runs without a feed.
    for (std::size_t piece = 1; piece <= c.body.size() + 1; ++piece) {
      std::string got;
      try {
        // Text may arrive in several calls, so it is appended.
        BodyDecoder decoder(c.contentType, [&](std::string_view text) { got.append(text); });
        for (std::size_t at = 0; at < c.body.size(); at += piece)
          decoder.feed(std::string_view(c.body).substr(at, piece));
        // Only here can the decoder know that a character begun in the last piece will not be
        // completed.
        decoder.finish();
      } catch (const FormatError& e) {
        // Replaces what was decoded before the fault, since decodeBody returns no text at all when
        // it throws.
        got = std::string("fault: ") + e.what();
      }
      ASSERT_EQ(got, whole) << piece;
    }
  }
}

}  // namespace
}  // namespace tw::providers::webdav
