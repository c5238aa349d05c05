#include "providers/s3/s3_xml.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "providers/s3/s3_errors.h"

namespace tw::providers {
namespace {

constexpr const char* kPage = R"(<?xml version="1.0" encoding="UTF-8"?>
<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">
  <Name>b</Name><Prefix>backup/laptop/</Prefix><Marker></Marker><MaxKeys>1000</MaxKeys>
  <IsTruncated>true</IsTruncated><NextMarker>backup/laptop/z</NextMarker>
  <Contents><Key>backup/laptop/a &amp; b.txt</Key><LastModified>2009-10-12T17:50:30.000Z</LastModified>
    <ETag>&quot;fba9dede5f27731c9771645a39863328&quot;</ETag><Size>434234</Size></Contents>
  <Contents><Key>backup/laptop/big</Key><ETag>"3858f62230ac3c915f300c664312c11f-3"</ETag></Contents>
  <Contents><Key> </Key><Size>0</Size></Contents>
  <Contents><Size>1</Size></Contents>
</ListBucketResult>)";

TEST(ListObjects, ReadsAPage) {
  ListPage page = parseListObjects(kPage);
  EXPECT_TRUE(page.isTruncated);
  EXPECT_EQ(page.nextMarker, "backup/laptop/z");
  ASSERT_EQ(page.objects.size(), 4u);
  EXPECT_EQ(page.objects[0].key, "backup/laptop/a & b.txt");
  EXPECT_EQ(page.objects[0].size, 434234);
  EXPECT_EQ(page.objects[0].lastModifiedMs, 1255369830000);
  EXPECT_EQ(page.objects[0].etag, "\"fba9dede5f27731c9771645a39863328\"");
  EXPECT_EQ(page.objects[1].size, std::nullopt);
  EXPECT_EQ(page.objects[1].lastModifiedMs, std::nullopt);
  EXPECT_EQ(page.objects[2].key, " ");
  EXPECT_EQ(page.objects[3].key, std::nullopt);
}

TEST(ListObjects, LastPageWithoutMarker) {
  ListPage page = parseListObjects("<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>");
  EXPECT_FALSE(page.isTruncated);
  EXPECT_EQ(page.nextMarker, std::nullopt);
  EXPECT_TRUE(page.objects.empty());
}

struct BadCase {
  const char* name;
  std::string body;
};
const BadCase kBad[] = {
    {"Empty", ""},
    {"NotXml", "Service Unavailable"},
    {"OtherRoot", "<Error><Code>x</Code></Error>"},
    {"Latin1Declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><ListBucketResult/>"},
    {"Utf16Bom", std::string("\xFF\xFE<\0L\0", 6)},
    {"InvalidUtf8", "<ListBucketResult><Contents><Key>\xC3\x28</Key></Contents></ListBucketResult>"},
    {"BadSize", "<ListBucketResult><Contents><Key>a</Key><Size>-1</Size></Contents></ListBucketResult>"},
    {"BadTime",
     "<ListBucketResult><Contents><Key>a</Key><LastModified>yesterday</LastModified></Contents></ListBucketResult>"},
    {"Unclosed", "<ListBucketResult><Contents>"},
    // Values no object can have are refused, never wrapped around.
    {"HugeSize",
     "<ListBucketResult><Contents><Key>a</Key><Size>99999999999999999999</Size></Contents></ListBucketResult>"},
    {"ThirtyDigitYear",
     "<ListBucketResult><Contents><Key>a</Key><LastModified>123456789012345678901234567890-01-01T"
     "00:00:00Z</LastModified></Contents></ListBucketResult>"},
    {"DeepNesting", "<ListBucketResult><Contents><Key>" +
                        [] {
                          std::string deep;
                          for (int i = 0; i < 1000000; ++i) deep += "<k>";
                          for (int i = 0; i < 1000000; ++i) deep += "</k>";
                          return deep;
                        }() +
                        "</Key></Contents></ListBucketResult>"},
};
class BadListing : public testing::TestWithParam<BadCase> {};
TEST_P(BadListing, IsAFormatError) { EXPECT_THROW(parseListObjects(GetParam().body), FormatError); }
INSTANTIATE_TEST_SUITE_P(Table, BadListing, testing::ValuesIn(kBad),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ListObjects, NulInAKeyIsKeptWhole) {
  // The reader would end the text at a NUL; the key must come back whole,
  // so that the listing can refuse it rather than list a shorter name.
  std::string raw = "<ListBucketResult><Contents><Key>raw?x</Key></Contents></ListBucketResult>";
  raw[raw.find('?')] = '\0';
  EXPECT_EQ(parseListObjects(raw).objects.at(0).key, std::string("raw\0x", 5));
  ListPage page = parseListObjects(
      "<ListBucketResult><Contents><Key>a&#0;b</Key></Contents><Contents><Key>c&#x00;d&amp;</Key></Contents>"
      "<Contents><Key><![CDATA[&#0;]]></Key></Contents></ListBucketResult>");
  ASSERT_EQ(page.objects.size(), 3u);
  EXPECT_EQ(page.objects[0].key, std::string("a\0b", 3));
  EXPECT_EQ(page.objects[1].key, std::string("c\0d&", 4));
  EXPECT_EQ(page.objects[2].key, "&#0;");  // CDATA is literal
}

TEST(ListObjects, Utf8BomAndPrefixedNamesAreRead) {
  ListPage page = parseListObjects(
      "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?><s3:ListBucketResult xmlns:s3=\"x\"><s3:Contents>"
      "<s3:Key>\xC3\xA4.txt</s3:Key></s3:Contents></s3:ListBucketResult>");
  ASSERT_EQ(page.objects.size(), 1u);
  EXPECT_EQ(page.objects[0].key, "\xC3\xA4.txt");
}

struct TimeCase {
  const char* text;
  std::optional<int64_t> ms;
};
const TimeCase kTimes[] = {
    {"1970-01-01T00:00:00Z", 0},
    {"1970-01-01T00:00:00.5Z", 500},
    {"2009-10-12T17:50:30.000Z", 1255369830000},
    {"2009-10-12T17:50:30.123456Z", 1255369830123},
    {"2009-10-12T19:50:30+02:00", 1255369830000},
    {"2024-02-29T12:00:00Z", 1709208000000},
    {"2009-10-12", std::nullopt},
    {"2009-13-12T17:50:30Z", std::nullopt},
    {"2009-10-12T17:50:30.Z", std::nullopt},
    {"2009-10-12T17:50:30Zjunk", std::nullopt},
};
class IsoTime : public testing::TestWithParam<TimeCase> {};
TEST_P(IsoTime, Parsed) { EXPECT_EQ(parseIso8601Ms(GetParam().text), GetParam().ms); }
INSTANTIATE_TEST_SUITE_P(Table, IsoTime, testing::ValuesIn(kTimes));

TEST(Multipart, UploadId) {
  EXPECT_EQ(parseUploadId("<InitiateMultipartUploadResult><Bucket>b</Bucket><Key>k</Key>"
                          "<UploadId>VXBsb2FkIElE</UploadId></InitiateMultipartUploadResult>"),
            "VXBsb2FkIElE");
  EXPECT_THROW(parseUploadId("<InitiateMultipartUploadResult/>"), FormatError);
}

TEST(Multipart, CompleteResultOrErrorInA200) {
  EXPECT_EQ(parseCompleteMultipart("<CompleteMultipartUploadResult><ETag>\"abc-2\"</ETag>"
                                   "</CompleteMultipartUploadResult>",
                                   200),
            "\"abc-2\"");
  try {
    parseCompleteMultipart("<?xml version=\"1.0\"?>\n<Error><Code>InternalError</Code>"
                           "<Message>We encountered an internal error.</Message></Error>",
                           200);
    FAIL() << "an <Error> body was taken as success";
  } catch (const S3ServiceError& e) {
    EXPECT_EQ(e.code(), "InternalError");
    EXPECT_EQ(e.status(), 200);
    EXPECT_EQ(e.message(), "We encountered an internal error.");
  }
}

TEST(Multipart, CompleteBodyEscapesEtags) {
  EXPECT_EQ(completeMultipartBody({{1, "\"a\""}, {2, "\"b&c\""}}),
            "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
            "<Part><PartNumber>1</PartNumber><ETag>&quot;a&quot;</ETag></Part>"
            "<Part><PartNumber>2</PartNumber><ETag>&quot;b&amp;c&quot;</ETag></Part></CompleteMultipartUpload>");
}

TEST(Multipart, UnfinishedUploadsPage) {
  UploadsPage page = parseListMultipartUploads(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ListMultipartUploadsResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Bucket>b</Bucket>"
      "<NextKeyMarker>p/b &amp; c</NextKeyMarker><NextUploadIdMarker>id2</NextUploadIdMarker>"
      "<IsTruncated>true</IsTruncated>"
      "<Upload><Key>p/a</Key><UploadId>id1</UploadId><Initiated>2010-11-10T20:48:33.000Z</Initiated></Upload>"
      "<Upload><Key>p/b &amp; c</Key><UploadId>id2</UploadId><Initiated>soon</Initiated></Upload>"
      "<Upload><Key>p/d</Key><UploadId>id3</UploadId></Upload>"
      "<Upload><Key>p/no-id</Key></Upload><Upload><UploadId>no-key</UploadId></Upload>"
      "</ListMultipartUploadsResult>");
  EXPECT_TRUE(page.isTruncated);
  EXPECT_EQ(page.nextKeyMarker, "p/b & c");
  EXPECT_EQ(page.nextUploadIdMarker, "id2");
  ASSERT_EQ(page.uploads.size(), 3u);
  EXPECT_EQ(page.uploads[0].key, "p/a");
  EXPECT_EQ(page.uploads[0].uploadId, "id1");
  EXPECT_EQ(page.uploads[0].initiatedMs, 1289422113000);
  EXPECT_EQ(page.uploads[1].key, "p/b & c");
  // A time that cannot be read, or none, is no time.
  EXPECT_EQ(page.uploads[1].initiatedMs, std::nullopt);
  EXPECT_EQ(page.uploads[2].initiatedMs, std::nullopt);
  EXPECT_THROW(parseListMultipartUploads("<ListBucketResult/>"), FormatError);
}

TEST(ErrorBodies, ReadOrNone) {
  auto error = parseErrorBody("<Error><Code>NoSuchBucket</Code><Message>The specified bucket does not exist</Message>"
                              "<BucketName>b</BucketName></Error>");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, "NoSuchBucket");
  EXPECT_EQ(parseErrorBody(""), std::nullopt);
  EXPECT_EQ(parseErrorBody("<html>busy</html>"), std::nullopt);
  EXPECT_EQ(parseErrorBody("Service Unavailable"), std::nullopt);
}

}  // namespace
}  // namespace tw::providers
