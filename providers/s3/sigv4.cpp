/*
 * Computes the Signature Version 4 Authorization header by putting a request into one canonical
 * text and signing its hash. The helpers fix the details that both sides must agree on byte for
 * byte: header case, blanks, percent-encoding and parameter order. sign() reads the clock once,
 * and that time enters the headers, the scope and the key. The caller has to send the returned
 * date and payload hash along with the authorization, because the signature covers them.
 */
#include "providers/s3/sigv4.h"

#include <algorithm>
#include <ctime>

#include "core/digest.h"

namespace tw::providers {
namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Header values are signed trimmed, with inner runs of blanks cut to one.
std::string canonicalValue(std::string_view value) {
  std::string out;
  bool pendingSpace = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      // Blanks before the first kept character leave the flag false, and trailing ones are never
      // written out, so " a \t b " becomes "a b".
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    out += c;
  }
  return out;
}

std::string formatUtc(std::chrono::system_clock::time_point when, const char* format) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  // gmtime_r fills a local struct, where gmtime would share one buffer between threads that sign
  // at once.
  gmtime_r(&t, &tm);
  char buffer[32];
  std::size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
  return std::string(buffer, n);
}

}  // namespace

SigningClock systemSigningClock() {
  return [] { return std::chrono::system_clock::now(); };
}

std::string uriEncode(std::string_view text, bool keepSlash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Where char is signed, a byte above 0x7F would be negative and index outside kHex. As
    // unsigned, 0xC3 gives "%C3".
    auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c) || (keepSlash && c == '/')) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string canonicalQuery(const QueryParams& query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(query.size());
  for (const auto& [name, value] : query) encoded.emplace_back(uriEncode(name), uriEncode(value));
  // Sorting has to follow the encoding, which changes the order: "{" sorts after "a", but its
  // encoded form "%7B" sorts before it.
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out += '&';
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

SigV4Signer::SigV4Signer(std::string accessKey, std::string secretKey, std::string region, std::string service,
                         SigningClock clock)
    : accessKey_(std::move(accessKey)),
      secretKey_(std::move(secretKey)),
      region_(std::move(region)),
      service_(std::move(service)),
      clock_(std::move(clock)) {}

SignedRequest SigV4Signer::sign(const SignableRequest& request) const {
  SignedRequest out;
  auto now = clock_();
  out.amzDate = formatUtc(now, "%Y%m%dT%H%M%SZ");
  std::string date = out.amzDate.substr(0, 8);
  out.payloadHash = request.payloadHash;

  std::vector<std::pair<std::string, std::string>> headers;
  headers.reserve(request.headers.size() + 3);
  headers.emplace_back("host", canonicalValue(request.host));
  headers.emplace_back("x-amz-content-sha256", out.payloadHash);
  headers.emplace_back("x-amz-date", out.amzDate);
  for (const auto& [name, value] : request.headers) {
    std::string key = lower(name);
    // A caller's copy of these three would otherwise be joined to the signer's own value with a
    // comma.
    if (key == "host" || key == "x-amz-date" || key == "x-amz-content-sha256") continue;
    headers.emplace_back(std::move(key), canonicalValue(value));
  }
  // Stable, so that values of a repeated header are joined in the order the caller gave them.
  std::stable_sort(headers.begin(), headers.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  std::string canonicalHeaders;
  std::string signedHeaders;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    // A header given twice is signed once, its values joined by ",".
    if (i > 0 && headers[i].first == headers[i - 1].first) {
      // The last character is the newline that ended the previous value: "x-a:1\n" turns into
      // "x-a:1,2\n".
      canonicalHeaders.back() = ',';
      canonicalHeaders += headers[i].second;
      canonicalHeaders += '\n';
      continue;
    }
    canonicalHeaders += headers[i].first + ':' + headers[i].second + '\n';
    if (!signedHeaders.empty()) signedHeaders += ';';
    signedHeaders += headers[i].first;
  }

  std::string path = request.path.empty() ? "/" : request.path;
  // canonicalHeaders already ends in a newline, so the one added here makes the blank line
  // required before the signed header names.
  out.canonicalRequest = request.method + '\n' + uriEncode(path, true) + '\n' + canonicalQuery(request.query) + '\n' +
                         canonicalHeaders + '\n' + signedHeaders + '\n' + out.payloadHash;

  std::string scope = date + '/' + region_ + '/' + service_ + "/aws4_request";
  out.stringToSign = "AWS4-HMAC-SHA256\n" + out.amzDate + '\n' + scope + '\n' + sha256Hex(out.canonicalRequest);

  // Each HMAC result keys the next one as raw bytes, and only the final signature is turned into
  // hex. The derived key holds for one date, region and service.
  std::string key = hmacSha256("AWS4" + secretKey_, date);
  key = hmacSha256(key, region_);
  key = hmacSha256(key, service_);
  key = hmacSha256(key, "aws4_request");
  std::string signature = toHex(hmacSha256(key, out.stringToSign));

  out.authorization = "AWS4-HMAC-SHA256 Credential=" + accessKey_ + '/' + scope + ",SignedHeaders=" + signedHeaders +
                      ",Signature=" + signature;
  return out;
}

}  // namespace tw::providers
