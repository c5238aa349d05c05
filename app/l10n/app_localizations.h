#pragma once
// The text catalogue of one language, how one is found for a locale or for
// the language setting, and the locale resolution of the screens.
//
// Every text the application shows comes from an AppLocalizations: one
// getter per plain key (a view of static text, valid for the life of the
// process) and one method per message key with its parameters. Catalogues
// are small immutable values; copy and keep them freely. All operations run
// on any thread; none does input or output.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/data/models.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/locale.h"
#include "app/l10n/message_format.h"
#include "core/errors.h"

namespace tw::l10n {

#define TW_L10N_ARG_Int std::int64_t
#define TW_L10N_ARG_Text std::string_view

class AppLocalizations {
 public:
  // The twelve supported locales, language codes only, in this order: de,
  // en, es, fr, it, ja, ko, nl, pl, pt, ru, zh. German comes first: it is
  // what the screens fall back to.
  static std::span<const Locale> supportedLocales();

  // The language code the catalogue was made with ("de"); it selects the
  // plural rules.
  const std::string& localeCode() const { return localeCode_; }

#define TW_L10N_DECLARE_TEXT(key) std::string_view key() const;
  TW_L10N_TEXT_KEYS(TW_L10N_DECLARE_TEXT)
#undef TW_L10N_DECLARE_TEXT

#define TW_L10N_DECLARE_M1(kind, key, t1, p1) std::string key(TW_L10N_ARG_##t1 p1) const;
#define TW_L10N_DECLARE_M2(kind, key, t1, p1, t2, p2) std::string key(TW_L10N_ARG_##t1 p1, TW_L10N_ARG_##t2 p2) const;
#define TW_L10N_DECLARE_M3(kind, key, t1, p1, t2, p2, t3, p3) \
  std::string key(TW_L10N_ARG_##t1 p1, TW_L10N_ARG_##t2 p2, TW_L10N_ARG_##t3 p3) const;
#define TW_L10N_DECLARE_M4(kind, key, t1, p1, t2, p2, t3, p3, t4, p4) \
  std::string key(TW_L10N_ARG_##t1 p1, TW_L10N_ARG_##t2 p2, TW_L10N_ARG_##t3 p3, TW_L10N_ARG_##t4 p4) const;
  TW_L10N_MESSAGE_KEYS(TW_L10N_DECLARE_M1, TW_L10N_DECLARE_M2, TW_L10N_DECLARE_M3, TW_L10N_DECLARE_M4)
#undef TW_L10N_DECLARE_M1
#undef TW_L10N_DECLARE_M2
#undef TW_L10N_DECLARE_M3
#undef TW_L10N_DECLARE_M4

  // The plain text of a key.
  std::string_view text(TextKey key) const {
    return data_->text(key);
  }

  // The message of a key with its arguments in parameter order; a plural
  // message chooses its form by its "count" argument (plural.h). Throws
  // ArgumentError when the arguments do not match the message's parameters
  // in number and kind (the named methods above cannot).
  std::string message(MessageKey key, std::span<const MessageArg> args) const;

  // The tables the texts come from.
  const CatalogueData& data() const {
    return *data_;
  }

 protected:
  // A catalogue of the supported language `code` over its tables.
  explicit AppLocalizations(std::string_view code);

 private:
  std::string localeCode_;
  const CatalogueData* data_;
};

// One final class per language, each made with its own code. They add no
// state, so a copy held as AppLocalizations is the whole catalogue.
#define TW_L10N_LANGUAGE_CLASS(Suffix, code)                       \
  class AppLocalizations##Suffix final : public AppLocalizations { \
   public:                                                         \
    AppLocalizations##Suffix() : AppLocalizations(code) {}         \
  };
TW_L10N_LANGUAGE_CLASS(De, "de")
TW_L10N_LANGUAGE_CLASS(En, "en")
TW_L10N_LANGUAGE_CLASS(Es, "es")
TW_L10N_LANGUAGE_CLASS(Fr, "fr")
TW_L10N_LANGUAGE_CLASS(It, "it")
TW_L10N_LANGUAGE_CLASS(Ja, "ja")
TW_L10N_LANGUAGE_CLASS(Ko, "ko")
TW_L10N_LANGUAGE_CLASS(Nl, "nl")
TW_L10N_LANGUAGE_CLASS(Pl, "pl")
TW_L10N_LANGUAGE_CLASS(Pt, "pt")
TW_L10N_LANGUAGE_CLASS(Ru, "ru")
TW_L10N_LANGUAGE_CLASS(Zh, "zh")
#undef TW_L10N_LANGUAGE_CLASS

// The tables of a supported language, or none while that language's table
// file is not part of the build (its catalogue then shows the English texts).
const CatalogueData* ownCatalogue(std::string_view languageCode);

// Thrown by lookupAppLocalizations for a language outside the twelve; the
// text is the message itself.
class UnsupportedLocaleError : public Error {
 public:
  explicit UnsupportedLocaleError(const Locale& locale);
};

// True when the locale's language code is one of the twelve, whatever its
// script and country.
bool isSupportedLocale(const Locale& locale);

// A new catalogue for the locale's language code, compared exactly with the
// twelve codes; script and country are ignored. Throws UnsupportedLocaleError
// for any other code.
AppLocalizations lookupAppLocalizations(const Locale& locale);

// The locale the screens pass for a language setting: none for system, else
// the setting's language code alone.
std::optional<Locale> appLocale(data::AppLocale setting);

// The catalogue for texts made outside the screens (tray menu, notifications,
// file dialogs), made anew at each call so a changed setting shows at once:
// for system the platform's primary locale ("und" when it reports none),
// otherwise the setting's language; the supported entry of the same language,
// or English when there is none.
AppLocalizations appLocalizationsFor(data::AppLocale setting,
                                     const PreferredLocales& preferred = platformPreferredLocales);

// The screens' locale: the explicit locale when given, otherwise the
// preferred locales in order; the first whose language is supported gives
// that supported entry; when none does, the first supported locale (German).
Locale resolveScreenLocale(const std::optional<Locale>& explicitLocale, std::span<const Locale> preferred);

// The screens' catalogue for a language setting: lookupAppLocalizations of
// resolveScreenLocale(appLocale(setting), preferred()).
AppLocalizations screenLocalizations(data::AppLocale setting,
                                     const PreferredLocales& preferred = platformPreferredLocales);

}  // namespace tw::l10n
