/*
 * Gives the stored records their behaviour: names for the enumerations, copies with chosen fields
 * changed, and the filtering that keeps credentials out of account settings. An Account built from
 * settings passes them through storableSettings, which drops secret keys and then cleans a WebDAV
 * address; providerSpecFor later joins those settings with secrets handed in separately.
 * AppSettings::make fills a missing device name through a host name function, which is
 * systemHostName unless the caller passes another.
 */
#include "app/data/models.h"

#include "app/data/connection_values.h"

#include <unistd.h>

#include <array>
#include <climits>

namespace tw::data {

namespace {

struct LocaleInfo {
  std::string_view code;
  std::string_view nativeName;
};

// Indexed by the numeric value of AppLocale, so the rows must stay in the enumeration's order:
// AppLocale::zh is 7 and finds row 7, "zh". The blank row 0 belongs to system and keeps the others
// aligned.
constexpr std::array<LocaleInfo, 13> kLocaleInfo{{
    {"", ""},
    {"en", "English"},
    {"de", "Deutsch"},
    {"es", "Español"},
    {"fr", "Français"},
    {"pt", "Português"},
    {"ja", "日本語"},
    {"zh", "中文"},
    {"ko", "한국어"},
    {"it", "Italiano"},
    {"ru", "Русский"},
    {"nl", "Nederlands"},
    {"pl", "Polski"},
}};

template <class Table, class E>
std::string qualified(const Table& table, E value) {
  return std::string(table.typeName) + "." + std::string(table.name(value));
}

}  // namespace

std::string_view languageCode(AppLocale locale) { return kLocaleInfo[static_cast<size_t>(locale)].code; }

std::optional<std::string_view> nativeName(AppLocale locale) {
  // Without this test, system would yield a present but empty name from row 0.
  if (locale == AppLocale::system) return std::nullopt;
  return kLocaleInfo[static_cast<size_t>(locale)].nativeName;
}

AppLocale appLocaleFromName(std::optional<std::string_view> name) {
  if (!name) return AppLocale::system;
  return kAppLocaleNames.tryParse(*name).value_or(AppLocale::system);
}

std::string toString(ScheduleKind kind) { return qualified(kScheduleKindNames, kind); }
std::string toString(AppThemeMode mode) { return qualified(kAppThemeModeNames, mode); }
std::string toString(AppLocale locale) { return qualified(kAppLocaleNames, locale); }

std::string systemHostName() {
  // The buffer starts zeroed and gethostname is told of one byte less, so the last byte stays zero
  // and the text ends there even if a long name is cut off without a terminator.
  char buf[HOST_NAME_MAX + 1] = {};
  // On failure the name is empty, and AppSettings::make then stores an empty device name.
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

Pairing Pairing::copyWith(const Changes& changes) const {
  Pairing copy = *this;
  // Tests whether a value was given, not what it is, so a given false still resumes a paused
  // pairing.
  if (changes.paused) copy.paused = *changes.paused;
  if (changes.concurrency) copy.concurrency = *changes.concurrency;
  return copy;
}

StringMap withoutSecretKeys(ProviderKind kind, StringMap settings) {
  const auto& descriptor = ProviderDescriptor::of(kind);
  StringMap kept;
  for (auto& [key, value] : settings)
    if (!descriptor.isSecretKey(key)) kept.emplace(key, std::move(value));
  return kept;
}

StringMap storableSettings(ProviderKind kind, StringMap settings) {
  auto kept = withoutSecretKeys(kind, std::move(settings));
  // Looked up with find, so a missing address is not added as an empty entry. Other kinds keep a
  // "baseUrl" as it is.
  if (kind == ProviderKind::webdav)
    if (auto it = kept.find("baseUrl"); it != kept.end()) it->second = withoutUserInfo(it->second);
  return kept;
}

// The filtering happens only at construction: code that assigns the public `settings` member
// afterwards has to call storableSettings itself.
Account::Account(std::string id_, std::string label_, ProviderKind kind_, StringMap settings_)
    : id(std::move(id_)),
      label(std::move(label_)),
      kind(kind_),
      settings(storableSettings(kind_, std::move(settings_))) {}

bool connectionChanged(const Account& before, const Account& after) {
  // Every connection field of a kind says where its storage is or how it is
  // reached (address, port, scheme, user, region, bucket, base path), so a
  // change of any value its provider uses counts. A field left out and the
  // kind's default for it are the same value; keys the kind does not know
  // reach no provider and do not count.
  return before.kind != after.kind ||
         connectionValues(before.kind, before.settings) != connectionValues(after.kind, after.settings);
}

ProviderSpec providerSpecFor(const Account& account, StringMap secrets, std::string remotePrefix) {
  if (account.kind == ProviderKind::github) throw UnsupportedError("The GitHub provider is not connected yet");
  return ProviderSpec{account.kind, account.settings, std::move(secrets), std::move(remotePrefix)};
}

AppSettings AppSettings::make() { return make(Init{}, systemHostName); }
AppSettings AppSettings::make(const Init& init) { return make(init, systemHostName); }

AppSettings AppSettings::make(const Init& init, const HostNameFn& hostName) {
  AppSettings s;
  // A device name given as an empty string counts as given and is kept; only an absent one asks
  // for the host name.
  s.deviceName = init.deviceName ? *init.deviceName : hostName();
  s.launchAtLogin = init.launchAtLogin;
  s.notificationsEnabled = init.notificationsEnabled;
  s.closeToTray = init.closeToTray;
  s.themeMode = init.themeMode;
  s.locale = init.locale;
  s.onboardingCompleted = init.onboardingCompleted;
  s.backgroundSyncEnabled = init.backgroundSyncEnabled;
  s.backgroundSyncUnmeteredOnly = init.backgroundSyncUnmeteredOnly;
  return s;
}

AppSettings AppSettings::copyWith(const Changes& c) const {
  AppSettings s = *this;
  if (c.deviceName) s.deviceName = *c.deviceName;
  if (c.launchAtLogin) s.launchAtLogin = *c.launchAtLogin;
  if (c.notificationsEnabled) s.notificationsEnabled = *c.notificationsEnabled;
  if (c.closeToTray) s.closeToTray = *c.closeToTray;
  if (c.themeMode) s.themeMode = *c.themeMode;
  if (c.locale) s.locale = *c.locale;
  if (c.onboardingCompleted) s.onboardingCompleted = *c.onboardingCompleted;
  return s;
}

}  // namespace tw::data
