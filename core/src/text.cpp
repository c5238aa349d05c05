#include "core/text.h"

#include <cstdint>
#include <cstring>

namespace tw {
namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

uint32_t decodeStrict(std::string_view s, std::size_t& i) noexcept {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  uint32_t cp = 0, min = 0;
  if ((b0 & 0xE0) == 0xC0)
    len = 2, cp = b0 & 0x1F, min = 0x80;
  else if ((b0 & 0xF0) == 0xE0)
    len = 3, cp = b0 & 0x0F, min = 0x800;
  else if ((b0 & 0xF8) == 0xF0)
    len = 4, cp = b0 & 0x07, min = 0x10000;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return kInvalidUtf8Base + b0;
  }
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kInvalidUtf8Base + b0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kInvalidUtf8Base + b0;
  }
  i += len;
  return cp;
}

void encodeUtf8(uint32_t cp, std::string& out) {
  if (cp >= kInvalidUtf8Base) {
    out.push_back(static_cast<char>(cp - kInvalidUtf8Base));
  } else if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

uint32_t decodeAt(std::string_view s, std::size_t& i) noexcept { return decodeStrict(s, i); }

// The first UTF-16 code unit of a code point, as a sort key.
uint32_t firstUnit(uint32_t cp) {
  if (cp >= kInvalidUtf8Base) return cp;  // invalid bytes sort after everything
  if (cp >= 0x10000u) return 0xD800u + ((cp - 0x10000u) >> 10);
  return cp;
}

uint32_t secondUnit(uint32_t cp) {
  if (cp >= 0x10000u && cp < kInvalidUtf8Base) return 0xDC00u + ((cp - 0x10000u) & 0x3FF);
  return 0;
}

bool isSpace(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000 || cp == 0xFEFF;
}

}  // namespace

uint32_t decodeUtf8At(std::string_view text, std::size_t& i) noexcept { return decodeStrict(text, i); }

std::vector<uint32_t> decodeUtf8(std::string_view text) {
  std::vector<uint32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) out.push_back(decodeStrict(text, i));
  return out;
}

void appendUtf8(uint32_t cp, std::string& out) { encodeUtf8(cp, out); }

int compareUtf16(std::string_view a, std::string_view b) noexcept {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  std::size_t i = 0;
  // Paths below one folder share long prefixes: skip them eight bytes at a time.
  while (i + 8 <= n) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) break;
    i += 8;
  }
  while (i < n && a[i] == b[i]) ++i;
  if (i == n) return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  // Two ASCII bytes: each is a whole character, in the same order in UTF-16.
  auto ca0 = static_cast<unsigned char>(a[i]), cb0 = static_cast<unsigned char>(b[i]);
  if (ca0 < 0x80 && cb0 < 0x80) return ca0 < cb0 ? -1 : 1;
  // Back up to the start of the character holding the first difference.
  while (i > 0 && isContinuation(static_cast<unsigned char>(a[i]))) --i;
  std::size_t ia = i, ib = i;
  while (ia < a.size() && ib < b.size()) {
    uint32_t ca = decodeAt(a, ia);
    uint32_t cb = decodeAt(b, ib);
    if (ca == cb) continue;
    uint32_t ua = firstUnit(ca), ub = firstUnit(cb);
    if (ua != ub) return ua < ub ? -1 : 1;
    uint32_t sa = secondUnit(ca), sb = secondUnit(cb);
    if (sa != sb) return sa < sb ? -1 : 1;
    return ca < cb ? -1 : 1;
  }
  if (ia < a.size()) return 1;
  if (ib < b.size()) return -1;
  return 0;
}

std::string cutChars(std::string_view text, std::size_t maxChars) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < maxChars) {
    decodeAt(text, i);
    ++count;
  }
  return std::string(text.substr(0, i));
}

std::string firstLine(std::string_view text) {
  auto pos = text.find_first_of("\r\n");
  return std::string(pos == std::string_view::npos ? text : text.substr(0, pos));
}

std::size_t charCount(std::string_view text) noexcept {
  std::size_t i = 0, count = 0;
  while (i < text.size()) {
    decodeAt(text, i);
    ++count;
  }
  return count;
}

bool isValidUtf8(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    uint32_t cp = decodeAt(text, i);
    if (cp >= 0x110000u || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    std::size_t len = i - start;
    // Overlong forms.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
  }
  return true;
}

std::string trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!isSpace(decodeAt(text, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < text.size()) {
    uint32_t cp = decodeAt(text, i);
    if (!isSpace(cp)) end = i;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace tw
