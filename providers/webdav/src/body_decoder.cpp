#include "providers/webdav/src/body_decoder.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/errors.h"
#include "core/text.h"

namespace tw::providers::webdav {
namespace {

enum class Charset { utf8, latin1, ascii };

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trimAscii(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// The charset of a registered name (IANA names and aliases), or none.
std::optional<Charset> charsetNamed(std::string_view name) {
  const std::string n = lower(trimAscii(name));
  if (n == "utf-8" || n == "utf8" || n == "csutf8") return Charset::utf8;
  for (const char* alias : {"iso-8859-1", "iso_8859-1", "iso_8859-1:1987", "iso-ir-100", "latin1", "l1", "ibm819",
                            "cp819", "csisolatin1", "iso8859-1", "iso88591"})
    if (n == alias) return Charset::latin1;
  for (const char* alias : {"us-ascii", "ascii", "iso646-us", "us", "iso-ir-6", "ansi_x3.4-1968", "ansi_x3.4-1986",
                            "iso_646.irv:1991", "ibm367", "cp367", "csascii"})
    if (n == alias) return Charset::ascii;
  return std::nullopt;
}

// The charset parameter of a content type, quotes removed.
std::optional<std::string> charsetParameter(std::string_view contentType) {
  std::size_t pos = contentType.find(';');
  while (pos != std::string_view::npos) {
    std::size_t next = contentType.find(';', pos + 1);
    std::string_view param =
        trimAscii(contentType.substr(pos + 1, next == std::string_view::npos ? std::string_view::npos : next - pos - 1));
    auto eq = param.find('=');
    if (eq != std::string_view::npos && lower(trimAscii(param.substr(0, eq))) == "charset") {
      std::string_view value = trimAscii(param.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
    pos = next;
  }
  return std::nullopt;
}

// The encoding named by an XML declaration at the start of the body.
std::optional<std::string> declaredEncoding(std::string_view body) {
  if (body.starts_with("\xEF\xBB\xBF")) return "utf-8";
  if (!body.starts_with("<?xml")) return std::nullopt;
  auto end = body.find("?>");
  std::string_view decl = body.substr(0, end);
  auto at = decl.find("encoding");
  if (at == std::string_view::npos) return std::nullopt;
  auto eq = decl.find('=', at);
  if (eq == std::string_view::npos) return std::nullopt;
  auto open = decl.find_first_of("\"'", eq);
  if (open == std::string_view::npos) return std::nullopt;
  auto close = decl.find(decl[open], open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(decl.substr(open + 1, close - open - 1));
}

// The bytes a UTF-8 character starting with this byte takes (1 for a byte
// that starts none; validation refuses it).
std::size_t utf8Length(unsigned char lead) {
  if (lead >= 0xC0 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  return 1;
}

// Where the last character of `bytes` starts when it is not whole yet,
// else the size: the text before it can be validated on its own.
std::size_t wholeCharactersEnd(std::string_view bytes) {
  for (std::size_t back = 1; back <= std::min<std::size_t>(4, bytes.size()); ++back) {
    const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((c & 0xC0) == 0x80) continue;
    return utf8Length(c) > back ? bytes.size() - back : bytes.size();
  }
  return bytes.size();
}

// isValidUtf8, with ASCII passed over eight bytes at a time: a character
// of more than one byte holds no ASCII byte, so each run of other bytes is
// validated on its own.
bool validUtf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    while (i < n && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
    if (i == n) break;
    std::size_t end = i + 1;
    while (end < n && static_cast<unsigned char>(bytes[end]) >= 0x80) ++end;
    if (!isValidUtf8(bytes.substr(i, end - i))) return false;
    i = end;
  }
  return true;
}

// A body's declared encoding is looked for in at most this much of its
// start; no server writes a longer declaration.
constexpr std::size_t kMaxDeclarationBytes = 64 * 1024;

}  // namespace

BodyDecoder::BodyDecoder(std::optional<std::string_view> contentType, TextSink onText) : onText_(std::move(onText)) {
  if (auto named = contentType ? charsetParameter(*contentType) : std::nullopt) {
    switch (charsetNamed(*named).value_or(webdav::Charset::latin1)) {
      case webdav::Charset::utf8:
        charset_ = Charset::utf8;
        break;
      case webdav::Charset::ascii:
        charset_ = Charset::ascii;
        break;
      case webdav::Charset::latin1:
        charset_ = Charset::latin1;
        break;
    }
  }
}

void BodyDecoder::decide(Charset charset) {
  charset_ = charset;
  std::string held = std::move(head_);
  head_.clear();
  pass(held);
}

void BodyDecoder::feed(std::string_view bytes) {
  if (charset_ != Charset::undecided) {
    pass(bytes);
    return;
  }
  // No charset named: the XML declaration decides, UTF-8 when there is none.
  head_.append(bytes);
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  constexpr std::string_view xmlDecl = "<?xml";
  if (head_.size() < bom.size() && bom.starts_with(head_)) return;
  if (head_.size() < xmlDecl.size() && xmlDecl.starts_with(head_)) return;
  if (!head_.starts_with(bom) && head_.starts_with(xmlDecl) && head_.find("?>") == std::string::npos &&
      head_.size() < kMaxDeclarationBytes)
    return;
  finishHead();
}

void BodyDecoder::finishHead() {
  auto declared = declaredEncoding(head_);
  switch (declared ? charsetNamed(*declared).value_or(webdav::Charset::latin1) : webdav::Charset::utf8) {
    case webdav::Charset::utf8:
      decide(Charset::utf8);
      break;
    case webdav::Charset::ascii:
      decide(Charset::ascii);
      break;
    case webdav::Charset::latin1:
      decide(Charset::latin1);
      break;
  }
}

void BodyDecoder::pass(std::string_view bytes) {
  switch (charset_) {
    case Charset::undecided:
      return;
    case Charset::utf8:
      if (atStart_) {
        // A byte order mark is dropped: wait for its three bytes.
        head_.append(bytes);
        if (head_.size() < 3) return;
        atStart_ = false;
        std::string held = std::move(head_);
        head_.clear();
        passUtf8(std::string_view(held).substr(held.starts_with("\xEF\xBB\xBF") ? 3 : 0));
        return;
      }
      passUtf8(bytes);
      return;
    case Charset::ascii:
      for (std::size_t i = 0; i < bytes.size(); ++i)
        if (static_cast<unsigned char>(bytes[i]) > 0x7F)
          throw FormatError("Invalid US-ASCII byte in the server's answer at offset " + std::to_string(offset_ + i));
      offset_ += bytes.size();
      if (!bytes.empty()) onText_(bytes);
      return;
    case Charset::latin1:
      latin1_.clear();
      for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
          latin1_ += ch;
        } else {
          latin1_ += static_cast<char>(0xC0 | (c >> 6));
          latin1_ += static_cast<char>(0x80 | (c & 0x3F));
        }
      }
      if (!latin1_.empty()) onText_(latin1_);
      return;
  }
}

void BodyDecoder::passUtf8(std::string_view bytes) {
  // Validated in whole characters: a character cut by a piece's end waits
  // for the rest.
  if (!tail_.empty()) {
    const std::size_t length = utf8Length(static_cast<unsigned char>(tail_[0]));
    std::size_t taken = 0;
    while (tail_.size() < length && taken < bytes.size()) tail_ += bytes[taken++];
    bytes.remove_prefix(taken);
    if (tail_.size() < length) return;
    if (!validUtf8(tail_)) throw FormatError("Invalid UTF-8 in the server's answer");
    onText_(tail_);
    tail_.clear();
  }
  const std::size_t whole = wholeCharactersEnd(bytes);
  if (!validUtf8(bytes.substr(0, whole))) throw FormatError("Invalid UTF-8 in the server's answer");
  if (whole > 0) onText_(bytes.substr(0, whole));
  tail_.assign(bytes.substr(whole));
}

void BodyDecoder::finish() {
  if (charset_ == Charset::undecided) finishHead();
  if (charset_ == Charset::utf8 && atStart_) {
    atStart_ = false;
    std::string held = std::move(head_);
    head_.clear();
    passUtf8(std::string_view(held).substr(held.starts_with("\xEF\xBB\xBF") ? 3 : 0));
  }
  if (!tail_.empty()) throw FormatError("Invalid UTF-8 in the server's answer");
}

std::string decodeBody(std::string_view body, std::optional<std::string_view> contentType) {
  std::string out;
  out.reserve(body.size());
  BodyDecoder decoder(contentType, [&out](std::string_view text) { out.append(text); });
  decoder.feed(body);
  decoder.finish();
  return out;
}

}  // namespace tw::providers::webdav
