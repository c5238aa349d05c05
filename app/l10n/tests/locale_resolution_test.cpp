// Which catalogue the screens and the tray get, and how the platform's
// preferred locales are read.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"

namespace tw::l10n {
namespace {

using data::AppLocale;

// The callable keeps its own copy of the list, so it gives the same answer at each call and does
// not depend on the caller's vector.
PreferredLocales platform(std::vector<Locale> locales) {
  return [locales] { return locales; };
}

// The two expected codes part ways under the system setting when the first preferred locale is
// missing or unsupported: the screens go on down the list and end at de, while the tray looks no
// further than the first entry and takes en.
struct ResolutionCase {
  std::string_view name;
  AppLocale setting;
  std::vector<Locale> preferred;
  std::string_view screens;
  std::string_view tray;
};

// For sv then fr_FR the screens skip sv and take fr, but the tray gives en because sv stands
// first. Script and country play no part in the result, so pt_BR gives pt and zh_Hant_TW gives zh.
// Language codes are compared with their case, which is why FR counts as unsupported and ends in
// the two fallbacks.
const ResolutionCase kResolutionCases[] = {
    {"swedish then finnish", AppLocale::system, {{"sv"}, {"fi"}}, "de", "en"},
    {"swedish then french", AppLocale::system, {{"sv"}, {"fr", "", "FR"}}, "fr", "en"},
    {"brazilian portuguese", AppLocale::system, {{"pt", "", "BR"}}, "pt", "pt"},
    {"english on a german platform", AppLocale::en, {{"de", "", "DE"}}, "en", "en"},
    {"no preferred locale", AppLocale::system, {}, "de", "en"},
    {"traditional chinese", AppLocale::system, {{"zh", "Hant", "TW"}}, "zh", "zh"},
    {"primary supported, second not", AppLocale::system, {{"ja"}, {"sv"}}, "ja", "ja"},
    {"an upper-case code is not matched", AppLocale::system, {{"FR"}}, "de", "en"},
    {"explicit russian ignores the platform", AppLocale::ru, {{"sv"}}, "ru", "ru"},
};

TEST(LocaleResolution, ScreensAndTray) {
  for (const auto& c : kResolutionCases) {
    EXPECT_EQ(screenLocalizations(c.setting, platform(c.preferred)).localeCode(), c.screens) << c.name;
    EXPECT_EQ(appLocalizationsFor(c.setting, platform(c.preferred)).localeCode(), c.tray) << c.name;
  }
}

// Swedish has no catalogue, so a setting that was ignored would end in a fallback: en for the
// tray, de for the screens. Both functions are checked because for en the tray's fallback would
// hide such a mistake, and for de the screens' would.
TEST(LocaleResolution, EverySettingGivesItsLanguage) {
  const auto swedish = platform({{"sv"}});
  for (auto setting : {AppLocale::en, AppLocale::de, AppLocale::es, AppLocale::fr, AppLocale::pt, AppLocale::ja,
                       AppLocale::zh, AppLocale::ko, AppLocale::it, AppLocale::ru, AppLocale::nl, AppLocale::pl}) {
    const std::string code(data::languageCode(setting));
    EXPECT_EQ(appLocalizationsFor(setting, swedish).localeCode(), code);
    EXPECT_EQ(screenLocalizations(setting, swedish).localeCode(), code);
    // The optional must hold a value before the next line dereferences it, so a missing one ends
    // the test here.
    ASSERT_TRUE(appLocale(setting).has_value());
    EXPECT_EQ(*appLocale(setting), Locale{code});
  }
  // The system setting has no locale of its own, and the empty optional tells it apart from an
  // explicit choice.
  EXPECT_FALSE(appLocale(AppLocale::system).has_value());
}

TEST(LocaleResolution, PlatformAskedAtEachCall) {
  int calls = 0;
  std::vector<Locale> current{{"fr"}};
  // Capturing by reference lets the test change the list between two lookups, and a copy of the
  // callable still adds to the same counter. A list remembered from the first lookup would give fr
  // again instead of ko.
  const PreferredLocales preferred = [&] {
    ++calls;
    return current;
  };
  EXPECT_EQ(appLocalizationsFor(AppLocale::system, preferred).localeCode(), "fr");
  current = {{"ko", "", "KR"}};
  EXPECT_EQ(appLocalizationsFor(AppLocale::system, preferred).localeCode(), "ko");
  // Two lookups and two calls: each lookup asked exactly once.
  EXPECT_EQ(calls, 2);
  // An explicit setting never asks the platform.
  EXPECT_EQ(appLocalizationsFor(AppLocale::nl, preferred).localeCode(), "nl");
  EXPECT_EQ(calls, 2);
}

TEST(LocaleResolution, ResolveScreenLocale) {
  // The first entry is unsupported and the second carries a country, so the expected de shows both
  // that the search goes on and that the bare supported locale is returned, not de_AT.
  const std::vector<Locale> swedishGerman{{"sv"}, {"de", "", "AT"}};
  EXPECT_EQ(resolveScreenLocale(std::nullopt, swedishGerman), Locale{"de"});
  EXPECT_EQ(resolveScreenLocale(Locale{"it"}, swedishGerman), Locale{"it"});
  // An explicit locale stands for the whole list: unsupported, it gives the first entry.
  EXPECT_EQ(resolveScreenLocale(Locale{"sv"}, {{{"fr"}}}), Locale{"de"});
  EXPECT_EQ(resolveScreenLocale(std::nullopt, {}), Locale{"de"});
}

// The order counts, not just the set: de stands first, and it is the language the screens fall
// back to.
TEST(SupportedLocales, TwelveInOrder) {
  std::vector<std::string> codes;
  for (const auto& l : AppLocalizations::supportedLocales()) {
    EXPECT_TRUE(l.scriptCode.empty() && l.countryCode.empty()) << l.toString();
    codes.push_back(l.languageCode);
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"de", "en", "es", "fr", "it", "ja", "ko", "nl", "pl", "pt", "ru", "zh"}));
}

