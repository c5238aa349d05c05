#pragma once
// JSON helpers. Always ordered_json: key order is kept both ways and integers
// stay apart from real numbers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tw {

using ordered_json = nlohmann::ordered_json;

namespace json {

// Compact text; invalid UTF-8 in strings is replaced by U+FFFD, never thrown.
std::string dump(const ordered_json& value);
// Two-space indentation, no final newline; the same UTF-8 handling.
std::string dumpPretty(const ordered_json& value);
// A string as a JSON string literal.
std::string quote(std::string_view text);

// Parses a whole document; std::nullopt when the text is not JSON.
std::optional<ordered_json> tryParse(std::string_view text);

// Reads a whole document of outside input without trusting its shape. The
// bytes are scanned first, before any value is built: nesting of arrays and
// objects deeper than `maxDepth` (the outermost value is level 1) fails with
// FormatError(tooDeepMessage). A number too large for a double reads as the
// largest finite double of its sign, so it is refused or ignored wherever any
// other real number would be. Text that is not JSON fails with FormatError
// carrying the JSON library's own message.
ordered_json parseBounded(std::string_view text, size_t maxDepth, const std::string& tooDeepMessage);

// Strict readers: a value of exactly the kind asked for, or none.
// An integer is a JSON number written without fraction or exponent that fits
// in int64; 2.0, 1e3, "2" and values above INT64_MAX are refused.
std::optional<int64_t> asInt64(const ordered_json& value);
std::optional<std::string> asString(const ordered_json& value);
std::optional<bool> asBool(const ordered_json& value);

// The member `key` of an object, or nullptr when absent (or when `object` is
// not an object).
const ordered_json* member(const ordered_json& object, std::string_view key);

}  // namespace json
}  // namespace tw
