#pragma once
// Reading WebDAV multistatus answers: the response elements by their local
// names and entity tags. The body's charset and the dates of its properties
// have headers of their own, included here for the readers of an answer.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/webdav/src/body_decoder.h"
#include "providers/webdav/src/http_dates.h"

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

// Every element named "response" (any namespace, any depth), in document
// order. Throws FormatError for text that is not well-formed XML.
std::vector<Resource> parseMultistatus(std::string_view text);

// parseMultistatus for text that arrives in pieces: each response is handed
// on, in document order, once its element has ended; the memory held is the
// open elements and the response being read, never the whole answer. The
// first XML fault ends the reading and is thrown by finish(), so that a
// fault of the body's charset found after it (by the decoder feeding this
// reader) still comes first, as with decodeBody before parseMultistatus.
class MultistatusReader {
 public:
  using ResourceSink = std::function<void(Resource resource)>;
  explicit MultistatusReader(ResourceSink onResource);
  ~MultistatusReader();
  MultistatusReader(const MultistatusReader&) = delete;
  MultistatusReader& operator=(const MultistatusReader&) = delete;

  void feed(std::string_view text);
  // The end of the text: throws FormatError for the first fault, or for a
  // document left unfinished.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Removes every double quote and every "W/", then white space at both ends;
// none when nothing is left.
std::optional<std::string> cleanEtag(std::optional<std::string_view> etag);

}  // namespace tw::providers::webdav
