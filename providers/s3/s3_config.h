#pragma once
// The S3 provider's settings and the rules that map object keys and ETags.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::providers {

struct S3Config {
  std::string endpoint;         // host name or IPv4 address, no scheme, port or path
  std::optional<int64_t> port;  // none: 443 with HTTPS, 80 without
  bool useSsl = true;
  std::string region;
  std::string accessKey;
  std::string secretKey;
  std::string bucket;
  std::string prefix;  // normalised by makeS3Config

  bool operator==(const S3Config&) const = default;
};

// The configuration with its prefix normalised by the providers' shared rule
// (normalizePrefix).
S3Config makeS3Config(std::string endpoint, std::optional<int64_t> port, bool useSsl, std::string region,
                      std::string accessKey, std::string secretKey, std::string bucket, std::string_view prefix);

// Throws S3ConfigError "End point <endpoint> is not a valid domain or ip
// address" or "Invalid port number <port>".
void validateS3Endpoint(const S3Config& config);

bool isValidDomain(std::string_view host);
bool isValidIpv4(std::string_view host);

// The ETag without its double quotes: the object's ref.
std::string refFromEtag(std::string_view etag);
// The ETag as an MD5 hash: only exactly 32 hex digits, lower-cased.
std::optional<std::string> hashFromEtag(std::string_view etag);

// "<prefix>/" or "" without a prefix; the key of a relative path is root + path.
std::string s3Root(const S3Config& config);

}  // namespace tw::providers
