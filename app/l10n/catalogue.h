#pragma once
// The data of one language's catalogue and the compile-time checks that every
// language table goes through.
//
// A language file (app_localizations_<code>.cpp) holds two tables keyed by
// name, in any order:
//
//   constexpr TextEntry kTexts[] = {{TextKey::cancelAction, "Cancel"}, ...};
//   constexpr MessageText kMessages[] = {
//       simple(MessageKey::inSyncCount, "{count} in sync"),
//       plural(MessageKey::pairingCount,
//              {.zero = "No pairings", .one = "1 pairing", .other = "{count} pairings"}),
//       ...};
//   TW_L10N_DEFINE_CATALOGUE(En, "en", kTexts, kMessages)
//
// The macro refuses to compile a table that lacks a key, names one twice,
// holds an empty text, gives a plural message as a simple one (or the other
// way round) or a plural message without its other form; the error names the
// key (for example "TextMissing<tw::l10n::TextKey::saveAction>"). Placeholders
// and the plural forms a language must carry are checked by
// checkCatalogue (consistency.h), which every language's test runs.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "app/l10n/keys.h"

namespace tw::l10n {

struct TextEntry {
  TextKey key;
  std::string_view text;
};

// The texts of a plural message. An absent form is a default (null) view;
// before and after are fixed text joined around the chosen form.
struct PluralForms {
  std::string_view before{};
  std::string_view zero{};
  std::string_view one{};
  std::string_view few{};
  std::string_view many{};
  std::string_view other{};
  std::string_view after{};
};

constexpr bool present(std::string_view form) {
  return form.data() != nullptr;
}

struct MessageText {
  MessageKey key = MessageKey::endOfKeys;
  MessageKind kind = MessageKind::simple;
  std::string_view text{};  // simple messages
  PluralForms forms{};      // plural messages
};

constexpr MessageText simple(MessageKey key, std::string_view text) {
  return MessageText{key, MessageKind::simple, text, {}};
}
constexpr MessageText plural(MessageKey key, PluralForms forms) {
  return MessageText{key, MessageKind::plural, {}, forms};
}

// One language's texts, indexed by key. Lives in static storage for the life
// of the process.
struct CatalogueData {
  std::string_view languageCode;
  std::array<std::string_view, kTextKeyCount> texts{};
  std::array<MessageText, kMessageKeyCount> messages{};

