/*
 * Turns a locale or language setting into a catalogue object, and a key plus arguments into
 * finished text. The static locale list decides what counts as supported, while the registration
 * table decides which languages have their own texts. A catalogue holds a language code and a
 * pointer to static tables, and its getters and message methods read through that pointer. Screens
 * and texts outside the screens resolve their locale separately, with different fallbacks, and
 * both end in lookupAppLocalizations or the English catalogue.
 */
#include "app/l10n/app_localizations.h"

#include <array>

#include "app/l10n/plural.h"

namespace tw::l10n {
namespace {

// The order matters to resolveScreenLocale, which returns the first entry when nothing matches.
// Each code here also needs a branch in lookupAppLocalizations, or resolving to it would throw.
const std::array<Locale, 12> kSupportedLocales{Locale{"de"}, Locale{"en"}, Locale{"es"}, Locale{"fr"},
                                               Locale{"it"}, Locale{"ja"}, Locale{"ko"}, Locale{"nl"},
                                               Locale{"pl"}, Locale{"pt"}, Locale{"ru"}, Locale{"zh"}};

// A language's table file defines catalogue<Code>(); the build passes
// TW_L10N_HAS_<CODE> for each table file it compiles.
struct Registration {
  std::string_view code;
  // Null when the language's tables are not compiled in; ownCatalogue checks this before calling.
  const CatalogueData& (*tables)();
};
// A language without tables keeps its row but must not name its catalogue function, since taking
// the address of an undefined function would fail at link time.
constexpr std::array<Registration, 12> kRegistrations{{
#ifdef TW_L10N_HAS_DE
    {"de", &catalogueDe},
#else
    {"de", nullptr},
#endif
#ifdef TW_L10N_HAS_EN
    {"en", &catalogueEn},
#else
    {"en", nullptr},
#endif
#ifdef TW_L10N_HAS_ES
    {"es", &catalogueEs},
#else
    {"es", nullptr},
#endif
#ifdef TW_L10N_HAS_FR
    {"fr", &catalogueFr},
#else
    {"fr", nullptr},
#endif
#ifdef TW_L10N_HAS_IT
    {"it", &catalogueIt},
#else
    {"it", nullptr},
#endif
#ifdef TW_L10N_HAS_JA
    {"ja", &catalogueJa},
#else
    {"ja", nullptr},
#endif
#ifdef TW_L10N_HAS_KO
    {"ko", &catalogueKo},
#else
    {"ko", nullptr},
#endif
#ifdef TW_L10N_HAS_NL
    {"nl", &catalogueNl},
#else
    {"nl", nullptr},
#endif
#ifdef TW_L10N_HAS_PL
    {"pl", &cataloguePl},
#else
    {"pl", nullptr},
#endif
#ifdef TW_L10N_HAS_PT
    {"pt", &cataloguePt},
#else
    {"pt", nullptr},
#endif
#ifdef TW_L10N_HAS_RU
    {"ru", &catalogueRu},
#else
    {"ru", nullptr},
#endif
#ifdef TW_L10N_HAS_ZH
    {"zh", &catalogueZh},
#else
    {"zh", nullptr},
#endif
}};

std::string unsupportedLocaleMessage(const Locale& locale) {
  return "AppLocalizations.delegate failed to load unsupported locale \"" + locale.toString() +
         "\". This is likely an issue with the catalogue generator; please report it with a sample that "
         "reproduces it and the generator settings that were used.";
}

}  // namespace

// Null covers two cases, an unknown code and a known one without tables. The constructor treats
// both alike.
const CatalogueData* ownCatalogue(std::string_view languageCode) {
  for (const auto& r : kRegistrations)
    if (r.code == languageCode) return r.tables == nullptr ? nullptr : &r.tables();
  return nullptr;
}

std::span<const Locale> AppLocalizations::supportedLocales() {
  return kSupportedLocales;
}

// localeCode_ keeps the requested code even when the English tables stand in, so plural selection
// still follows the requested language. English is called here without a build check, so its
// tables must be linked into every build.
AppLocalizations::AppLocalizations(std::string_view code) : localeCode_(code), data_(ownCatalogue(code)) {
  if (data_ == nullptr) data_ = &catalogueEn();
}

// Checks the arguments against the key's spec, picks the text, then fills in the placeholders. For
// example, pairingCount with count 3 in English takes the form "{count} pairings" and gives "3
// pairings".
std::string AppLocalizations::message(MessageKey key, std::span<const MessageArg> args) const {
  const MessageSpec& spec = messageSpec(key);
  // This check comes first because the loop below indexes args up to paramCount.
  if (args.size() != spec.paramCount)
    throw ArgumentError(static_cast<int64_t>(args.size()), std::string(spec.key), "Wrong number of arguments");
  std::int64_t count = 0;
  for (std::size_t i = 0; i < spec.paramCount; ++i) {
    const bool integer = std::holds_alternative<std::int64_t>(args[i]);
    // The kinds must agree both ways: text for an integer parameter throws, and so does an integer
    // for a text parameter.
    if (integer != (spec.params[i].type == ParamType::integer))
      throw ArgumentError(std::string(spec.params[i].name), std::string(spec.key), "Wrong kind of argument");
    // Only an integer parameter with the plural name sets count; otherwise it stays 0. Simple
    // messages ignore it.
    if (integer && spec.params[i].name == kPluralCountParam) count = std::get<std::int64_t>(args[i]);
  }
  const MessageText& text = data_->message(key);
  if (text.kind == MessageKind::simple) return substitute(text.text, spec, args);
  // The pattern pieces are joined before substitution, so arguments are still
  // copied in one pass and never read for placeholders.
  std::string pattern(text.forms.before);
  pattern += selectPluralForm(text.forms, localeCode_, count);
  pattern += text.forms.after;
  return substitute(pattern, spec, args);
}

// Expanded once per plain key, so a key added to the list gets its getter here and its declaration
// in the header from the same source.
#define TW_L10N_DEFINE_TEXT(key)                   \
  std::string_view AppLocalizations::key() const { \
    return data_->text(TextKey::key);              \
  }
TW_L10N_TEXT_KEYS(TW_L10N_DEFINE_TEXT)
#undef TW_L10N_DEFINE_TEXT

#define TW_L10N_DEFINE_M1(kind, key, t1, p1)                     \
  std::string AppLocalizations::key(TW_L10N_ARG_##t1 p1) const { \
    const MessageArg args[] = {MessageArg(p1)};                  \
    return message(MessageKey::key, args);                       \
  }
#define TW_L10N_DEFINE_M2(kind, key, t1, p1, t2, p2)                                  \
  std::string AppLocalizations::key(TW_L10N_ARG_##t1 p1, TW_L10N_ARG_##t2 p2) const { \
    const MessageArg args[] = {MessageArg(p1), MessageArg(p2)};                       \
    return message(MessageKey::key, args);                                            \
  }
#define TW_L10N_DEFINE_M3(kind, key, t1, p1, t2, p2, t3, p3)                                               \
  std::string AppLocalizations::key(TW_L10N_ARG_##t1 p1, TW_L10N_ARG_##t2 p2, TW_L10N_ARG_##t3 p3) const { \
    const MessageArg args[] = {MessageArg(p1), MessageArg(p2), MessageArg(p3)};                            \
    return message(MessageKey::key, args);                                                                 \
  }
#define TW_L10N_DEFINE_M4(kind, key, t1, p1, t2, p2, t3, p3, t4, p4)                               \
  std::string AppLocalizations::key(TW_L10N_ARG_##t1 p1, TW_L10N_ARG_##t2 p2, TW_L10N_ARG_##t3 p3, \
                                    TW_L10N_ARG_##t4 p4) const {                                   \
    const MessageArg args[] = {MessageArg(p1), MessageArg(p2), MessageArg(p3), MessageArg(p4)};    \
    return message(MessageKey::key, args);                                                         \
  }
TW_L10N_MESSAGE_KEYS(TW_L10N_DEFINE_M1, TW_L10N_DEFINE_M2, TW_L10N_DEFINE_M3, TW_L10N_DEFINE_M4)
#undef TW_L10N_DEFINE_M1
#undef TW_L10N_DEFINE_M2
#undef TW_L10N_DEFINE_M3
#undef TW_L10N_DEFINE_M4

UnsupportedLocaleError::UnsupportedLocaleError(const Locale& locale)
    : Error(unsupportedLocaleMessage(locale), unsupportedLocaleMessage(locale)) {}

// The comparison is exact, so "DE" does not match "de".
bool isSupportedLocale(const Locale& locale) {
  for (const auto& supported : kSupportedLocales)
    if (supported.languageCode == locale.languageCode) return true;
  return false;
}

// The base constructor is protected, so each branch builds the language's own class and returns
// its base part by value.
AppLocalizations lookupAppLocalizations(const Locale& locale) {
  const std::string& code = locale.languageCode;
  if (code == "de") return AppLocalizationsDe();
  if (code == "en") return AppLocalizationsEn();
  if (code == "es") return AppLocalizationsEs();
  if (code == "fr") return AppLocalizationsFr();
  if (code == "it") return AppLocalizationsIt();
  if (code == "ja") return AppLocalizationsJa();
  if (code == "ko") return AppLocalizationsKo();
  if (code == "nl") return AppLocalizationsNl();
  if (code == "pl") return AppLocalizationsPl();
  if (code == "pt") return AppLocalizationsPt();
  if (code == "ru") return AppLocalizationsRu();
  if (code == "zh") return AppLocalizationsZh();
  throw UnsupportedLocaleError(locale);
}

// An empty result tells callers to consult the platform's preferences instead.
std::optional<Locale> appLocale(data::AppLocale setting) {
  if (setting == data::AppLocale::system) return std::nullopt;
  return Locale{std::string(data::languageCode(setting))};
}

// Only the platform's first locale counts here. With Swedish then German preferred, this gives
// English, whereas resolveScreenLocale would go on to German.
AppLocalizations appLocalizationsFor(data::AppLocale setting, const PreferredLocales& preferred) {
  // This placeholder matches no supported code, so it leads to English if nothing replaces it.
  Locale locale{"und"};
  if (auto explicitLocale = appLocale(setting)) {
    locale = *explicitLocale;
  } else if (preferred) {
    const auto platform = preferred();
    if (!platform.empty()) locale = platform.front();
  }
  // Passing on the supported entry, not the locale received, drops script and country and keeps
  // the lookup from throwing.
  for (const auto& supported : kSupportedLocales)
    if (supported.languageCode == locale.languageCode) return lookupAppLocalizations(supported);
  return AppLocalizationsEn();
}

Locale resolveScreenLocale(const std::optional<Locale>& explicitLocale, std::span<const Locale> preferred) {
  // An explicit locale becomes a list of one, viewed in place, so an unsupported one falls back to
  // German without trying the preferred locales.
  const std::span<const Locale> candidates = explicitLocale ? std::span<const Locale>(&*explicitLocale, 1) : preferred;
  // Candidates form the outer loop so the user's order wins over the list's: Swedish, French,
  // German gives French, although German stands first in the supported list.
  for (const auto& candidate : candidates)
    for (const auto& supported : kSupportedLocales)
      if (supported.languageCode == candidate.languageCode) return supported;
  return kSupportedLocales.front();
}

AppLocalizations screenLocalizations(data::AppLocale setting, const PreferredLocales& preferred) {
  const auto explicitLocale = appLocale(setting);
  std::vector<Locale> platform;
  // The platform is asked only when the setting names no language. The vector stays empty
  // otherwise, and also when no callable is given.
  if (!explicitLocale && preferred) platform = preferred();
  return lookupAppLocalizations(resolveScreenLocale(explicitLocale, platform));
}

}  // namespace tw::l10n
