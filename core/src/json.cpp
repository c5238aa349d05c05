#include "core/json.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>
#include <vector>

#include "core/errors.h"

namespace tw::json {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// End of the JSON number token that starts at `i`, read as the JSON reader
// reads it; none when the token is malformed there (the reader refuses it).
std::optional<size_t> numberEnd(std::string_view t, size_t i) {
  if (i < t.size() && t[i] == '-') ++i;
  if (i >= t.size() || !isDigit(t[i])) return std::nullopt;
  if (t[i] == '0') {
    ++i;
  } else {
    while (i < t.size() && isDigit(t[i])) ++i;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (i >= t.size() || !isDigit(t[i])) return std::nullopt;
    while (i < t.size() && isDigit(t[i])) ++i;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (i >= t.size() || !isDigit(t[i])) return std::nullopt;
    while (i < t.size() && isDigit(t[i])) ++i;
  }
  return i;
}

// True when a well-formed number token rounds to an infinity as a double.
bool beyondDouble(std::string_view token) {
  double value = 0;
  auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec != std::errc::result_out_of_range) return false;
  // Out of range is also reported for values too close to zero; tell the two
  // apart by the decimal exponent of the first significant digit.
  size_t i = token.front() == '-' ? 1 : 0;
  int64_t exponent = 0;
  bool significant = false;
  int64_t intDigits = 0, leadingFractionZeros = 0;
  for (; i < token.size() && isDigit(token[i]); ++i) {
    if (token[i] != '0') significant = true;
    if (significant) ++intDigits;
  }
  if (i < token.size() && token[i] == '.') {
    for (++i; i < token.size() && isDigit(token[i]); ++i) {
      if (token[i] != '0') significant = true;
      if (!significant) ++leadingFractionZeros;
    }
  }
  if (i < token.size()) {  // exponent
    ++i;
    bool negative = token[i] == '-';
    if (token[i] == '+' || token[i] == '-') ++i;
    for (; i < token.size(); ++i) exponent = std::min<int64_t>(exponent * 10 + (token[i] - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  int64_t magnitude = (intDigits > 0 ? intDigits : -leadingFractionZeros) + exponent;
  return magnitude > 0;
}

constexpr std::string_view kLargestDouble = "1.7976931348623157e308";

}  // namespace

std::string dump(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string dumpPretty(const ordered_json& value) {
  return value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::string quote(std::string_view text) { return dump(ordered_json(std::string(text))); }

std::optional<ordered_json> tryParse(std::string_view text) {
  auto parsed = ordered_json::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

ordered_json parseBounded(std::string_view text, size_t maxDepth, const std::string& tooDeepMessage) {
  // One pass with a depth counter outside strings; it also notes the number
  // tokens that the JSON library would refuse with its own range error.
  std::vector<std::pair<size_t, size_t>> huge;
  size_t depth = 0;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      ++i;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) throw FormatError(tooDeepMessage);
      ++i;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
      ++i;
    } else if (c == '-' || isDigit(c)) {
      auto end = numberEnd(text, i);
      if (!end) {
        ++i;
        continue;
      }
      if (beyondDouble(text.substr(i, *end - i))) huge.emplace_back(i, *end - i);
      i = *end;
    } else {
      ++i;
    }
  }
  std::string replaced;
  if (!huge.empty()) {
    size_t from = 0;
    for (const auto& [at, length] : huge) {
      replaced.append(text.substr(from, at - from));
      if (text[at] == '-') replaced += '-';
      replaced += kLargestDouble;
      from = at + length;
    }
    replaced.append(text.substr(from));
    text = replaced;
  }
  try {
    return ordered_json::parse(text.begin(), text.end());
  } catch (const ordered_json::exception& e) {
    throw FormatError(e.what());
  }
}

std::optional<int64_t> asInt64(const ordered_json& value) {
  if (value.is_number_unsigned()) {
    auto u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

std::optional<std::string> asString(const ordered_json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<bool> asBool(const ordered_json& value) {
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}

const ordered_json* member(const ordered_json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace tw::json
