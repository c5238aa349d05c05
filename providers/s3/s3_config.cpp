/*
 * Builds and checks the S3 settings, and derives key roots, refs and hashes from prefixes and
 * ETags. Building and checking are separate steps: makeS3Config() stores the endpoint and port as
 * given, and only validateS3Endpoint() throws on bad ones. The functions keep no state.
 */
#include "providers/s3/s3_config.h"

#include "providers/common/layout.h"
#include "providers/s3/s3_errors.h"

namespace tw::providers {

S3Config makeS3Config(std::string endpoint, std::optional<int64_t> port, bool useSsl, std::string region,
                      std::string accessKey, std::string secretKey, std::string bucket, std::string_view prefix) {
  return S3Config{std::move(endpoint), port,
                  useSsl,              std::move(region),
                  std::move(accessKey), std::move(secretKey),
                  std::move(bucket),   normalizePrefix(prefix)};
}

bool isValidIpv4(std::string_view host) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t digits = 0;
    int value = 0;
    // Stops after a fourth digit, which is enough to reject the part and keeps value from
    // overflowing on long input.
    while (i < host.size() && host[i] >= '0' && host[i] <= '9' && digits < 4) {
      value = value * 10 + (host[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    ++parts;
    // "1.2.3" ends here with 3 parts and fails; "1.2.3." goes round once more and fails for having
    // no digits.
    if (i == host.size()) return parts == 4;
    if (host[i] != '.' || parts == 4) return false;
    ++i;
  }
}

// A host name of dot-separated labels of letters, digits, "-" and "_", each
// 1 to 63 characters and not starting or ending with "-"; at most 253 in all.
bool isValidDomain(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = host.find('.', start);
    // The last label runs to the end of the host. After a trailing dot it is empty, so "a." is
    // refused.
    if (end == std::string_view::npos) end = host.size();
    std::string_view label = host.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      if (!ok) return false;
    }
    if (end == host.size()) return true;
    start = end + 1;
  }
}

void validateS3Endpoint(const S3Config& config) {
  // Either form will do. A missing port is valid and skips the range check.
  if (!isValidDomain(config.endpoint) && !isValidIpv4(config.endpoint))
    throw S3ConfigError("End point " + config.endpoint + " is not a valid domain or ip address");
  if (config.port && (*config.port < 0 || *config.port > 65535))
    throw S3ConfigError("Invalid port number " + std::to_string(*config.port));
}

std::string refFromEtag(std::string_view etag) {
  std::string out;
  out.reserve(etag.size());
  // Drops quotes wherever they stand, so W/"abc" becomes W/abc.
  for (char c : etag)
    if (c != '"') out += c;
  return out;
}

std::optional<std::string> hashFromEtag(std::string_view etag) {
  std::string ref = refFromEtag(etag);
  // The ETag of a multipart upload has a suffix such as "-2" and is no MD5 of the content; at 34
  // characters it fails here.
  if (ref.size() != 32) return std::nullopt;
  for (char& c : ref) {
    // Lower-cases first, so the check below needs to know only the small letters.
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return ref;
}

std::string s3Root(const S3Config& config) { return config.prefix.empty() ? std::string() : config.prefix + "/"; }

}  // namespace tw::providers
