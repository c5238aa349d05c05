/*
 * Turns the two key lists into enumerations, a table of text names and a table of message
 * signatures, all at compile time. Each table is built from the same list as its enumeration, so
 * an enumerator's value is its index, and keyName and messageSpec are plain array lookups. The
 * assertions at the end stop the build when the number of keys changes unnoticed or a plural
 * message has no integer count. Helper macros that build the entries are defined just before the
 * expansion that uses them.
 */
#pragma once
// Key enumerations and message signatures generated from catalogue_keys.h.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/l10n/catalogue_keys.h"

namespace tw::l10n {

// The values run from 0 in list order. endOfKeys is no key: it follows the last one and so equals
// their number.
enum class TextKey : std::uint16_t {
#define TW_L10N_ENUM_TEXT(key) key,
  TW_L10N_TEXT_KEYS(TW_L10N_ENUM_TEXT)
#undef TW_L10N_ENUM_TEXT
      endOfKeys
};

// Only the key matters for the enumeration, so the variadic tail drops the parameters and one
// macro can serve all four message sizes.
#define TW_L10N_ENUM_M1(kind, key, ...) key,
enum class MessageKey : std::uint16_t {
  TW_L10N_MESSAGE_KEYS(TW_L10N_ENUM_M1, TW_L10N_ENUM_M1, TW_L10N_ENUM_M1, TW_L10N_ENUM_M1) endOfKeys
};
#undef TW_L10N_ENUM_M1

// Sizes the name table and bounds loops over all keys; it follows the list by itself.
inline constexpr std::size_t kTextKeyCount = static_cast<std::size_t>(TextKey::endOfKeys);
inline constexpr std::size_t kMessageKeyCount = static_cast<std::size_t>(MessageKey::endOfKeys);

enum class MessageKind : std::uint8_t { simple, plural };
enum class ParamType : std::uint8_t { integer, text };

// One parameter of a message. The defaults fill the unused slots of a signature with an empty
// name.
struct ParamSpec {
  std::string_view name;
  ParamType type = ParamType::integer;
};

// A message's signature: its parameters in call order. A plural message
// chooses its form by the integer parameter named "count".
struct MessageSpec {
  // The key's spelling as in the list, used to name the message in reports.
  std::string_view key;
  MessageKind kind = MessageKind::simple;
  // Four slots because the largest entry macro, M4, has four parameters. A longer message needs a
  // larger array and a further macro.
  std::array<ParamSpec, 4> params{};
  // How many slots are in use; the slots from this index on hold defaults and mean nothing.
  std::size_t paramCount = 0;

  // begin and end make a signature usable in a range-based for loop that stops after the used
  // slots. The pointers refer into this object and are valid only as long as it lives.
  constexpr const ParamSpec* begin() const { return params.data(); }
  constexpr const ParamSpec* end() const { return params.data() + paramCount; }
};

// The name that marks the number a plural message depends on; the assertion below and the
// consistency check both compare with it.
inline constexpr std::string_view kPluralCountParam = "count";

namespace detail {

// Turns the key into its own spelling, so backAction yields "backAction".
#define TW_L10N_NAME_TEXT(key) #key,
inline constexpr std::array<std::string_view, kTextKeyCount> kTextKeyNames{TW_L10N_TEXT_KEYS(TW_L10N_NAME_TEXT)};
#undef TW_L10N_NAME_TEXT

// Targets for token pasting: the word Simple in the list becomes TW_L10N_KIND_Simple, which
// expands to the enumerator. An unknown word yields an undefined name and stops the build.
#define TW_L10N_KIND_Simple MessageKind::simple
#define TW_L10N_KIND_Plural MessageKind::plural
#define TW_L10N_TYPE_Int ParamType::integer
#define TW_L10N_TYPE_Text ParamType::text
// Builds one parameter: Int, count becomes ParamSpec{"count", ParamType::integer}.
#define TW_L10N_P(type, name)  \
  ParamSpec {                  \
#name, TW_L10N_TYPE_##type \
  }
// The closing number is the parameter count and must match the pairs in the braces. M1(Plural,
// pairingCount, Int, count) gives the key "pairingCount", kind plural, one integer parameter and
// the count 1. The trailing comma separates the array's entries, as the list itself has no
// separators.
#define TW_L10N_SPEC_M1(kind, key, t1, p1) MessageSpec{#key, TW_L10N_KIND_##kind, {TW_L10N_P(t1, p1)}, 1},
#define TW_L10N_SPEC_M2(kind, key, t1, p1, t2, p2) \
  MessageSpec{#key, TW_L10N_KIND_##kind, {TW_L10N_P(t1, p1), TW_L10N_P(t2, p2)}, 2},
#define TW_L10N_SPEC_M3(kind, key, t1, p1, t2, p2, t3, p3) \
  MessageSpec{#key, TW_L10N_KIND_##kind, {TW_L10N_P(t1, p1), TW_L10N_P(t2, p2), TW_L10N_P(t3, p3)}, 3},
#define TW_L10N_SPEC_M4(kind, key, t1, p1, t2, p2, t3, p3, t4, p4) \
  MessageSpec{                                                     \
      #key, TW_L10N_KIND_##kind, {TW_L10N_P(t1, p1), TW_L10N_P(t2, p2), TW_L10N_P(t3, p3), TW_L10N_P(t4, p4)}, 4},
// Signatures in the order of MessageKey, which messageSpec relies on.
inline constexpr std::array<MessageSpec, kMessageKeyCount> kMessageSpecs{
    TW_L10N_MESSAGE_KEYS(TW_L10N_SPEC_M1, TW_L10N_SPEC_M2, TW_L10N_SPEC_M3, TW_L10N_SPEC_M4)};
#undef TW_L10N_SPEC_M1
#undef TW_L10N_SPEC_M2
#undef TW_L10N_SPEC_M3
#undef TW_L10N_SPEC_M4
#undef TW_L10N_P

}  // namespace detail

// The key must be a real one: endOfKeys would index one past the end of the table.
constexpr std::string_view keyName(TextKey key) {
  return detail::kTextKeyNames[static_cast<std::size_t>(key)];
}
// Returns a reference into the constant table, so it stays valid for the whole program. The same
// limit on the key applies as for keyName.
constexpr const MessageSpec& messageSpec(MessageKey key) {
  return detail::kMessageSpecs[static_cast<std::size_t>(key)];
}
constexpr std::string_view keyName(MessageKey key) {
  return messageSpec(key).key;
}

// A plural message takes its count as an integer parameter named "count".
constexpr bool hasPluralCount(const MessageSpec& spec) {
  // Name and type must both match; a text parameter called count does not qualify, since the form
  // is chosen by a number.
  for (const auto& p : spec)
    if (p.name == kPluralCountParam && p.type == ParamType::integer) return true;
  return false;
}

// The totals are written out so that a key lost or added by accident stops the build. Change them
// together with the lists.
static_assert(kTextKeyCount == 341, "the catalogue has 341 plain texts");
static_assert(kMessageKeyCount == 81, "the catalogue has 81 messages");
// The lambda is called on the spot during compilation and looks at all signatures. Simple messages
// pass whatever their parameters are.
static_assert(
    [] {
      for (const auto& spec : detail::kMessageSpecs)
        if (spec.kind == MessageKind::plural && !hasPluralCount(spec)) return false;
      return true;
    }(),
    "every plural message has an integer parameter named count");

}  // namespace tw::l10n
