/*
 * Splits a base URL with libcurl's URL API, rebuilds request URIs from its parts, and converts
 * paths between encoded text and lists of decoded segments. A path is cut at "/" before anything
 * is decoded, and each segment is encoded on its own, so a slash inside a name survives both
 * directions. Hrefs go through the same decoding as base paths, which lets callers compare the two
 * segment by segment. Nothing here keeps state between calls; malformed input surfaces as
 * ArgumentError or FormatError.
 */
#include "providers/webdav/src/uri.h"

#include <curl/curl.h>

#include <memory>

#include "core/errors.h"

namespace tw::providers::webdav {
namespace {

// None stands for an absent part as well as a failed read, so each caller picks its own default.
// The text is copied because libcurl allocates it and it must go back through curl_free.
std::optional<std::string> urlPart(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "/", "?", "#" and "%" must stay outside this set: left bare within a segment, they would split
// the path, end it or read as an escape.
bool keptInSegment(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
    case ':': case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

BaseUrl BaseUrl::parse(std::string_view text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  // libcurl takes a NUL-terminated string, which a string_view does not promise.
  const std::string copy(text);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK)
    throw ArgumentError(std::string(text), "baseUrl", "Not a valid URL");
  BaseUrl base;
  base.scheme = urlPart(url.get(), CURLUPART_SCHEME).value_or("");
  if (base.scheme != "http" && base.scheme != "https")
    throw ArgumentError(std::string(text), "baseUrl", "The URL must start with http:// or https://");
  base.host = urlPart(url.get(), CURLUPART_HOST).value_or("");
  if (base.host.empty()) throw ArgumentError(std::string(text), "baseUrl", "The URL has no host");
  base.port = urlPart(url.get(), CURLUPART_PORT);
  base.path = urlPart(url.get(), CURLUPART_PATH).value_or("/");
  base.query = urlPart(url.get(), CURLUPART_QUERY).value_or("");
  return base;
}

// The path is inserted as it is: it must already be encoded and start with "/", or it would run
// into the host or port.
std::string BaseUrl::withPath(std::string_view encodedPath) const {
  std::string out = scheme + "://" + host;
  if (port) out += ":" + *port;
  out += encodedPath;
  if (!query.empty()) out += "?" + query;
  return out;
}

std::string BaseUrl::address() const {
  const auto lower = [](std::string text) {
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
  };
  const std::string kind = lower(scheme);
  std::string out = kind + "://" + lower(host);
  const bool ownPort = port && ((kind == "http" && *port == "80") || (kind == "https" && *port == "443"));
  if (port && !ownPort) out += ":" + *port;
  for (const auto& segment : decodedSegments(path)) out += "/" + encodeSegment(segment);
  if (!query.empty()) out += "?" + query;
  return out;
}

std::string encodeSegment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (char ch : segment) {
    // Unsigned, since a negative char from a non-ASCII byte would index outside kHex after the
    // shift.
    auto c = static_cast<unsigned char>(ch);
    if (keptInSegment(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie within the text, so a trailing "%4" fails like "%zz" does. For "%2F", 2
    // * 16 + 15 gives 47, the slash.
    int hi = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
    int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) throw FormatError("Invalid percent escape in '" + std::string(text) + "'");
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// "/a%2Fb//c/" yields "a/b" and "c": the escaped slash stays within its segment, so a caller
// joining segments with "/" must check for it.
std::vector<std::string> decodedSegments(std::string_view encodedPath) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= encodedPath.size()) {
    std::size_t end = encodedPath.find('/', start);
    if (end == std::string_view::npos) end = encodedPath.size();
    if (end > start) {
      std::string segment = percentDecode(encodedPath.substr(start, end - start));
      if (!segment.empty()) segments.push_back(std::move(segment));
    }
    start = end + 1;
  }
  return segments;
}

std::vector<std::string> hrefSegments(std::string_view href) {
  // The path is everything after the authority: servers leave "?" and "#"
  // of a name unescaped, and an href names a resource, never a query.
  std::string_view path = href;
  auto colon = path.find(':');
  auto slash = path.find('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash) &&
      path.substr(colon).starts_with("://")) {
    auto pathStart = path.find('/', colon + 3);
    path = pathStart == std::string_view::npos ? std::string_view() : path.substr(pathStart);
  }
  return decodedSegments(path);
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts keep bytes from 0x80 up from sign-extending and overwriting the bits of their
    // neighbours.
    uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left fills two characters, its missing low bits zero: "M" gives "TQ==". Two bytes
  // fill three: "Ma" gives "TWE=".
  if (i + 1 == bytes.size()) {
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace tw::providers::webdav