TEST(Lookup, EverySupportedCodeKeepsItsCode) {
  for (const auto& l : AppLocalizations::supportedLocales()) {
    EXPECT_TRUE(isSupportedLocale(l));
    EXPECT_EQ(lookupAppLocalizations(l).localeCode(), l.languageCode);
    // A script and country that fit none of the languages must not disturb the lookup, since it
    // goes by the language code alone.
    EXPECT_EQ(lookupAppLocalizations(Locale{l.languageCode, "Latn", "XX"}).localeCode(), l.languageCode);
  }
  EXPECT_TRUE(isSupportedLocale(Locale{"zh", "Hant", "HK"}));
  EXPECT_FALSE(isSupportedLocale(Locale{"sv", "", "SE"}));
  EXPECT_FALSE(isSupportedLocale(Locale{"und"}));
}

// The error is caught by hand because its text is examined too. Unlike the resolving functions,
// the lookup has no fallback, so a caller must pass a supported code or handle the exception.
TEST(Lookup, UnsupportedCodeFails) {
  try {
    lookupAppLocalizations(Locale{"sv", "Latn", "SE"});
    // Without this line a lookup that returned normally would let the test pass with nothing
    // checked.
    FAIL() << "no error";
  } catch (const UnsupportedLocaleError& e) {
    const std::string text = e.what();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test, and the rest of the text stays free to change. The parts of the locale are joined by
    // underscores.
    EXPECT_EQ(text.rfind("AppLocalizations.delegate failed to load unsupported locale \"sv_Latn_SE\". ", 0), 0u)
        << text;
    EXPECT_EQ(e.message(), text);
  }
  EXPECT_THROW(lookupAppLocalizations(Locale{"DE"}), UnsupportedLocaleError);
  EXPECT_THROW(lookupAppLocalizations(Locale{""}), UnsupportedLocaleError);
}

// Languages whose table file is not built yet show the English texts under
// their own code, so the plural rules are already theirs.
TEST(Lookup, LanguagesWithoutTablesShowEnglish) {
  ASSERT_NE(ownCatalogue("en"), nullptr);
  EXPECT_EQ(ownCatalogue("sv"), nullptr);
  for (const auto& l : AppLocalizations::supportedLocales()) {
    const auto catalogue = lookupAppLocalizations(l);
    const CatalogueData* own = ownCatalogue(l.languageCode);
    // Addresses are compared, not texts: the catalogue must refer to the very table that
    // ownCatalogue returns, or to the shared English one, and not to a copy.
    EXPECT_EQ(&catalogue.data(), own != nullptr ? own : &catalogueEn()) << l.languageCode;
    if (own != nullptr) {
      // Catches a table that is registered under another language's code.
      EXPECT_EQ(own->languageCode, l.languageCode);
    }
  }
}

