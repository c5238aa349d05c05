#include "providers/webdav/src/multistatus.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/errors.h"

namespace tw::providers::webdav {
namespace {

constexpr int64_t kSunday1994 = 784111777000;  // Sun, 06 Nov 1994 08:49:37 GMT

TEST(ParseHttpDate, Forms) {
  struct Case {
    const char* text;
    std::optional<int64_t> ms;
  };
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

TEST(ParseHttpDate, IsoWithoutZoneIsLocalTime) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "UTC+02", 1);
  tzset();
  EXPECT_EQ(parseHttpDate("1994-11-06T06:49:37"), kSunday1994);
  EXPECT_EQ(parseHttpDate("1994-11-06"), kSunday1994 - (6 * 3600 + 49 * 60 + 37) * 1000);
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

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
  ASSERT_EQ(resources.size(), 5u);
  EXPECT_EQ(resources[0], (Resource{"/dav/", true, std::nullopt, std::nullopt, "0:0"}));
  // An empty getetag falls back to size and time.
  EXPECT_EQ(resources[1], (Resource{"/dav/a%20b.txt", false, 12, kSunday1994, "12:784111777000"}));
  EXPECT_EQ(resources[2], (Resource{"/dav/w", false, std::nullopt, std::nullopt, "x1"}));
  EXPECT_EQ(resources[3], (Resource{"", false, std::nullopt, std::nullopt, "cd"}));
  EXPECT_EQ(resources[4], (Resource{"/dav/n", false, std::nullopt, std::nullopt, "0:0"}));
}

TEST(ParseMultistatus, RefusesMalformedXml) {
  EXPECT_THROW(parseMultistatus("<multistatus><response></multistatus>"), FormatError);
  EXPECT_THROW(parseMultistatus("not xml at all <"), FormatError);
  EXPECT_TRUE(parseMultistatus("<multistatus xmlns='DAV:'/>").empty());
}

}  // namespace
}  // namespace tw::providers::webdav
