#pragma once
// URI pieces of the WebDAV provider: the parsed base URL, percent-encoding of
// path segments and the path segments of an href.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::providers::webdav {

// A base URL split into the parts a request URI is built from. User
// information in the URL is dropped: credentials travel only in the
// authorization header, and URIs appear in error texts.
struct BaseUrl {
  std::string scheme;  // "http" or "https"
  std::string host;    // as written, IPv6 literals in brackets
  std::optional<std::string> port;
  std::string path;   // still percent-encoded
  std::string query;  // without "?"; empty when none

  // Throws ArgumentError for a text that is not an http or https URL with a host.
  static BaseUrl parse(std::string_view text);
  // The URL with `encodedPath` in place of its path (fragment dropped).
  std::string withPath(std::string_view encodedPath) const;
  std::string text() const { return withPath(path.empty() ? "/" : path); }
  // The server address the requests go to, as one text that every spelling
  // of it shares: the scheme and host in lower case, no port where it is the
  // scheme's own (80, 443), the path's segments as the requests encode them
  // (decodedSegments, encodeSegment) without empty ones or a trailing "/",
  // the query kept. Two base URLs with the same address reach the same
  // resources. A decoding failure throws FormatError.
  std::string address() const;
};

// Every byte of the segment's UTF-8 form but letters, digits, "-._~", the
// RFC 3986 sub-delimiters, ":" and "@" becomes "%XX" (upper-case hex).
std::string encodeSegment(std::string_view segment);

// Percent-decodes; throws FormatError on a broken escape.
std::string percentDecode(std::string_view text);

// The decoded, non-empty path segments of an encoded path.
std::vector<std::string> decodedSegments(std::string_view encodedPath);

// The decoded, non-empty path segments of an href: a full URL or an
// absolute path. Everything after the authority is path, "?" and "#"
// included. Throws FormatError on a broken escape.
std::vector<std::string> hrefSegments(std::string_view href);

// The standard Base64 form with "=" padding.
std::string base64(std::string_view bytes);

}  // namespace tw::providers::webdav
