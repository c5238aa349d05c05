/*
 * Checks the WebDAV provider's URL and Base64 helpers against written-out results: encoding one
 * path segment, splitting an href into decoded segments, parsing a base URL and building others
 * from it, and Base64. The cases need no server and share no state, so they can run in any order.
 */
#include "providers/webdav/src/uri.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace tw::providers::webdav {
namespace {

// Escaping works on UTF-8 bytes, not characters: "É" is the two bytes C3 89 and becomes "%C3%89".
// The input is a single segment, so its "/" must become "%2F"; left alone it would read as two
// segments.
TEST(EncodeSegment, KeepsUnreservedSubDelimsColonAndAt) {
  struct Case {
    const char* segment;
    const char* encoded;
  };
  for (const Case& c : {Case{"a b", "a%20b"}, Case{"100%", "100%25"}, Case{"x?y#z", "x%3Fy%23z"},
                        Case{"-._~!$&'()*+,;=:@", "-._~!$&'()*+,;=:@"}, Case{"Été", "%C3%89t%C3%A9"},
                        Case{"日本", "%E6%97%A5%E6%9C%AC"}, Case{"a/b", "a%2Fb"}, Case{"[]", "%5B%5D"},
                        Case{"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"}}) {
    EXPECT_EQ(encodeSegment(c.segment), c.encoded) << c.segment;
  }
}

TEST(HrefSegments, FullUrlsAndAbsolutePaths) {
  EXPECT_EQ(hrefSegments("/dav/files/u/Photos/a%20b/"),
            (std::vector<std::string>{"dav", "files", "u", "Photos", "a b"}));
  // Everything after the authority is path: "?" and "#" belong to names.
  EXPECT_EQ(hrefSegments("http://host:8080/dav/x%25y?q=1#f"), (std::vector<std::string>{"dav", "x%y?q=1#f"}));
  EXPECT_EQ(hrefSegments("/dav/a?b/c#d/"), (std::vector<std::string>{"dav", "a?b", "c#d"}));
  EXPECT_EQ(hrefSegments("https://host"), std::vector<std::string>{});
  // Doubled and trailing slashes yield no empty segments.
  EXPECT_EQ(hrefSegments("/a//b/"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(hrefSegments("/a:b/c"), (std::vector<std::string>{"a:b", "c"}));
  // An escape cut short or with non-hex digits is an error, not literal text.
  EXPECT_THROW(hrefSegments("/bad%2"), FormatError);
  EXPECT_THROW(hrefSegments("/bad%zz"), FormatError);
}

TEST(BaseUrl, ParsesAndRebuilds) {
  auto base = BaseUrl::parse("http://127.0.0.1:8080/dav/files/u/");
  EXPECT_EQ(base.scheme, "http");
  EXPECT_EQ(base.host, "127.0.0.1");
  EXPECT_EQ(base.port, "8080");
  EXPECT_EQ(base.path, "/dav/files/u/");
  // withPath replaces the whole base path and, as the "?x=1" case shows, keeps the query behind
  // the new one.
  EXPECT_EQ(base.withPath("/x"), "http://127.0.0.1:8080/x");
  EXPECT_EQ(BaseUrl::parse("https://example.com").text(), "https://example.com/");
  EXPECT_EQ(BaseUrl::parse("https://[::1]:9/d?x=1").withPath("/e"), "https://[::1]:9/e?x=1");
  // Credentials in the URL never reach a request URI or an error text.
  EXPECT_EQ(BaseUrl::parse("http://bob:pw@h/d").text(), "http://h/d");
  EXPECT_THROW(BaseUrl::parse("ftp://h/d"), ArgumentError);
  EXPECT_THROW(BaseUrl::parse("not a url"), ArgumentError);
}

// Spellings of one server share its address; what leads elsewhere does not.
TEST(BaseUrl, AddressIsTheSameForEverySpellingOfTheServer) {
  const struct {
    const char* url;
    const char* address;
  } cases[] = {
      {"https://cloud.example.com/remote.php/dav/files/u", "https://cloud.example.com/remote.php/dav/files/u"},
      {"https://cloud.example.com/remote.php/dav/files/u/", "https://cloud.example.com/remote.php/dav/files/u"},
      {"HTTPS://Cloud.Example.COM/remote.php//dav/files/u//", "https://cloud.example.com/remote.php/dav/files/u"},
      {"https://cloud.example.com:443/remote.php/dav/files/u", "https://cloud.example.com/remote.php/dav/files/u"},
      {"http://h:80/d", "http://h/d"},
      {"http://h:0080/d", "http://h/d"},
      {"http://h:443/d", "http://h:443/d"},
      {"https://h:80/d", "https://h:80/d"},
      {"http://127.0.0.1:8080/dav/", "http://127.0.0.1:8080/dav"},
      {"https://h", "https://h"},
      {"https://h/", "https://h"},
      {"https://h/a%7eb/%41%20c", "https://h/a~b/A%20c"},
      {"https://h/Files", "https://h/Files"},
      {"https://bob:pw@h/d?x=1", "https://h/d?x=1"},
      {"https://[::1]:9/d", "https://[::1]:9/d"},
  };
  // The port counts as a number: "0080" is 80, which http drops as its default, while 443 stays on
  // http. Escapes go only where the character needs none, so "%41%20c" becomes "A%20c". Host case
  // folds, path case does not.
  for (const auto& c : cases) EXPECT_EQ(BaseUrl::parse(c.url).address(), c.address) << c.url;
}

TEST(Base64, StandardAlphabetWithPadding) {
  EXPECT_EQ(base64(""), "");
  EXPECT_EQ(base64("f"), "Zg==");
  EXPECT_EQ(base64("fo"), "Zm8=");
  EXPECT_EQ(base64("foo"), "Zm9v");
  EXPECT_EQ(base64("Aladdin:open sesame"), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  // Bytes above 0x7F must not be sign-extended: FF FE FD splits into the 6-bit values 63, 63, 59,
  // 61, which spell "//79".
  EXPECT_EQ(base64("\xff\xfe\xfd"), "//79");
  EXPECT_EQ(base64("us\xC3\xA9r:p\xC3\xA4ss"), "dXPDqXI6cMOkc3M=");
}

}  // namespace
}  // namespace tw::providers::webdav
