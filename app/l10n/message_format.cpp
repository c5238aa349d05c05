/*
 * Fills message patterns with argument values and lists the placeholders a text holds. Both entry
 * points stop at each "{" and ask the same helper whether an identifier and a closing brace
 * follow, so they agree on what a placeholder is. Substitution then also requires the name to be
 * in the message's spec.
 */
#include "app/l10n/message_format.h"

namespace tw::l10n {
namespace {

constexpr bool isIdentifierStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
constexpr bool isIdentifierChar(char c) {
  return isIdentifierStart(c) || (c >= '0' && c <= '9');
}

// The identifier of a placeholder that opens at `open` ('{'), or an empty
// view when none does.
std::string_view placeholderAt(std::string_view text, std::size_t open) {
  std::size_t i = open + 1;
  if (i >= text.size() || !isIdentifierStart(text[i])) return {};
  while (i < text.size() && isIdentifierChar(text[i])) ++i;
  if (i >= text.size() || text[i] != '}') return {};
  return text.substr(open + 1, i - open - 1);
}

void append(std::string& out, const MessageArg& arg) {
  if (const auto* number = std::get_if<std::int64_t>(&arg))
    out += std::to_string(*number);
  else
    out += std::get<std::string_view>(arg);
}

}  // namespace

std::string substitute(std::string_view pattern, const MessageSpec& spec, std::span<const MessageArg> args) {
  std::string out;
  out.reserve(pattern.size() + 16);
  std::size_t pos = 0;
  while (pos < pattern.size()) {
    const std::size_t open = pattern.find('{', pos);
    if (open == std::string_view::npos) {
      out += pattern.substr(pos);
      break;
    }
    out += pattern.substr(pos, open - pos);
    const std::string_view name = placeholderAt(pattern, open);
    // paramCount serves as the "not found" value, since valid positions are below it.
    std::size_t param = spec.paramCount;
    if (!name.empty())
      for (std::size_t i = 0; i < spec.paramCount; ++i)
        if (spec.params[i].name == name) param = i;
    if (param < spec.paramCount && param < args.size()) {
      append(out, args[param]);
      pos = open + name.size() + 2;
    } else {
      // Only the brace is copied and the scan resumes right behind it, so a placeholder after a
      // stray brace is still found: with n set to 5, "{{n}" gives "{5".
      out += '{';
      pos = open + 1;
    }
  }
  return out;
}

// Repeated names are kept. The views point into `text`, which must outlive them.
std::vector<std::string_view> placeholdersOf(std::string_view text) {
  std::vector<std::string_view> names;
  for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
    const std::string_view name = placeholderAt(text, open);
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

}  // namespace tw::l10n
