// The manifest's fields and the semantic-version order, without a network.
#include <gtest/gtest.h>

#include <string>

#include "app/services/update_service/release_manifest.h"
#include "app/services/update_service/semantic_version.h"
#include "core/errors.h"

namespace tw::app {
namespace {

const std::string kDigest(64, 'a');

std::string manifest(const std::string& version = "\"1.2.3\"", const std::string& notes = "\"https://e.test/notes\"",
                     const std::string& url = "\"https://e.test/setup.exe\"",
                     const std::string& sha = "\"" + std::string(64, 'a') + "\"") {
  return "{\"version\":" + version + ",\"notesUrl\":" + notes + ",\"platforms\":{\"windows\":{\"url\":" + url +
         ",\"sha256\":" + sha + "}}}";
}

TEST(ReleaseManifest, ReadsAWellFormedManifest) {
  std::string text = manifest("\"2.0.0-beta.1\"", "\"HTTPS://e.test/notes\"", "\"https://e.test/a.exe\"",
                              "\"" + std::string(32, 'F') + std::string(32, '0') + "\"");
  // Other keys are ignored.
  text.insert(1, "\"extra\":[1,2],");
  ReleaseInfo info = parseReleaseManifest(text, "windows");
  EXPECT_EQ(info.version.toString(), "2.0.0-beta.1");
  EXPECT_EQ(info.downloadUrl, "https://e.test/a.exe");
  EXPECT_EQ(info.notesUrl, "HTTPS://e.test/notes");
}

TEST(ReleaseManifest, EachMalformedFieldNamesItself) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string sha63 = "\"" + std::string(63, 'a') + "\"";
  const Case cases[] = {
      {"not json", "Invalid manifest"},
      {"[1,2]", "Invalid manifest"},
      {"{\"version\":1}", "Invalid version"},
      {manifest("\"\""), "Invalid version"},
      {"{\"notesUrl\":\"https://e.test\"}", "Invalid version"},
      {manifest("\"1.2\""), "Not a semantic version: \"1.2\""},
      {manifest("\"1.2.3\"", "\"http://e.test/notes\""), "Invalid notesUrl"},
      {manifest("\"1.2.3\"", "\"https://user:pw@e.test/notes\""), "Invalid notesUrl"},
      {manifest("\"1.2.3\"", "\"https:///notes\""), "Invalid notesUrl"},
      {manifest("\"1.2.3\"", "\"not a url\""), "Invalid notesUrl"},
      {manifest("\"1.2.3\"", "null"), "Invalid notesUrl"},
      {"{\"version\":\"1.2.3\",\"notesUrl\":\"https://e.test\",\"platforms\":[]}", "Invalid platforms"},
      {"{\"version\":\"1.2.3\",\"notesUrl\":\"https://e.test\",\"platforms\":{\"linux\":{}}}",
       "Invalid platforms.windows"},
      {manifest("\"1.2.3\"", "\"https://e.test/n\"", "\"http://e.test/setup.exe\""), "Invalid platforms.windows.url"},
      {manifest("\"1.2.3\"", "\"https://e.test/n\"", "7"), "Invalid platforms.windows.url"},
      {manifest("\"1.2.3\"", "\"https://e.test/n\"", "\"https://e.test/s\"", "\"\""),
       "Invalid platforms.windows.sha256"},
      {manifest("\"1.2.3\"", "\"https://e.test/n\"", "\"https://e.test/s\"", sha63), "Invalid installer checksum"},
      {manifest("\"1.2.3\"", "\"https://e.test/n\"", "\"https://e.test/s\"", "\"" + std::string(64, 'g') + "\""),
       "Invalid installer checksum"},
  };
  for (const auto& c : cases) {
    try {
      parseReleaseManifest(c.text, "windows");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const FormatError& e) {
      EXPECT_EQ(e.message(), c.message) << c.text;
    }
  }
}

TEST(ReleaseManifest, HttpsAddresses) {
  EXPECT_TRUE(isHttpsAddress("https://e.test/latest.json"));
  EXPECT_TRUE(isHttpsAddress("HtTpS://e.test:8443/x?y=1"));
  for (const char* bad : {"http://e.test/", "https://", "https:///x", "https://u@e.test/", "https://u:p@e.test/",
                          "ftp://e.test/", "e.test/latest.json", "", "https://e .test/"})
    EXPECT_FALSE(isHttpsAddress(bad)) << bad;
}

TEST(SemanticVersion, ParsesOnlyTheGrammar) {
  for (const char* good : {"0.0.0", "1.2.3", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7",
                           "1.0.0-x-y-z.--", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85", "1.0.0+0001"}) {
    auto v = SemanticVersion::tryParse(good);
    ASSERT_TRUE(v) << good;
    EXPECT_EQ(v->toString(), good);
  }
  for (const char* bad : {"",           "1",      "1.2",      "1.2.3.4",    "01.2.3",
                          "1.02.3",     "1.2.03", "v1.2.3",   " 1.2.3",     "1.2.3 ",
                          "1.2.3-",     "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b",
                          "1.2.3+a..b", "-1.2.3", "1.2.-3",   "a.b.c",      "99999999999999999999.0.0"})
    EXPECT_FALSE(SemanticVersion::tryParse(bad)) << bad;
  EXPECT_THROW(SemanticVersion::parse("1.2"), FormatError);
}

TEST(SemanticVersion, OrdersByPrecedence) {
  // Each is lower than the next.
  const char* ascending[] = {"1.0.0-alpha",
                             "1.0.0-alpha.1",
                             "1.0.0-alpha.beta",
                             "1.0.0-beta",
                             "1.0.0-beta.2",
                             "1.0.0-beta.11",
                             "1.0.0-rc.1",
                             "1.0.0",
                             "1.0.1",
                             "1.1.0",
                             "1.10.0",
                             "2.0.0",
                             "18446744073709551615.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = SemanticVersion::parse(ascending[i]), b = SemanticVersion::parse(ascending[i + 1]);
    EXPECT_LT(a, b) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(b, a);
  }
  // Build metadata does not order.
  EXPECT_EQ(SemanticVersion::parse("1.0.0+a"), SemanticVersion::parse("1.0.0+b"));
  EXPECT_EQ(SemanticVersion::parse("1.0.0-rc.1+x"), SemanticVersion::parse("1.0.0-rc.1"));
  // Long numeric identifiers compare as numbers.
  EXPECT_LT(SemanticVersion::parse("1.0.0-99999999999999999999"),
            SemanticVersion::parse("1.0.0-100000000000000000000"));
}

}  // namespace
}  // namespace tw::app
