#pragma once
// Writing values into message texts.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/l10n/keys.h"

namespace tw::l10n {

// One argument of a message: an integer or a text.
using MessageArg = std::variant<std::int64_t, std::string_view>;

// Replaces each placeholder "{name}" of `pattern` whose name is a parameter
// of `signature` by the argument at that parameter's position, in one pass over
// the pattern: argument text is copied as given and never read for
// placeholders. Integers are written as plain decimal digits, with a leading
// "-" when negative and no grouping. A brace that does not open a parameter's
// placeholder is copied as it stands. Precondition: args match the signature in count
// and type (AppLocalizations::message checks this).
std::string substitute(std::string_view pattern, const MessageSpec& signature, std::span<const MessageArg> args);

// The placeholder names of a text in order of appearance: every "{name}" whose
// name is an identifier (a letter or "_", then letters, digits or "_").
std::vector<std::string_view> placeholdersOf(std::string_view text);

}  // namespace tw::l10n