// Assigning a new catalogue to one variable must leave earlier copies alone. Both the code and a
// text are read from the copy, so a half-replaced catalogue would show.
TEST(Lookup, CatalogueIsAValue) {
  AppLocalizations held = AppLocalizationsEn();
  const AppLocalizations copy = held;
  held = lookupAppLocalizations(Locale{"ru"});
  EXPECT_EQ(copy.localeCode(), "en");
  EXPECT_EQ(held.localeCode(), "ru");
  EXPECT_EQ(copy.cancelAction(), "Cancel");
}

struct PosixCase {
  std::string_view name;
  std::optional<Locale> expected;
};

// The encoding after the dot and the modifier after @ are dropped, so sr_RS.UTF-8@latin yields no
// script. Hyphens separate as well as underscores, and case is normalised: EN_us becomes en with
// country US. C, POSIX and names that do not begin with a language give no locale at all.
const PosixCase kPosixCases[] = {
    {"pt_BR.UTF-8", Locale{"pt", "", "BR"}},
    {"de", Locale{"de"}},
    {"fr_FR@euro", Locale{"fr", "", "FR"}},
    {"sr_RS.UTF-8@latin", Locale{"sr", "", "RS"}},
    {"zh-Hant-TW", Locale{"zh", "Hant", "TW"}},
    {"EN_us", Locale{"en", "", "US"}},
    {"ast_ES", Locale{"ast", "", "ES"}},
    {"C", std::nullopt},
    {"C.UTF-8", std::nullopt},
    {"POSIX", std::nullopt},
    {"", std::nullopt},
    {"_US", std::nullopt},
    {"1234", std::nullopt},
};

TEST(PlatformLocales, PosixNames) {
  for (const auto& c : kPosixCases) EXPECT_EQ(parsePosixLocale(c.name), c.expected) << c.name;
}

struct EnvironmentCase {
  std::string_view name;
  std::map<std::string, std::string> env;
  std::vector<Locale> expected;
};

// LC_ALL, LC_MESSAGES and LANG are tried in that order and the first one set gives the locale.
// LANGUAGE is put in front of it, split at colons, but counts only when that locale names a
// language. So sv:fi_FI with LANG de_DE gives sv, fi_FI, de_DE, while LANGUAGE fr with LANG
// C.UTF-8 gives an empty list.
const EnvironmentCase kEnvironmentCases[] = {
    {"lang only", {{"LANG", "fr_FR.UTF-8"}}, {{"fr", "", "FR"}}},
    {"language list first",
     {{"LANGUAGE", "sv:fi_FI"}, {"LANG", "de_DE.UTF-8"}},
     {{"sv"}, {"fi", "", "FI"}, {"de", "", "DE"}}},
    {"lc_all over lc_messages over lang",
     {{"LC_ALL", "ja_JP.UTF-8"}, {"LC_MESSAGES", "ko_KR.UTF-8"}, {"LANG", "de_DE.UTF-8"}},
     {{"ja", "", "JP"}}},
    {"lc_messages over lang", {{"LC_MESSAGES", "ko_KR.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, {{"ko", "", "KR"}}},
    {"language ignored under the C locale", {{"LANGUAGE", "fr"}, {"LANG", "C.UTF-8"}}, {}},
    {"language ignored without a locale", {{"LANGUAGE", "fr"}}, {}},
    {"repeats and empty entries dropped", {{"LANGUAGE", "de::de"}, {"LANG", "de"}}, {{"de"}}},
    {"nothing set", {}, {}},
};

TEST(PlatformLocales, Environment) {
  for (const auto& c : kEnvironmentCases) {
    // Reads from the row's map instead of the process environment, so the result does not depend
    // on the machine. An unset variable is nullopt, which keeps it distinct from one set to an
    // empty text.
    const auto env = [&](const char* variable) -> std::optional<std::string> {
      auto it = c.env.find(variable);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(preferredLocalesFromEnvironment(env), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tw::l10n
