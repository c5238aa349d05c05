#pragma once
// AWS Signature Version 4 for S3 requests, on our own HMAC-SHA256.
//
// The signer is a pure function of the request, the credentials and the
// clock it was given; it keeps no mutable state, so one signer may sign from
// several threads at once.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::providers {

// The moment a request is signed at; tests pass a fixed one.
using SigningClock = std::function<std::chrono::system_clock::time_point()>;
SigningClock systemSigningClock();

// The payload hash S3 accepts for a body that is streamed without hashing.
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";

// RFC 3986 percent-encoding: every byte but A-Z a-z 0-9 - . _ ~ becomes %XX
// (upper-case hex). With keepSlash, "/" passes unchanged.
std::string uriEncode(std::string_view text, bool keepSlash = false);

using QueryParams = std::vector<std::pair<std::string, std::string>>;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// "name=value" pairs, each side encoded, sorted by encoded name then value,
// joined with "&". A parameter without a value reads "name=". The same text
// serves as the query of the URL that is sent, so the two cannot differ.
std::string canonicalQuery(const QueryParams& query);

// One request as the signer sees it. `path` is the decoded path ("/bucket/a
// b.txt"); each segment is encoded once, as S3 expects (no double encoding).
struct SignableRequest {
  std::string method;
  std::string path;
  QueryParams query;
  // Headers to sign besides host, x-amz-date and x-amz-content-sha256, which
  // the signer adds itself. Names in any case.
  HeaderList headers;
  std::string host;  // the Host header value, port included when not default
  // Hex SHA-256 of the body, or kUnsignedPayload for a streamed body.
  std::string payloadHash;
};

struct SignedRequest {
  std::string amzDate;        // x-amz-date value, "YYYYMMDDTHHMMSSZ"
  std::string payloadHash;    // x-amz-content-sha256 value
  std::string authorization;  // Authorization header value
  std::string canonicalRequest;
  std::string stringToSign;
};

class SigV4Signer {
 public:
  SigV4Signer(std::string accessKey, std::string secretKey, std::string region, std::string service = "s3",
              SigningClock clock = systemSigningClock());

  SignedRequest sign(const SignableRequest& request) const;

  const std::string& region() const { return region_; }

 private:
  std::string accessKey_;
  std::string secretKey_;
  std::string region_;
  std::string service_;
  SigningClock clock_;
};

}  // namespace tw::providers
