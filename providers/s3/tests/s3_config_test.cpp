/*
 * Feeds hand-written settings, ETags and error fields to the S3 helpers and compares the results;
 * no request is sent. The tables drive parameterised tests, so a new case is a new row.
 * Normalising and validating are separate steps: makeS3Config tidies the prefix and takes a bad
 * endpoint without complaint, validateS3Endpoint refuses a bad endpoint or port, and the
 * S3Provider constructor refuses dot pieces in a prefix.
 */
#include "providers/s3/s3_config.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "providers/s3/s3_errors.h"
#include "providers/s3/s3_provider.h"

namespace tw::providers {
namespace {

struct PrefixCase {
  const char* in;
  const char* out;
};
// Whitespace and slashes at the ends go and doubled slashes collapse, so " /backup//laptop/ "
// gives "backup/laptop". Blanks inside a piece stay, and so do dot pieces: normalising must not
// resolve them, or the constructor could no longer refuse them.
const PrefixCase kPrefixes[] = {
    {" /backup//laptop/ ", "backup/laptop"}, {" /Photos//2024/ ", "Photos/2024"}, {"", ""}, {"/", ""},
    {"   ", ""}, {"a b/./../c", "a b/./../c"}, {"\t//x//\n", "x"},
};
class Prefix : public testing::TestWithParam<PrefixCase> {};
TEST_P(Prefix, Normalised) {
  S3Config config = makeS3Config("s3.example.com", std::nullopt, true, "us-east-1", "k", "s", "b", GetParam().in);
  EXPECT_EQ(config.prefix, GetParam().out);
  // An empty prefix must give an empty root: a lone "/" would put a slash in front of the keys.
  EXPECT_EQ(s3Root(config), config.prefix.empty() ? std::string() : config.prefix + "/");
}
INSTANTIATE_TEST_SUITE_P(Table, Prefix, testing::ValuesIn(kPrefixes));

// Keys are not folders, but the rule is one for every storage: a remote
// folder that climbs out of where it reads is refused.
TEST(S3Prefix, DotPiecesRefuseTheProvider) {
  for (const char* prefix : {"../bob", "a/./b", ".."}) {
    S3Config config = makeS3Config("s3.example.com", std::nullopt, true, "us-east-1", "k", "s", "b", prefix);
    EXPECT_THROW(S3Provider{config}, ArgumentError) << prefix;
  }
  // Only a whole piece of dots is refused; "..x" is an ordinary name.
  EXPECT_NO_THROW(S3Provider{makeS3Config("s3.example.com", std::nullopt, true, "us-east-1", "k", "s", "b", "..x")});
}

struct EndpointCase {
  const char* endpoint;
  std::optional<int64_t> port;
  const char* error;  // nullptr: accepted
};
// Ports 0 and 65535 are the accepted ends of the range, -1 and 65536 the first values outside. A
// scheme, port or path inside the endpoint is refused. The empty endpoint leaves two blanks in its
// message.
const EndpointCase kEndpoints[] = {
    {"s3.amazonaws.com", std::nullopt, nullptr},
    {"127.0.0.1", 9000, nullptr},
    {"localhost", 0, nullptr},
    {"minio_1.internal", 65535, nullptr},
    {"s3.example.com", 65536, "Invalid port number 65536"},
    {"s3.example.com", -1, "Invalid port number -1"},
    {"https://s3.example.com", std::nullopt, "End point https://s3.example.com is not a valid domain or ip address"},
    {"s3.example.com:9000", std::nullopt, "End point s3.example.com:9000 is not a valid domain or ip address"},
    {"s3.example.com/bucket", std::nullopt, "End point s3.example.com/bucket is not a valid domain or ip address"},
    {"", std::nullopt, "End point  is not a valid domain or ip address"},
    {"-bad.example.com", std::nullopt, "End point -bad.example.com is not a valid domain or ip address"},
    {"a..b", std::nullopt, "End point a..b is not a valid domain or ip address"},
    {"::1", std::nullopt, "End point ::1 is not a valid domain or ip address"},
    {"host name", std::nullopt, "End point host name is not a valid domain or ip address"},
    // The endpoint is checked before the port.
    {"bad host", 70000, "End point bad host is not a valid domain or ip address"},
};
class Endpoint : public testing::TestWithParam<EndpointCase> {};
TEST_P(Endpoint, Validated) {
  // Built outside the try block: a bad endpoint has to get through makeS3Config and be refused by
  // the validation.
  S3Config config = makeS3Config(GetParam().endpoint, GetParam().port, true, "r", "AK", "SK", "b", "");
  if (!GetParam().error) {
    EXPECT_NO_THROW(validateS3Endpoint(config));
    return;
  }
  try {
    validateS3Endpoint(config);
    FAIL() << "accepted";
  } catch (const S3ConfigError& e) {
    EXPECT_STREQ(e.what(), GetParam().error);
  }
}
INSTANTIATE_TEST_SUITE_P(Table, Endpoint, testing::ValuesIn(kEndpoints));

// Exactly four parts, each at most 255: 256, three parts, five parts and a four-digit part fail.
TEST(Ipv4, Forms) {
  EXPECT_TRUE(isValidIpv4("10.0.0.255"));
  EXPECT_FALSE(isValidIpv4("10.0.0.256"));
  EXPECT_FALSE(isValidIpv4("10.0.0"));
  EXPECT_FALSE(isValidIpv4("10.0.0.1.2"));
  EXPECT_FALSE(isValidIpv4("1234.0.0.1"));
}

struct EtagCase {
  const char* etag;
  const char* ref;
  std::optional<std::string> hash;
};
// The ref only loses its quotes and keeps its case; the hash is lowered and exists only for
// exactly 32 hex digits. A multipart "-3" suffix, a "z" or a 31-digit value therefore gives a ref
// without a hash.
const EtagCase kEtags[] = {
    {"\"9b2cf535f27731c974343645a3985328\"", "9b2cf535f27731c974343645a3985328", "9b2cf535f27731c974343645a3985328"},
    {"\"9B2CF535F27731C974343645A3985328\"", "9B2CF535F27731C974343645A3985328", "9b2cf535f27731c974343645a3985328"},
    {"\"9b2cf535f27731c974343645a3985328-3\"", "9b2cf535f27731c974343645a3985328-3", std::nullopt},
    {"", "", std::nullopt},
    {"W/\"abc\"", "W/abc", std::nullopt},
    {"\"9b2cf535f27731c974343645a398532z\"", "9b2cf535f27731c974343645a398532z", std::nullopt},
    {"\"9b2cf535f27731c974343645a398532\"", "9b2cf535f27731c974343645a398532", std::nullopt},
};
class Etag : public testing::TestWithParam<EtagCase> {};
TEST_P(Etag, RefAndHash) {
  EXPECT_EQ(refFromEtag(GetParam().etag), GetParam().ref);
  EXPECT_EQ(hashFromEtag(GetParam().etag), GetParam().hash);
}
INSTANTIATE_TEST_SUITE_P(Table, Etag, testing::ValuesIn(kEtags));

// An empty code is left out of the brackets, and an empty message is replaced by one that names
// the status.
TEST(S3ServiceErrorText, NamesMessageCodeAndStatus) {
  EXPECT_STREQ(S3ServiceError("AccessDenied", "Access Denied", 403).what(),
               "S3Exception: Access Denied (AccessDenied, HTTP 403)");
  EXPECT_STREQ(S3ServiceError("", "", 404).what(), "S3Exception: The service answered HTTP 404 (HTTP 404)");
  EXPECT_EQ(S3ServiceError("SlowDown", "Please reduce your request rate.", 503).status(), 503);
}

}  // namespace
}  // namespace tw::providers
