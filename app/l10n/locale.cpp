/*
 * Works out the user's preferred locales, best first, from the usual POSIX environment variables.
 * parsePosixLocale turns one name into language, script and country, or into nothing if it names
 * no language. preferredLocalesFromEnvironment decides which variables count and in what order,
 * and gets their values through a function passed in, so it does not depend on the real
 * environment. platformPreferredLocales supplies that function from the process environment.
 */
#include "app/l10n/locale.h"

#include <algorithm>
#include <cstdlib>

namespace tw::l10n {
namespace {

// Compares ranges instead of calling the C library's isalpha, whose answer depends on the current
// C locale; bytes of non-ASCII characters are never letters here.
bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The explicit test for empty is needed because all_of is true for an empty range.
bool allLetters(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), isAsciiLetter);
}

// Applies the function to a copy byte by byte, so the length stays the same.
std::string mapped(std::string_view s, char (*f)(char)) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), f);
  return out;
}

}  // namespace

// Adds a separator only for parts that exist: zh with Hant and TW gives "zh_Hant_TW", and without
// a script "zh_TW".
std::string Locale::toString() const {
  std::string out = languageCode;
  if (!scriptCode.empty()) out.append("_").append(scriptCode);
  if (!countryCode.empty()) out.append("_").append(countryCode);
  return out;
}

// Cuts the name at the first "." or "@", whichever comes earlier; with neither, both searches give
// npos and the whole name stays. "de_DE.UTF-8@euro" becomes de and DE, "zh-hant-tw" becomes zh,
// Hant and TW. Letter case is normalised, so different spellings give the same result.
std::optional<Locale> parsePosixLocale(std::string_view name) {
  // language[_territory][.codeset][@modifier]; BCP 47 style "-" is accepted too.
  name = name.substr(0, std::min(name.find('.'), name.find('@')));
  // Runs after the cut, so "C.UTF-8" also counts as naming no language.
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  std::vector<std::string_view> parts;
  // Splits at each separator and keeps empty pieces. There is always at least one piece, so
  // parts[0] below exists; for "_DE" it is empty and the name is rejected.
  for (std::size_t start = 0;;) {
    const std::size_t sep = name.find_first_of("_-", start);
    parts.push_back(name.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  // Language codes have two or three letters; anything else rejects the whole name, whereas odd
  // later parts are merely passed over.
  if (!allLetters(parts[0]) || parts[0].size() < 2 || parts[0].size() > 3) return std::nullopt;
  Locale locale{mapped(parts[0], lower)};
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    // A script is recognised by its four letters and only before the country. Otherwise the first
    // non-empty part becomes the country, digits included, as in "es_419". Further parts such as
    // the last one in "de_DE_1996" are ignored.
    if (part.size() == 4 && allLetters(part) && locale.scriptCode.empty() && locale.countryCode.empty()) {
      locale.scriptCode = mapped(part, lower);
      // The part was lowered as a whole, so raising the first letter gives the usual spelling:
      // "HANT" becomes "Hant". The length of four guarantees that index 0 exists.
      locale.scriptCode[0] = upper(locale.scriptCode[0]);
    } else if (locale.countryCode.empty() && !part.empty()) {
      locale.countryCode = mapped(part, upper);
    }
  }
  return locale;
}

// With LANG=de_DE.UTF-8, LANGUAGE=fr:en and the other variables unset, the result is fr, en,
// de_DE. It is empty when no usable language is set, so callers need a fallback of their own.
std::vector<Locale> preferredLocalesFromEnvironment(const EnvironmentReader& env) {
  // Treats an unset variable like an empty one, so both fall through to the next variable.
  auto read = [&](const char* variable) -> std::string {
    auto value = env(variable);
    return value ? *value : std::string();
  };
  // The first non-empty value wins, in the POSIX order of precedence: LC_ALL overrides
  // LC_MESSAGES, which overrides LANG.
  std::string messages = read("LC_ALL");
  if (messages.empty()) messages = read("LC_MESSAGES");
  if (messages.empty()) messages = read("LANG");

  std::vector<Locale> locales;
  // Drops names that do not parse and locales already in the list, so a repeated one keeps its
  // earlier, more preferred place.
  auto add = [&](std::string_view name) {
    auto locale = parsePosixLocale(name);
    if (locale && std::find(locales.begin(), locales.end(), *locale) == locales.end()) locales.push_back(*locale);
  };
  const auto messagesLocale = parsePosixLocale(messages);
  // LANGUAGE counts only if the message locale names a language. With LANG=C it is ignored, as
  // gettext does, and the list stays empty.
  if (messagesLocale) {
    const std::string list = read("LANGUAGE");
    // For "fr:en" the colon is found at 2 and then taken as the size 5; start goes 0, 3, 6 and the
    // loop ends. An empty list runs once with an empty name, which add drops.
    for (std::size_t start = 0; start <= list.size();) {
      const std::size_t colon = std::min(list.find(':', start), list.size());
      add(std::string_view(list).substr(start, colon - start));
      start = colon + 1;
    }
    // Comes last because the entries of LANGUAGE take precedence over it.
    add(messages);
  }
  return locales;
}

std::vector<Locale> platformPreferredLocales() {
  return preferredLocalesFromEnvironment([](const char* name) -> std::optional<std::string> {
    // Read once per call on the interface thread; nothing here sets variables.
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
    // Must come before the string is built, as constructing one from a null pointer is undefined.
    if (value == nullptr) return std::nullopt;
    // Copies the value, because the storage behind getenv belongs to the environment and can
    // change later.
    return std::string(value);
  });
}

}  // namespace tw::l10n
