#include "providers/s3/sigv4.h"

#include <gtest/gtest.h>

#include "core/digest.h"

namespace tw::providers {
namespace {

using namespace std::chrono;

constexpr const char* kAccess = "AKIAIOSFODNN7EXAMPLE";
constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
constexpr const char* kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

SigningClock fixedClock() {
  // 2013-05-24T00:00:00Z
  return [] { return system_clock::time_point(seconds(1369353600)); };
}

struct PublishedCase {
  const char* name;
  SignableRequest request;
  const char* authorization;
};

// The four S3 examples of AWS's Signature Version 4 documentation (header
// based authentication), all for examplebucket in us-east-1 at 20130524.
const PublishedCase kPublished[] = {
    {"GetObject",
     {"GET", "/test.txt", {}, {{"Range", "bytes=0-9"}}, "examplebucket.s3.amazonaws.com", kEmptyHash},
     "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
     "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date,"
     "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
    {"PutObject",
     {"PUT",
      "/test$file.text",
      {},
      {{"Date", "Fri, 24 May 2013 00:00:00 GMT"}, {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
      "examplebucket.s3.amazonaws.com",
      "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072"},
     "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
     "SignedHeaders=date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class,"
     "Signature=98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
    {"GetBucketLifecycle",
     {"GET", "/", {{"lifecycle", ""}}, {}, "examplebucket.s3.amazonaws.com", kEmptyHash},
     "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
     "SignedHeaders=host;x-amz-content-sha256;x-amz-date,"
     "Signature=fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
    {"ListObjects",
     // Given out of order on purpose: the canonical query sorts them.
     {"GET", "/", {{"prefix", "J"}, {"max-keys", "2"}}, {}, "examplebucket.s3.amazonaws.com", kEmptyHash},
     "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
     "SignedHeaders=host;x-amz-content-sha256;x-amz-date,"
     "Signature=34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
};

class PublishedSignatures : public testing::TestWithParam<PublishedCase> {};

TEST_P(PublishedSignatures, MatchAws) {
  SigV4Signer signer(kAccess, kSecret, "us-east-1", "s3", fixedClock());
  SignedRequest signed_ = signer.sign(GetParam().request);
  EXPECT_EQ(signed_.authorization, GetParam().authorization) << signed_.canonicalRequest;
  EXPECT_EQ(signed_.amzDate, "20130524T000000Z");
  EXPECT_EQ(signed_.payloadHash, GetParam().request.payloadHash);
}

INSTANTIATE_TEST_SUITE_P(Aws, PublishedSignatures, testing::ValuesIn(kPublished),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SigV4, CanonicalRequestOfPutObjectEncodesTheKey) {
  SigV4Signer signer(kAccess, kSecret, "us-east-1", "s3", fixedClock());
  SignedRequest s = signer.sign(kPublished[1].request);
  EXPECT_EQ(s.canonicalRequest,
            "PUT\n/test%24file.text\n\n"
            "date:Fri, 24 May 2013 00:00:00 GMT\nhost:examplebucket.s3.amazonaws.com\n"
            "x-amz-content-sha256:44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072\n"
            "x-amz-date:20130524T000000Z\nx-amz-storage-class:REDUCED_REDUNDANCY\n\n"
            "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class\n"
            "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
  EXPECT_EQ(sha256Hex("Welcome to Amazon S3."), "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
}

struct EncodeCase {
  const char* in;
  bool keepSlash;
  const char* out;
};

const EncodeCase kEncode[] = {
    {"a/b c.txt", true, "a/b%20c.txt"},
    {"a/b c.txt", false, "a%2Fb%20c.txt"},
    {"AZaz09-._~", false, "AZaz09-._~"},
    {"x+y=z&w", false, "x%2By%3Dz%26w"},
    {"\xC3\xA4", true, "%C3%A4"},
    {"*", true, "%2A"},
    {"%41", true, "%2541"},
    {"~/.tarnwicker/format", true, "~/.tarnwicker/format"},
};

class UriEncoding : public testing::TestWithParam<EncodeCase> {};
TEST_P(UriEncoding, Rfc3986) { EXPECT_EQ(uriEncode(GetParam().in, GetParam().keepSlash), GetParam().out); }
INSTANTIATE_TEST_SUITE_P(Table, UriEncoding, testing::ValuesIn(kEncode));

TEST(SigV4, CanonicalQuerySortsByEncodedName) {
  EXPECT_EQ(canonicalQuery({{"uploadId", "a b"}, {"partNumber", "10"}}), "partNumber=10&uploadId=a%20b");
  EXPECT_EQ(canonicalQuery({{"uploads", ""}}), "uploads=");
  EXPECT_EQ(canonicalQuery({{"prefix", "a/b"}, {"marker", "a/b/c+d"}, {"max-keys", "1000"}}),
            "marker=a%2Fb%2Fc%2Bd&max-keys=1000&prefix=a%2Fb");
  EXPECT_EQ(canonicalQuery({}), "");
}

TEST(SigV4, HeaderValuesAreTrimmedAndFolded) {
  SigV4Signer signer(kAccess, kSecret, "eu-west-1", "s3", fixedClock());
  SignableRequest r{"GET", "/b", {}, {{"X-Amz-Meta-Note", "  two   words "}}, "127.0.0.1:9000", "UNSIGNED-PAYLOAD"};
  SignedRequest s = signer.sign(r);
  EXPECT_NE(s.canonicalRequest.find("x-amz-meta-note:two words\n"), std::string::npos) << s.canonicalRequest;
  EXPECT_NE(s.authorization.find("/20130524/eu-west-1/s3/aws4_request,"), std::string::npos);
  EXPECT_TRUE(s.canonicalRequest.ends_with("\nUNSIGNED-PAYLOAD"));
}

TEST(SigV4, SignatureFollowsTheClock) {
  auto at = system_clock::time_point(seconds(1369353600));
  SigV4Signer signer(kAccess, kSecret, "us-east-1", "s3", [&] { return at; });
  std::string first = signer.sign(kPublished[0].request).authorization;
  at += hours(24);
  SignedRequest later = signer.sign(kPublished[0].request);
  EXPECT_EQ(later.amzDate, "20130525T000000Z");
  EXPECT_NE(later.authorization, first);
}

}  // namespace
}  // namespace tw::providers
