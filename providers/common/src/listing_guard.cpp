/*
 * Measures how deeply XML text nests, carries NUL bytes through it as references, decodes its
 * escapes, and reports refused names. xmlNestingDepth is a flat scan that neither recurses nor
 * validates, so depth can be checked before the text is handed to anything that does.
 * nulAsReference and decodeXmlEscapes are a pair: the first writes NUL as "&#0;", and the second
 * turns that back into the byte. refuseUnsafeName does not judge a name; it throws for one the
 * caller has already rejected.
 */
#include "providers/common/listing_guard.h"

#include <cstdint>

#include "core/errors.h"

namespace tw::providers {
namespace {

// Expects a code point of at most 0x10FFFF that is no surrogate, as characterReference ensures.
// 0xE9 takes two bytes: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int digitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code point of a character reference body ("#65", "#x41"), or none.
bool characterReference(std::string_view body, uint32_t& cp) {
  if (body.size() < 2 || body[0] != '#') return false;
  // Only a lowercase x selects hex; in "#X41" the X fails as a decimal digit.
  const bool hex = body[1] == 'x';
  std::size_t i = hex ? 2 : 1;
  if (i == body.size()) return false;
  uint32_t value = 0;
  for (; i < body.size(); ++i) {
    const int d = digitValue(body[i], hex);
    if (d < 0) return false;
    value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    if (value > 0x10FFFF) return false;  // also keeps the sum from growing further
  }
  // Surrogates have no valid UTF-8 form. Zero passes, which "&#0;" relies on.
  if (value >= 0xD800 && value <= 0xDFFF) return false;
  cp = value;
  return true;
}

}  // namespace

void refuseUnsafeName(std::string_view name) {
  throw StateError("Remote listing contains unsafe paths, refusing to sync: " + shownName(name));
}

// A raw NUL would end the text early wherever the error message is read as a C string.
std::string shownName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '\0')
      out += "\\0";
    else
      out += c;
  }
  return out;
}

// Returns the deepest level of open elements, or limit + 1 as soon as the limit is passed, leaving
// the rest unread. "<a><b/><c></c></a>" gives 2, as self-closing tags add no level.
std::size_t xmlNestingDepth(std::string_view xml, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  std::size_t i = 0;
  auto skipPast = [&](std::string_view end) {
    const std::size_t at = xml.find(end, i);
    // An unterminated construct consumes the rest of the text, so the loop still ends.
    i = at == std::string_view::npos ? xml.size() : at + end.size();
  };
  while (i < xml.size()) {
    const std::size_t open = xml.find('<', i);
    if (open == std::string_view::npos) break;
    i = open + 1;
    const std::string_view rest = xml.substr(open);
    if (rest.starts_with("<!--")) {
      skipPast("-->");
    } else if (rest.starts_with("<![CDATA[")) {
      skipPast("]]>");
    } else if (rest.starts_with("<?")) {
      skipPast("?>");
    } else if (rest.starts_with("<!")) {
      // A declaration, perhaps with an internal subset in brackets.
      int brackets = 0;
      for (; i < xml.size(); ++i) {
        if (xml[i] == '[')
          ++brackets;
        else if (xml[i] == ']')
          --brackets;
        else if (xml[i] == '>' && brackets <= 0)
          break;
      }
      ++i;
    } else if (rest.starts_with("</")) {
      // Stray end tags must not wrap the unsigned depth round to a huge value.
      if (depth > 0) --depth;
      skipPast(">");
    } else {
      // A start tag: quoted values may hold ">" and "/".
      char quote = 0;
      char last = 0;
      for (; i < xml.size(); ++i) {
        const char c = xml[i];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
        // Keeps the last non-blank character outside quotes, so "<a / >" counts as self-closing
        // but <a b="/"> does not: its last character is the closing quote.
        if (!quote && c != ' ' && c != '\t' && c != '\r' && c != '\n') last = c;
      }
      ++i;
      if (last != '/') {
        ++depth;
        if (depth > deepest) deepest = depth;
        if (deepest > limit) return deepest;
      }
    }
  }
  return deepest;
}

std::string nulAsReference(std::string_view xml) {
  std::string out;
  out.reserve(xml.size());
  for (char c : xml) {
    if (c == '\0')
      out += "&#0;";
    else
      out += c;
  }
  return out;
}

// Makes one pass and never rereads its output, so "&amp;lt;" becomes "&lt;" and not "<".
std::string decodeXmlEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    const std::size_t semi = text.find(';', amp + 1);
    // A body of more than 31 bytes is taken as plain text after a bare ampersand.
    if (semi == std::string_view::npos || semi - amp > 32) {
      out += '&';
      i = amp + 1;
      continue;
    }
    const std::string_view body = text.substr(amp + 1, semi - amp - 1);
    uint32_t cp = 0;
    if (body == "lt")
      out += '<';
    else if (body == "gt")
      out += '>';
    else if (body == "amp")
      out += '&';
    else if (body == "apos")
      out += '\'';
    else if (body == "quot")
      out += '"';
    else if (characterReference(body, cp))
      appendUtf8(out, cp);
    else {
      out += '&';
      // Resuming just after the ampersand, not after the semicolon, lets a later escape still
      // decode: "&x &lt;" gives "&x <".
      i = amp + 1;
      continue;
    }
    i = semi + 1;
  }
  return out;
}

}  // namespace tw::providers
