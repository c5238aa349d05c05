#pragma once
// Reading WebDAV multistatus answers: the body's charset, the response
// elements by their local names, HTTP dates and entity tags.

#include <cstdint>
#include <functional>
#include <memory>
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

// Receives one decoded piece of an answer's text.
using TextSink = std::function<void(std::string_view text)>;

// decodeBody for a body that arrives in pieces: the same charset rules and
// errors, holding back only what a decision needs (the XML declaration when
// the content type names no charset, the bytes of a character not yet whole).
class BodyDecoder {
 public:
  BodyDecoder(std::optional<std::string_view> contentType, TextSink onText);
  // Throws FormatError for bytes not valid in the charset.
  void feed(std::string_view bytes);
  // The end of the body; throws FormatError for a character left unfinished.
  void finish();

 private:
  enum class Charset { undecided, utf8, latin1, ascii };
  void finishHead();
  void decide(Charset charset);
  void pass(std::string_view bytes);
  void passUtf8(std::string_view bytes);

  TextSink onText_;
  Charset charset_ = Charset::undecided;
  std::string head_;  // bytes held until the charset is known
  std::string tail_;  // the start of a UTF-8 character not yet whole
  std::string latin1_;
  std::size_t offset_ = 0;  // bytes passed on so far
  bool atStart_ = true;
};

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

// An HTTP date (IMF-fixdate, RFC 850 or asctime form, UTC), else an ISO-8601
// date or date and time (local time when it names no zone), in milliseconds
// since the epoch; none for an empty or unreadable text.
std::optional<int64_t> parseHttpDate(std::string_view text);

// Removes every double quote and every "W/", then white space at both ends;
// none when nothing is left.
std::optional<std::string> cleanEtag(std::optional<std::string_view> etag);

}  // namespace tw::providers::webdav