  constexpr std::string_view text(TextKey key) const { return texts[static_cast<std::size_t>(key)]; }
  constexpr const MessageText& message(MessageKey key) const { return messages[static_cast<std::size_t>(key)]; }
};

namespace detail {

constexpr std::size_t index(TextKey key) {
  return static_cast<std::size_t>(key);
}
constexpr std::size_t index(MessageKey key) {
  return static_cast<std::size_t>(key);
}

template <class Entry, class Key, std::size_t Count>
constexpr std::array<int, Count> occurrences(std::span<const Entry> entries) {
  std::array<int, Count> seen{};
  for (const auto& e : entries)
    if (index(e.key) < Count) ++seen[index(e.key)];
  return seen;
}

constexpr TextKey firstMissing(std::span<const TextEntry> entries) {
  auto seen = occurrences<TextEntry, TextKey, kTextKeyCount>(entries);
  for (std::size_t i = 0; i < kTextKeyCount; ++i)
    if (seen[i] == 0) return static_cast<TextKey>(i);
  return TextKey::endOfKeys;
}
constexpr TextKey firstRepeated(std::span<const TextEntry> entries) {
  auto seen = occurrences<TextEntry, TextKey, kTextKeyCount>(entries);
  for (std::size_t i = 0; i < kTextKeyCount; ++i)
    if (seen[i] > 1) return static_cast<TextKey>(i);
  return TextKey::endOfKeys;
}
constexpr TextKey firstEmpty(std::span<const TextEntry> entries) {
  for (const auto& e : entries)
    if (e.text.empty()) return e.key;
  return TextKey::endOfKeys;
}
constexpr MessageKey firstMissing(std::span<const MessageText> entries) {
  auto seen = occurrences<MessageText, MessageKey, kMessageKeyCount>(entries);
  for (std::size_t i = 0; i < kMessageKeyCount; ++i)
    if (seen[i] == 0) return static_cast<MessageKey>(i);
  return MessageKey::endOfKeys;
}
constexpr MessageKey firstRepeated(std::span<const MessageText> entries) {
  auto seen = occurrences<MessageText, MessageKey, kMessageKeyCount>(entries);
  for (std::size_t i = 0; i < kMessageKeyCount; ++i)
    if (seen[i] > 1) return static_cast<MessageKey>(i);
  return MessageKey::endOfKeys;
}
constexpr MessageKey firstWrongKind(std::span<const MessageText> entries) {
  for (const auto& e : entries)
    if (index(e.key) < kMessageKeyCount && e.kind != messageSpec(e.key).kind) return e.key;
  return MessageKey::endOfKeys;
}
constexpr bool emptyForm(std::string_view form) {
  return present(form) && form.empty();
}
constexpr MessageKey firstEmpty(std::span<const MessageText> entries) {
  for (const auto& e : entries) {
    if (e.kind == MessageKind::simple && e.text.empty()) return e.key;
    const auto& f = e.forms;
    if (e.kind == MessageKind::plural && (!present(f.other) || emptyForm(f.zero) || emptyForm(f.one) ||
                                          emptyForm(f.few) || emptyForm(f.many) || f.other.empty()))
      return e.key;
  }
  return MessageKey::endOfKeys;
}

// Each of these fails to instantiate for a real key, so the compiler's error
// names the offending key.
template <TextKey key>
struct TextMissing {
  static_assert(key == TextKey::endOfKeys, "the catalogue has no text for this key");
  static constexpr bool ok = true;
};
template <TextKey key>
struct TextRepeated {
  static_assert(key == TextKey::endOfKeys, "the catalogue gives this key more than one text");
  static constexpr bool ok = true;
};
template <TextKey key>
struct TextEmpty {
  static_assert(key == TextKey::endOfKeys, "the catalogue's text for this key is empty");
  static constexpr bool ok = true;
};
template <MessageKey key>
struct MessageMissing {
  static_assert(key == MessageKey::endOfKeys, "the catalogue has no text for this message");
  static constexpr bool ok = true;
};
template <MessageKey key>
struct MessageRepeated {
  static_assert(key == MessageKey::endOfKeys, "the catalogue gives this message more than one text");
  static constexpr bool ok = true;
};
template <MessageKey key>
struct MessageWrongKind {
  static_assert(key == MessageKey::endOfKeys,
                "this message is plural in catalogue_keys.h but simple here, or the other way round");
  static constexpr bool ok = true;
};
template <MessageKey key>
struct MessageEmpty {
  static_assert(key == MessageKey::endOfKeys,
                "this message has an empty text or form, or a plural message lacks its other form");
  static constexpr bool ok = true;
};

constexpr CatalogueData makeCatalogue(std::string_view code, std::span<const TextEntry> texts,
                                      std::span<const MessageText> messages) {
  CatalogueData data{code, {}, {}};
  for (const auto& e : texts) data.texts[index(e.key)] = e.text;
  for (const auto& m : messages) data.messages[index(m.key)] = m;
  return data;
}

}  // namespace detail

// Declared for every language; a language's file defines its function.
const CatalogueData& catalogueDe();
const CatalogueData& catalogueEn();
const CatalogueData& catalogueEs();
const CatalogueData& catalogueFr();
const CatalogueData& catalogueIt();
const CatalogueData& catalogueJa();
const CatalogueData& catalogueKo();
const CatalogueData& catalogueNl();
const CatalogueData& cataloguePl();
const CatalogueData& cataloguePt();
const CatalogueData& catalogueRu();
const CatalogueData& catalogueZh();

}  // namespace tw::l10n

// Checks a language's two tables and defines catalogue<Suffix>() over them.
// Use at namespace tw::l10n scope, after the tables.
#define TW_L10N_DEFINE_CATALOGUE(Suffix, code, texts, messages)                                                  \
  static_assert(::tw::l10n::detail::TextMissing<::tw::l10n::detail::firstMissing(texts)>::ok);                   \
  static_assert(::tw::l10n::detail::TextRepeated<::tw::l10n::detail::firstRepeated(texts)>::ok);                 \
  static_assert(::tw::l10n::detail::TextEmpty<::tw::l10n::detail::firstEmpty(texts)>::ok);                       \
  static_assert(::tw::l10n::detail::MessageMissing<::tw::l10n::detail::firstMissing(messages)>::ok);             \
  static_assert(::tw::l10n::detail::MessageRepeated<::tw::l10n::detail::firstRepeated(messages)>::ok);           \
  static_assert(::tw::l10n::detail::MessageWrongKind<::tw::l10n::detail::firstWrongKind(messages)>::ok);         \
  static_assert(::tw::l10n::detail::MessageEmpty<::tw::l10n::detail::firstEmpty(messages)>::ok);                 \
  const ::tw::l10n::CatalogueData& catalogue##Suffix() {                                                         \
    static constexpr ::tw::l10n::CatalogueData kData = ::tw::l10n::detail::makeCatalogue(code, texts, messages); \
    return kData;                                                                                                \
  }
