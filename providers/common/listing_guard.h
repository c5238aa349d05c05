#pragma once
// Checks every provider applies to what a server lists: names no relative
// path can carry, and XML answers read before and around the XML reader, so
// that a hostile answer fails as a listing failure instead of taking the
// process down or renaming a file.

#include <cstddef>
#include <string>
#include <string_view>

namespace tw::providers {

// Throws StateError with the engine's refusal of an unsafe listing,
// "Remote listing contains unsafe paths, refusing to sync: <name>", the name
// shown by shownName.
[[noreturn]] void refuseUnsafeName(std::string_view name);

// The name as an error text can show it: a NUL written as "\0".
std::string shownName(std::string_view name);

// The deepest element nesting an XML answer of a storage server may have;
// multistatus and listing documents need fewer than ten levels.
inline constexpr std::size_t kMaxXmlDepth = 256;

// The element nesting of raw XML text, counted without building a tree (no
// recursion, no allocation); stops counting once `limit` is passed and then
// answers a value above it. Comments, CDATA sections, processing
// instructions, declarations and quoted attribute values are passed over.
// Not a validator: the XML reader still judges well-formedness.
std::size_t xmlNestingDepth(std::string_view xml, std::size_t limit = kMaxXmlDepth);

// Raw NUL bytes written as the reference "&#0;": the XML reader would end a
// text at them, so they are kept for decodeXmlEscapes to bring back.
std::string nulAsReference(std::string_view xml);

// Text content read with the XML reader's own escape handling off, decoded:
// the five predefined entities and decimal or hexadecimal character
// references (a reference to NUL included, as a NUL byte, which the reader
// would have cut the text at). A reference that is unknown, malformed or
// outside Unicode stays as written.
std::string decodeXmlEscapes(std::string_view text);

}  // namespace tw::providers
