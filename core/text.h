#pragma once
// UTF-8 text helpers shared by every layer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include <string_view>

namespace tw {

// A byte that does not start a valid UTF-8 sequence (also an overlong form, a
// surrogate or a value above U+10FFFF) decodes as kInvalidUtf8Base + the byte,
// so it equals only the same byte, never a character, and writes back as is.
inline constexpr uint32_t kInvalidUtf8Base = 0x110000;

// Decodes the character starting at byte i and moves i past it.
uint32_t decodeUtf8At(std::string_view text, std::size_t& i) noexcept;
std::vector<uint32_t> decodeUtf8(std::string_view text);
// Appends the UTF-8 form of a code point (or the raw byte of an invalid one).
void appendUtf8(uint32_t cp, std::string& out);

// Orders UTF-8 strings as their UTF-16 forms would order by code unit. This
// differs from byte order only where a character above U+FFFF (a surrogate
// pair, 0xD800..) meets one in U+E000..U+FFFF. Invalid sequences compare by
// their bytes.
int compareUtf16(std::string_view a, std::string_view b) noexcept;
inline bool utf16Less(std::string_view a, std::string_view b) noexcept { return compareUtf16(a, b) < 0; }

struct Utf16Less {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return utf16Less(a, b); }
};

// The first `maxChars` characters (code points) of `text`, never splitting a
// UTF-8 sequence. Text that is not valid UTF-8 is cut at the same count of
// lead bytes.
std::string cutChars(std::string_view text, std::size_t maxChars);

// The text up to its first line break ("\n" or "\r").
std::string firstLine(std::string_view text);

// Number of code points; invalid bytes count one each.
std::size_t charCount(std::string_view text) noexcept;

bool isValidUtf8(std::string_view text) noexcept;

// The simple case fold of each character, as file systems that fold case
// compare names: ASCII, Latin-1, Latin Extended-A and -B pairs, Greek,
// Cyrillic, Armenian, Georgian, Latin Extended Additional and the
// full-width Latin letters. Characters outside those ranges, and invalid
// bytes, stay as they are. Two names that fold to the same text may be one
// file on such a file system.
std::string foldCase(std::string_view text);
// foldCase(a) == foldCase(b) without building either.
bool equalsFolded(std::string_view a, std::string_view b);

// Removes white space (Unicode White_Space in the ASCII and Latin-1 range, and
// the common Unicode spaces) at both ends.
std::string trim(std::string_view text);

}  // namespace tw
