/*
 * Handles UTF-8 text without failing on bad input. The strict decoder turns a byte that begins no
 * well-formed sequence into kInvalidUtf8Base plus that byte, and the encoder turns such a value
 * back into the byte, so broken text survives decoding and encoding. Cutting, counting, trimming,
 * validation, UTF-16 ordering and case folding walk their input through this decoder, which moves
 * the caller's index on by at least one byte per call, so their loops end. Folding maps one code
 * point to one code point by range arithmetic, with no locale involved.
 */
#include "core/text.h"

#include <cstdint>
#include <cstring>

namespace tw {
namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Needs i < s.size(). A good sequence moves i past all its bytes, a bad one by a single byte, so
// what follows a bad lead is decoded in its own right: E2 41 42 gives an invalid E2, then 'A' and
// 'B'.
uint32_t decodeStrict(std::string_view s, std::size_t& i) noexcept {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  uint32_t cp = 0, min = 0;
  // The lead byte gives the length, the first payload bits and the smallest code point that needs
  // this length. A stray continuation byte, or 0xF8 and above, matches no branch and leaves len at
  // 0.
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
    // Each continuation byte adds six bits: for E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms (C0 80 would give 0, below the minimum 0x80), values past the end of
  // Unicode, and surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kInvalidUtf8Base + b0;
  }
  i += len;
  return cp;
}

void encodeUtf8(uint32_t cp, std::string& out) {
  // Tested first, so that a marked byte goes out raw instead of being encoded as a character.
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
  // The high surrogate: U+1F600 gives 0xD800 + (0xF600 >> 10) = 0xD83D.
  if (cp >= 0x10000u) return 0xD800u + ((cp - 0x10000u) >> 10);
  return cp;
}

// The low surrogate, or 0 for a character of one unit. It decides between characters that share a
// high surrogate: U+1F600 gives 0xDC00 + 0x200 = 0xDE00.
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
  // A code point takes at least one byte, so the byte count is always enough room.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) out.push_back(decodeStrict(text, i));
  return out;
}

void appendUtf8(uint32_t cp, std::string& out) { encodeUtf8(cp, out); }

// Orders by UTF-16 code units without converting the strings. Comparing bytes would not do: U+FF21
// (EF BC A1) comes before U+1F600 (F0 9F 98 80) in bytes but after it in UTF-16, where 0xFF21 is
// above 0xD83D.
int compareUtf16(std::string_view a, std::string_view b) noexcept {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  std::size_t i = 0;
  // Paths below one folder share long prefixes: skip them eight bytes at a time.
  while (i + 8 <= n) {
    uint64_t x, y;
    // memcpy reads without needing alignment. Only equality is tested, so the machine's byte order
    // does not matter.
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) break;
    i += 8;
  }
  while (i < n && a[i] == b[i]) ++i;
  // One string is a prefix of the other, or they are equal; the shorter sorts first.
  if (i == n) return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  // Two ASCII bytes: each is a whole character, in the same order in UTF-16.
  auto ca0 = static_cast<unsigned char>(a[i]), cb0 = static_cast<unsigned char>(b[i]);
  if (ca0 < 0x80 && cb0 < 0x80) return ca0 < cb0 ? -1 : 1;
  // Back up to the start of the character holding the first difference.
  while (i > 0 && isContinuation(static_cast<unsigned char>(a[i]))) --i;
  // Everything before i is equal, so both indexes start together; they may part once characters of
  // different lengths are decoded.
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

// Counts code points, not bytes, and cuts only between them. An invalid byte counts as one, and
// text with fewer than maxChars comes back whole.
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
    // end lands just behind the last non-space, so inner spaces stay. For text of spaces only,
    // begin is already at the end and the result is empty.
    if (!isSpace(cp)) end = i;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace tw

