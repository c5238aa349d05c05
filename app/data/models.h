#pragma once
// The value records the application keeps in its database and hands between
// its services and screens, and the enumerations stored by name.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/data/provider_kinds.h"
#include "core/enum_names.h"
#include "engine/src/model/filter_rule.h"
#include "engine/src/model/report.h"

namespace tw::data {

enum class ScheduleKind { manual, interval, onChange };

inline constexpr EnumNames<ScheduleKind, 3> kScheduleKindNames{
    "ScheduleKind",
    {{{ScheduleKind::manual, "manual"}, {ScheduleKind::interval, "interval"}, {ScheduleKind::onChange, "onChange"}}}};

enum class AppThemeMode { system, light, dark };

inline constexpr EnumNames<AppThemeMode, 3> kAppThemeModeNames{
    "AppThemeMode",
    {{{AppThemeMode::system, "system"}, {AppThemeMode::light, "light"}, {AppThemeMode::dark, "dark"}}}};

// The interface language setting, in the order the language pickers show.
enum class AppLocale { system, en, de, es, fr, pt, ja, zh, ko, it, ru, nl, pl };

inline constexpr EnumNames<AppLocale, 13> kAppLocaleNames{
    "AppLocale",
    {{{AppLocale::system, "system"},
      {AppLocale::en, "en"},
      {AppLocale::de, "de"},
      {AppLocale::es, "es"},
      {AppLocale::fr, "fr"},
      {AppLocale::pt, "pt"},
      {AppLocale::ja, "ja"},
      {AppLocale::zh, "zh"},
      {AppLocale::ko, "ko"},
      {AppLocale::it, "it"},
      {AppLocale::ru, "ru"},
      {AppLocale::nl, "nl"},
      {AppLocale::pl, "pl"}}}};

// "" for system, otherwise the catalogue's language code ("zh").
std::string_view languageCode(AppLocale locale);
// The language's own name ("中文"); none for system.
std::optional<std::string_view> nativeName(AppLocale locale);
// Lenient read of a stored language: an unknown name, or none, gives system.
AppLocale appLocaleFromName(std::optional<std::string_view> name);

// "ScheduleKind.interval", "AppThemeMode.dark", "AppLocale.pt".
std::string toString(ScheduleKind kind);
std::string toString(AppThemeMode mode);
std::string toString(AppLocale locale);

// The machine's host name as the platform reports it (injected so tests and
// other platforms can supply their own).
using HostNameFn = std::function<std::string()>;
std::string systemHostName();

// One link between a local folder and a folder of a storage account.
struct Pairing {
  struct Changes {
    std::optional<bool> paused{};
    std::optional<int64_t> concurrency{};
  };

  std::string id;
  std::string name;
  std::string localPath;
  std::string accountId;
  std::string remotePrefix;
  std::string direction;  // "push", "pull" or "twoWay", kept as text
  ScheduleKind scheduleKind = ScheduleKind::manual;
  std::optional<int64_t> intervalMinutes;
  bool paused = false;
  int64_t concurrency = 4;

  // A copy with only `paused` and/or `concurrency` changed.
  Pairing copyWith(const Changes& changes) const;
  bool operator==(const Pairing&) const = default;
};

// One storage account without its credentials (those live in the secret
// store under the account id).
struct Account {
  Account() = default;
  // `settings` pass through storableSettings here, so neither a credential
  // nor the user information of a server address reaches the database or a
  // setup document through this record.
  Account(std::string id, std::string label, ProviderKind kind, StringMap settings);

  std::string id;
  std::string label;
  ProviderKind kind = ProviderKind::s3;
  StringMap settings;

  bool operator==(const Account&) const = default;
};

// Drops every key of `settings` that is a secret field of `kind`.
StringMap withoutSecretKeys(ProviderKind kind, StringMap settings);
// The settings as they may be stored, exported and shown: without secret
// fields, and with a WebDAV server address ("baseUrl") stripped of its user
// information (a password typed into the address is never kept).
StringMap storableSettings(ProviderKind kind, StringMap settings);

// Whether `after` points at other storage than `before`, or reaches it in
// another way: another kind or another value of any of the kind's
// connection fields (everything but the label, the id and the secrets), as
// its provider uses them (connectionValues: a missing field is its
// default). A sync index and a stored credential belong to the connection
// they were made with and must not follow such a change.
bool connectionChanged(const Account& before, const Account& after);

// What a storage provider is built from: the account's kind and
// stored settings, its credentials as read from the secret store, and the
// pairing's remote folder ("" for a connection test). Throws
// UnsupportedError("The GitHub provider is not connected yet") for `github`,
// the one kind without a storage provider.
ProviderSpec providerSpecFor(const Account& account, StringMap secrets, std::string remotePrefix);

// The single settings record.
struct AppSettings {
  // Constructor arguments; an absent device name becomes the host name.
  struct Init {
    std::optional<std::string> deviceName{};
    bool launchAtLogin = false;
    bool notificationsEnabled = true;
    bool closeToTray = true;
    AppThemeMode themeMode = AppThemeMode::system;
    AppLocale locale = AppLocale::system;
    bool onboardingCompleted = false;
    bool backgroundSyncEnabled = true;
    bool backgroundSyncUnmeteredOnly = true;
  };
  // copyWith arguments; the background flags are always copied unchanged.
  struct Changes {
    std::optional<std::string> deviceName{};
    std::optional<bool> launchAtLogin{};
    std::optional<bool> notificationsEnabled{};
    std::optional<bool> closeToTray{};
    std::optional<AppThemeMode> themeMode{};
    std::optional<AppLocale> locale{};
    std::optional<bool> onboardingCompleted{};
  };

  std::string deviceName;
  bool launchAtLogin = false;
  bool notificationsEnabled = true;
  bool closeToTray = true;
  AppThemeMode themeMode = AppThemeMode::system;
  AppLocale locale = AppLocale::system;
  bool onboardingCompleted = false;
  bool backgroundSyncEnabled = true;
  bool backgroundSyncUnmeteredOnly = true;

  // `hostName` is called only when no device name is given.
  static AppSettings make();
  static AppSettings make(const Init& init);
  static AppSettings make(const Init& init, const HostNameFn& hostName);
  AppSettings copyWith(const Changes& changes) const;
  bool operator==(const AppSettings&) const = default;
};

// One stored filter rule of a pairing.
struct FilterRuleRecord {
  std::string id;
  std::string pairingId;
  int64_t position = 0;
  engine::FilterRule rule;

  bool operator==(const FilterRuleRecord&) const = default;
};

// One open conflict of a pairing.
struct ConflictRow {
  int64_t id = 0;
  std::string relPath;
  std::string conflictRelPath;
  // The versions the run that found the conflict left in place (see
  // engine::ConflictRecord); none for a conflict stored before they were
  // recorded, or whose run did not get that far.
  std::optional<engine::ConflictVersion> file = std::nullopt;
  std::optional<engine::ConflictVersion> copy = std::nullopt;

  bool operator==(const ConflictRow&) const = default;
};

}  // namespace tw::data
