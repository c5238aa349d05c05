#pragma once
// The body of a WebDAV answer as UTF-8 text, by the charset its content type
// or its XML declaration names.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tw::providers::webdav {

// The body as UTF-8 text. The charset named by the content type is used
// (UTF-8, ISO-8859-1 or US-ASCII under any registered name; another one is
// read as ISO-8859-1). With no charset the XML declaration decides, UTF-8
// when it names none: servers that leave the charset out send UTF-8, and
// reading that as ISO-8859-1 would rename every non-ASCII file. Throws
// FormatError for bytes not valid in the charset.
std::string decodeBody(std::string_view body, std::optional<std::string_view> contentType);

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

}  // namespace tw::providers::webdav