namespace tw {
namespace {

// Upper- and lower-case pairs that sit next to each other: the even (or odd)
// code point is the capital of the next one.
bool inAlternatingRange(uint32_t cp, uint32_t first, uint32_t last) {
  // Parity is counted from first, so first decides which code points are capitals: with 0x1CD they
  // are the odd ones, with 0x1DE the even ones.
  return cp >= first && cp <= last && ((cp - first) % 2 == 0);
}

uint32_t foldChar(uint32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  // Latin-1: À..Þ except ×.
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 32;
  if (cp == 0xB5) return 0x3BC;  // micro sign folds to mu
  // Latin Extended-A: pairs, with the odd run 0x139..0x148 and 0x179..0x17E.
  if (cp >= 0x100 && cp <= 0x17F) {
    if (cp == 0x130) return cp;  // İ has no simple fold
    if (cp == 0x131 || cp == 0x138 || cp == 0x149) return cp;
    // The small form of this letter lies in Latin-1; the pair rule below would give 0x179, another
    // capital.
    if (cp == 0x178) return 0xFF;
    if (cp == 0x17F) return 's';
    // In these two runs the capitals are odd, so 0x139 goes to 0x13A; in the rest of the block
    // they are even, so 0x100 goes to 0x101.
    if ((cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E)) return (cp % 2 == 1) ? cp + 1 : cp;
    return (cp % 2 == 0) ? cp + 1 : cp;
  }
  if (inAlternatingRange(cp, 0x1CD, 0x1DC) && cp % 2 == 1) return cp + 1;
  if (inAlternatingRange(cp, 0x1DE, 0x1EF) || inAlternatingRange(cp, 0x1F8, 0x21F) ||
      inAlternatingRange(cp, 0x222, 0x233) || inAlternatingRange(cp, 0x246, 0x24F))
    return cp + 1;
  // Greek.
  if (cp == 0x386) return 0x3AC;
  // Accented Greek capitals lie at uneven distances from their small forms: 0x388 + 37 = 0x3AD,
  // but 0x38E + 63 = 0x3CD.
  if (cp >= 0x388 && cp <= 0x38A) return cp + 37;
  if (cp == 0x38C) return 0x3CC;
  if (cp == 0x38E || cp == 0x38F) return cp + 63;
  // 0x3A2 is unassigned; adding 32 would turn it into the final sigma, 0x3C2.
  if (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) return cp + 32;
  if (cp == 0x3C2) return 0x3C3;  // final sigma
  if (inAlternatingRange(cp, 0x3D8, 0x3EF)) return cp + 1;
  // Cyrillic.
  if (cp >= 0x400 && cp <= 0x40F) return cp + 80;
  if (cp >= 0x410 && cp <= 0x42F) return cp + 32;
  if (inAlternatingRange(cp, 0x460, 0x481) || inAlternatingRange(cp, 0x48A, 0x4BF) ||
      inAlternatingRange(cp, 0x4D0, 0x52F))
    return cp + 1;
  // This letter's small form sits at the end of the run, which shifts the pairs after it to odd
  // capitals.
  if (cp == 0x4C0) return 0x4CF;
  if (cp >= 0x4C1 && cp <= 0x4CE && cp % 2 == 1) return cp + 1;
  // Armenian.
  if (cp >= 0x531 && cp <= 0x556) return cp + 48;
  // Georgian.
  if ((cp >= 0x10A0 && cp <= 0x10C5) || cp == 0x10C7 || cp == 0x10CD) return cp + 7264;
  // Latin Extended Additional, Greek Extended is left as it is.
  if (inAlternatingRange(cp, 0x1E00, 0x1E95) || inAlternatingRange(cp, 0x1EA0, 0x1EFF)) return cp + 1;
  // Gives the single letter ß rather than "ss", keeping to one code point out for one in.
  if (cp == 0x1E9E) return 0xDF;
  // Letterlike: Kelvin and Ångström signs.
  if (cp == 0x212A) return 'k';
  if (cp == 0x212B) return 0xE5;
  // Roman numerals, circled letters.
  if (cp >= 0x2160 && cp <= 0x216F) return cp + 16;
  if (cp >= 0x24B6 && cp <= 0x24CF) return cp + 26;
  // Full-width Latin.
  if (cp >= 0xFF21 && cp <= 0xFF3A) return cp + 32;
  // Deseret.
  if (cp >= 0x10400 && cp <= 0x10427) return cp + 40;
  return cp;
}

}  // namespace

// The result can differ from the input in byte length: the Kelvin sign's three bytes become the
// single byte 'k'.
std::string foldCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) appendUtf8(foldChar(decodeUtf8At(text, i)), out);
  return out;
}

bool equalsFolded(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size())
    if (foldChar(decodeUtf8At(a, i)) != foldChar(decodeUtf8At(b, j))) return false;
  // Both must be used up, or a prefix would count as equal. Byte sizes cannot be compared up
  // front, since equal folds may come from inputs of different sizes.
  return i == a.size() && j == b.size();
}

}  // namespace tw
