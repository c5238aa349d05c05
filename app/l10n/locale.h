#pragma once
// Locales as the catalogues see them, and the platform's preferred ones.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::l10n {

// A language code with optional script and country ("pt", "zh_Hans_CN").
struct Locale {
  std::string languageCode;
  std::string scriptCode{};
  std::string countryCode{};

  // Language, then script and country when present, joined by "_".
  std::string toString() const;
  friend bool operator==(const Locale&, const Locale&) = default;
};

// The platform's preferred locales, most preferred first; may be empty.
// Injected wherever the platform is asked, so tests can supply their own.
using PreferredLocales = std::function<std::vector<Locale>()>;

// Reads an environment variable; none when unset.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;

// A POSIX locale name ("pt_BR.UTF-8", "sr_RS@latin", "de") as a Locale with
// a lower-case language and an upper-case country; none for "C", "POSIX", an
// empty text or a name without a language.
std::optional<Locale> parsePosixLocale(std::string_view name);

// The user's preferred locales as a POSIX desktop reports them: the entries
// of LANGUAGE (":"-separated), then the messages locale (LC_ALL, else
// LC_MESSAGES, else LANG). LANGUAGE counts only when the messages locale is
// set and not "C"/"POSIX", as gettext does. Repeats are dropped.
std::vector<Locale> preferredLocalesFromEnvironment(const EnvironmentReader& env);

// preferredLocalesFromEnvironment over the process environment.
std::vector<Locale> platformPreferredLocales();

}  // namespace tw::l10n
