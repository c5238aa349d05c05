#pragma once
// Reading WebDAV multistatus answers: the body's charset, the response
// elements by their local names, HTTP dates and entity tags.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::providers::webdav {

// One response element of a multistatus answer.
struct Resource {
  std::string href;  // empty when the element has none
  bool isCollection = false;
  std::optional<int64_t> contentLength;
  std::optional<int64_t> lastModifiedMs;
  std::string ref;  // the cleaned entity tag, else "<contentLength>:<lastModifiedMs>"
  bool operator==(const Resource&) const = default;
};

// The body as UTF-8 text. The charset named by the content type is used
// (UTF-8, ISO-8859-1 or US-ASCII under any registered name; another one is
// read as ISO-8859-1). With no charset the XML declaration decides, UTF-8
// when it names none: servers that leave the charset out send UTF-8, and
// reading that as ISO-8859-1 would rename every non-ASCII file. Throws
// FormatError for bytes not valid in the charset.
std::string decodeBody(std::string_view body, std::optional<std::string_view> contentType);

// Every element named "response" (any namespace, any depth), in document
// order. Throws FormatError for text that is not well-formed XML.
std::vector<Resource> parseMultistatus(std::string_view text);

// An HTTP date (IMF-fixdate, RFC 850 or asctime form, UTC), else an ISO-8601
// date or date and time (local time when it names no zone), in milliseconds
// since the epoch; none for an empty or unreadable text.
std::optional<int64_t> parseHttpDate(std::string_view text);

// Removes every double quote and every "W/", then white space at both ends;
// none when nothing is left.
std::optional<std::string> cleanEtag(std::optional<std::string_view> etag);

}  // namespace tw::providers::webdav
