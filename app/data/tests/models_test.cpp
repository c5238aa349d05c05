#include "app/data/models.h"

#include <functional>

#include "app/data/connection_values.h"
#include "app/data/engine_bridge.h"
#include "app/data/pairing_config.h"

#include <gtest/gtest.h>

namespace tw::data {
namespace {

TEST(Models, EnumNameTables) {
  EXPECT_EQ(kScheduleKindNames.parse("onChange"), ScheduleKind::onChange);
  EXPECT_EQ(kAppThemeModeNames.parse("dark"), AppThemeMode::dark);
  for (const char* bad : {"", "Manual", "on_change", "weekly"}) EXPECT_THROW(kScheduleKindNames.parse(bad), ArgumentError);
  for (const char* bad : {"", "System", "auto"}) EXPECT_THROW(kAppThemeModeNames.parse(bad), ArgumentError);
  EXPECT_EQ(toString(ScheduleKind::interval), "ScheduleKind.interval");
  EXPECT_EQ(toString(AppThemeMode::dark), "AppThemeMode.dark");
  EXPECT_EQ(toString(AppLocale::pt), "AppLocale.pt");
}

TEST(Models, LocaleReadIsLenient) {
  EXPECT_EQ(appLocaleFromName("ja"), AppLocale::ja);
  EXPECT_EQ(appLocaleFromName("system"), AppLocale::system);
  EXPECT_EQ(appLocaleFromName("klingon"), AppLocale::system);
  EXPECT_EQ(appLocaleFromName("EN"), AppLocale::system);
  EXPECT_EQ(appLocaleFromName(std::nullopt), AppLocale::system);
}

TEST(Models, LocaleCodesAndNames) {
  EXPECT_EQ(languageCode(AppLocale::system), "");
  EXPECT_EQ(nativeName(AppLocale::system), std::nullopt);
  EXPECT_EQ(languageCode(AppLocale::zh), "zh");
  EXPECT_EQ(nativeName(AppLocale::zh), "中文");
  EXPECT_EQ(nativeName(AppLocale::pl), "Polski");
  // Every value but system: the code is the stored name.
  for (const auto& [value, name] : kAppLocaleNames.entries) {
    if (value != AppLocale::system) {
      EXPECT_EQ(languageCode(value), name);
    }
  }
}

TEST(Models, SettingsDefaultsUseHostName) {
  int calls = 0;
  auto s = AppSettings::make({}, [&] {
    ++calls;
    return std::string("box-1");
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(s.deviceName, "box-1");
  EXPECT_FALSE(s.launchAtLogin);
  EXPECT_TRUE(s.notificationsEnabled);
  EXPECT_TRUE(s.closeToTray);
  EXPECT_EQ(s.themeMode, AppThemeMode::system);
  EXPECT_EQ(s.locale, AppLocale::system);
  EXPECT_FALSE(s.onboardingCompleted);
  EXPECT_TRUE(s.backgroundSyncEnabled);
  EXPECT_TRUE(s.backgroundSyncUnmeteredOnly);

  auto named = AppSettings::make({.deviceName = "laptop"}, [&] {
    ++calls;
    return std::string("unused");
  });
  EXPECT_EQ(named.deviceName, "laptop");
  EXPECT_EQ(calls, 1);
}

TEST(Models, SettingsCopyKeepsUnchangedFields) {
  auto s = AppSettings::make({.deviceName = "d", .themeMode = AppThemeMode::dark, .locale = AppLocale::fr,
                              .backgroundSyncEnabled = false, .backgroundSyncUnmeteredOnly = false});
  auto c = s.copyWith({.onboardingCompleted = true});
  EXPECT_TRUE(c.onboardingCompleted);
  EXPECT_EQ(c.deviceName, "d");
  EXPECT_EQ(c.themeMode, AppThemeMode::dark);
  EXPECT_EQ(c.locale, AppLocale::fr);
  EXPECT_FALSE(c.backgroundSyncEnabled);
  EXPECT_FALSE(c.backgroundSyncUnmeteredOnly);
  EXPECT_EQ(c.copyWith({.onboardingCompleted = false}), s);
}

TEST(Models, PairingCopyWith) {
  Pairing p{"p1", "Docs", "/home/me/docs", "a1", "docs", "twoWay", ScheduleKind::interval, std::nullopt, false, 8};
  auto q = p.copyWith({.paused = true});
  EXPECT_TRUE(q.paused);
  EXPECT_EQ(q.concurrency, 8);
  EXPECT_EQ(q.intervalMinutes, std::nullopt);
  EXPECT_EQ(q.copyWith({.paused = false}), p);
  EXPECT_EQ(p.copyWith({.concurrency = 2}).concurrency, 2);
}

TEST(Models, AccountDropsSecretKeys) {
  Account a("a1", "NAS", ProviderKind::sftp,
            {{"host", "h"}, {"password", "pw"}, {"port", "22"}, {"privateKey", "k"}, {"extra", "x"}});
  StringMap expected{{"host", "h"}, {"port", "22"}, {"extra", "x"}};
  EXPECT_EQ(a.settings, expected);
  // Order of the kept keys is their insertion order.
  EXPECT_EQ(a.settings.begin()->first, "host");
  EXPECT_EQ(std::next(a.settings.begin())->first, "port");

  Account s3("a2", "R2", ProviderKind::s3, {{"accessKey", "AK"}, {"secretKey", "SK"}, {"bucket", "b"}});
  EXPECT_EQ(s3.settings, (StringMap{{"bucket", "b"}}));
}

TEST(Models, ProviderSpecForEachKind) {
  struct Case {
    ProviderKind kind;
    StringMap settings;
    StringMap secrets;
  };
  const Case cases[] = {
      {ProviderKind::s3, {{"endpoint", "e"}, {"bucket", "b"}}, {{"accessKey", "AK"}, {"secretKey", "SK"}}},
      {ProviderKind::webdav, {{"baseUrl", "https://d"}, {"username", "u"}}, {{"password", "pw"}}},
      {ProviderKind::sftp, {{"host", "h"}, {"port", "22"}}, {{"privateKey", "KEY"}}},
  };
  for (const auto& c : cases) {
    Account account("a", "A", c.kind, c.settings);
    auto spec = providerSpecFor(account, c.secrets, "sub/dir");
    EXPECT_EQ(spec.kind, c.kind);
    EXPECT_EQ(spec.settings, c.settings);
    EXPECT_EQ(spec.secrets, c.secrets);
    EXPECT_EQ(spec.remotePrefix, "sub/dir");
    for (const auto& [k, v] : c.secrets) EXPECT_EQ(spec.value(k), v);
  }
  try {
    providerSpecFor(Account("g", "G", ProviderKind::github, {{"owner", "o"}}), {{"token", "t"}}, "");
    ADD_FAILURE() << "github must be refused";
  } catch (const UnsupportedError& e) {
    EXPECT_STREQ(e.what(), "Unsupported operation: The GitHub provider is not connected yet");
  }
}

TEST(Models, WebDavAccountKeepsNoUserInformation) {
  Account a("a", "Dav", ProviderKind::webdav, {{"baseUrl", "https://me:hunter2@dav.example/x"}, {"username", "me"}});
  EXPECT_EQ(a.settings, (StringMap{{"baseUrl", "https://dav.example/x"}, {"username", "me"}}));
  EXPECT_EQ(providerSpecFor(a, {{"password", "pw"}}, "").value("baseUrl"), "https://dav.example/x");
  // Other kinds and other keys are not addresses of this form.
  Account sftp("s", "NAS", ProviderKind::sftp, {{"host", "me@nas"}, {"basePath", "/a:b@c"}});
  EXPECT_EQ(sftp.settings.at("host"), "me@nas");
  EXPECT_EQ(sftp.settings.at("basePath"), "/a:b@c");
}

}  // namespace
}  // namespace tw::data

namespace tw::data {
namespace {

TEST(PairingConfig, DirectionConcurrencyAndRules) {
  EXPECT_EQ(directionOf("pull"), engine::SyncDirection::pull);
  EXPECT_EQ(directionOf("twoWay"), engine::SyncDirection::twoWay);
  EXPECT_EQ(directionOf("push"), engine::SyncDirection::push);
  EXPECT_EQ(directionOf("sideways"), engine::SyncDirection::push);
  for (int64_t c : {1, 2, 4, 8}) EXPECT_EQ(runConcurrency(c), c);
  for (int64_t c : {0, 3, 16, -1}) EXPECT_EQ(runConcurrency(c), 4);

  Pairing p;
  p.id = "p1";
  p.localPath = "/home/me/Photos";
  p.direction = "twoWay";
  auto disabled = makeFilterRule({.pattern = "*.tmp", .enabled = false});
  const ProviderSpec remote{
      ProviderKind::webdav, {{"baseUrl", "https://dav.example/"}}, {{"password", "pw"}}, "photos"};
  auto config = pairingConfigFor(
      p, remote, {{"r1", "p1", 0, makeFilterRule({.pattern = "*.log"})}, {"r2", "p1", 1, disabled}}, "laptop",
      "/home/me");
  EXPECT_EQ(config.pairingId, "p1");
  EXPECT_EQ(config.localRoot, "/home/me/Photos");
  EXPECT_EQ(config.direction, engine::SyncDirection::twoWay);
  ASSERT_EQ(config.filters.size(), 2u);
  EXPECT_EQ(config.filters[1], disabled);
  EXPECT_EQ(config.deviceName, "laptop");
  EXPECT_EQ(config.remotePlace, remotePlaceOf(remote));
}

// The place of a remote folder: the same for every spelling a provider
// reads the same way and for any credential, another for anything that
// leads elsewhere.
TEST(PairingConfig, RemotePlaceFollowsTheConnectionAndTheFolderNotTheCredentials) {
  const ProviderSpec ssh{ProviderKind::sftp,
                         {{"host", "h.example"}, {"port", "22"}, {"username", "ann"}, {"basePath", "/"}},
                         {{"password", "pw"}},
                         "photos"};
  const auto place = remotePlaceOf(ssh);
  // Stored with every index: another value for the same account would make
  // each pairing's next run a first run.
  EXPECT_EQ(place, "f9b9ff2d9eac0d56c6e1b976ed87ebfc5bcdcd8eab8a044e687dacdd21cb67ec");
  const auto with = [&](std::function<void(ProviderSpec&)> edit) {
    auto s = ssh;
    edit(s);
    return remotePlaceOf(s);
  };
  struct Case {
    const char* name;
    std::function<void(ProviderSpec&)> edit;
    bool samePlace;
  } cases[] = {
      {"another password", [](ProviderSpec& s) { s.secrets["password"] = "new"; }, true},
      {"a private key instead",
       [](ProviderSpec& s) {
         s.secrets = {{"privateKey", "KEY"}};
       },
       true},
      {"port and base path left out",
       [](ProviderSpec& s) {
         s.settings = {{"host", "h.example"}, {"username", "ann"}};
       },
       true},
      {"a label-like key the kind does not know", [](ProviderSpec& s) { s.settings["note"] = "x"; }, true},
      {"another remote folder", [](ProviderSpec& s) { s.remotePrefix = "archive"; }, false},
      {"another host", [](ProviderSpec& s) { s.settings["host"] = "other.example"; }, false},
      {"another port", [](ProviderSpec& s) { s.settings["port"] = "2222"; }, false},
      {"another user", [](ProviderSpec& s) { s.settings["username"] = "bob"; }, false},
      {"another base path", [](ProviderSpec& s) { s.settings["basePath"] = "/srv"; }, false},
      {"another kind, same fields", [](ProviderSpec& s) { s.kind = ProviderKind::webdav; }, false},
      // The parts cannot run into each other.
      {"folder text moved into the user",
       [](ProviderSpec& s) {
         s.settings["username"] = "ann1:p";
         s.remotePrefix = "hotos";
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(with(c.edit) == place, c.samePlace);
  }
}

// An edit of spelling alone reaches the folder the providers reached
// before, so it keeps the place; a normal spelling hashes as it did before
// spellings were normalised, so the indexes recorded then keep theirs.
TEST(PairingConfig, SpellingsOfOnePlaceShareItAndNormalOnesKeepTheirRecordedPlace) {
  const ProviderSpec dav{ProviderKind::webdav,
                         {{"baseUrl", "https://dav.example.com/remote.php/dav/files/ann"}, {"username", "ann"}},
                         {},
                         "photos/2026"};
  const ProviderSpec ssh{ProviderKind::sftp,
                         {{"host", "nas.local"}, {"port", "2222"}, {"username", "ann"}, {"basePath", "/home/ann"}},
                         {},
                         "docs"};
  const ProviderSpec s3{ProviderKind::s3,
                        {{"endpoint", "s3.example.com"},
                         {"port", "443"},
                         {"useSsl", "true"},
                         {"region", "eu-west-1"},
                         {"bucket", "photos"}},
                        {},
                        "r01"};
  // Computed by the place's first form, over the values as typed.
  EXPECT_EQ(remotePlaceOf(dav), "b4c13d5996a1ec726ae959b836cb485660bfa46d58814b51e270c29bed897f08");
  EXPECT_EQ(remotePlaceOf(ssh), "aba9141b9d34da22572c2fc62aaedd5ad993086ac9b011c2524596c012579489");
  EXPECT_EQ(remotePlaceOf(s3), "fea92a66445fd0c87c4bbd70d8016fda978778a71dc3a4f6a435595ba9e01192");
  struct Case {
    const char* name;
    const ProviderSpec& base;
    std::function<void(ProviderSpec&)> edit;
    bool samePlace;
  } cases[] = {
      {"folder with a trailing /", s3, [](ProviderSpec& s) { s.remotePrefix = "r01/"; }, true},
      {"folder with a leading /", s3, [](ProviderSpec& s) { s.remotePrefix = "/r01"; }, true},
      {"folder with blanks around", s3, [](ProviderSpec& s) { s.remotePrefix = " r01 "; }, true},
      {"folder with a doubled /", dav, [](ProviderSpec& s) { s.remotePrefix = "photos//2026/"; }, true},
      {"address with a trailing /", dav,
       [](ProviderSpec& s) { s.settings["baseUrl"] = "https://dav.example.com/remote.php/dav/files/ann/"; }, true},
      {"address with the scheme's port", dav,
       [](ProviderSpec& s) { s.settings["baseUrl"] = "https://dav.example.com:443/remote.php/dav/files/ann"; }, true},
      {"address in capitals", dav,
       [](ProviderSpec& s) { s.settings["baseUrl"] = "HTTPS://DAV.Example.com/remote.php/dav/files/ann"; }, true},
      {"sftp host in capitals", ssh, [](ProviderSpec& s) { s.settings["host"] = "NAS.local"; }, true},
      {"sftp base path with a trailing /", ssh, [](ProviderSpec& s) { s.settings["basePath"] = "/home/ann/"; }, true},
      {"sftp base path without its leading /", ssh, [](ProviderSpec& s) { s.settings["basePath"] = "home//ann"; },
       true},
      {"s3 endpoint in capitals", s3, [](ProviderSpec& s) { s.settings["endpoint"] = "S3.Example.COM"; }, true},
      {"s3 region in capitals", s3, [](ProviderSpec& s) { s.settings["region"] = "EU-West-1"; }, true},
      {"s3 port left to the scheme", s3, [](ProviderSpec& s) { s.settings["port"] = ""; }, true},
      // What leads elsewhere still does.
      {"another folder", s3, [](ProviderSpec& s) { s.remotePrefix = "r01/inner"; }, false},
      {"folder in capitals", s3, [](ProviderSpec& s) { s.remotePrefix = "R01"; }, false},
      {"address path in capitals", dav,
       [](ProviderSpec& s) { s.settings["baseUrl"] = "https://dav.example.com/remote.php/dav/files/Ann"; }, false},
      {"address with another port", dav,
       [](ProviderSpec& s) { s.settings["baseUrl"] = "https://dav.example.com:8443/remote.php/dav/files/ann"; }, false},
      {"address over http", dav,
       [](ProviderSpec& s) { s.settings["baseUrl"] = "http://dav.example.com/remote.php/dav/files/ann"; }, false},
      {"sftp base path above", ssh, [](ProviderSpec& s) { s.settings["basePath"] = "/home"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto edited = c.base;
    c.edit(edited);
    EXPECT_EQ(remotePlaceOf(edited) == remotePlaceOf(c.base), c.samePlace);
  }
}

// The place an earlier version recorded for a spelling as typed, so that a
// run can rename it: for a normal spelling it is the place itself.
TEST(PairingConfig, ThePlaceAsTypedIsThePlaceFirstRecorded) {
  const ProviderSpec typed{
      ProviderKind::webdav,
      {{"baseUrl", "https://dav.example.com/remote.php/dav/files/ann/"}, {"username", "ann"}},
      {},
      "/photos/2026/"};
  EXPECT_EQ(typedRemotePlaceOf(typed), "8f74498dd97c6d6ee2a8f1b59e1ffc1a8c00ce7570f6eb7203a0693cc8d7ed98");
  EXPECT_NE(typedRemotePlaceOf(typed), remotePlaceOf(typed));
  auto normal = typed;
  normal.settings["baseUrl"] = "https://dav.example.com/remote.php/dav/files/ann";
  normal.remotePrefix = "photos/2026";
  EXPECT_EQ(remotePlaceOf(normal), remotePlaceOf(typed));
  EXPECT_EQ(typedRemotePlaceOf(normal), remotePlaceOf(normal));
}

// Each value a provider uses to find an account's storage, or to reach it,
// changes its connection; the label does not, nor does a field left out
// where the provider takes the kind's default for it (an imported account
// without its SFTP port against the form's "22").
TEST(Models, ConnectionChangedByTheValuesTheProviderUses) {
  const Account dav("a1", "Home", ProviderKind::webdav,
                    {{"baseUrl", "https://dav.example.com/files"}, {"username", "ann"}});
  const Account ssh("a1", "Home", ProviderKind::sftp,
                    {{"host", "h.example"}, {"port", "22"}, {"username", "ann"}, {"basePath", "/home/ann"}});
  const Account s3("a1", "Home", ProviderKind::s3,
                   {{"endpoint", "s3.example.com"},
                    {"port", ""},
                    {"useSsl", "true"},
                    {"region", "eu-west-1"},
                    {"bucket", "photos"}});
  const Account hub(
      "a1", "Home", ProviderKind::github,
      {{"owner", "ann"}, {"repo", "notes"}, {"branch", "main"}, {"apiBaseUrl", "https://api.github.com"}});
  const auto with = [](Account a, const std::string& key, std::optional<std::string> value) {
    if (value)
      a.settings[key] = *value;
    else
      a.settings.erase(key);
    return a;
  };
  struct Case {
    const char* name;
    Account before, after;
    bool changed;
  } cases[] = {
      {"same", dav, dav, false},
      {"label", dav, Account("a1", "Renamed", ProviderKind::webdav, dav.settings), false},
      {"secret key in settings is not a connection field", ssh, with(ssh, "password", "pw"), false},
      {"a key the kind does not know", dav, with(dav, "stale", "x"), false},
      {"webdav user missing against empty", with(dav, "username", std::nullopt), with(dav, "username", ""), false},
      // Left out, empty or unusable: the provider's default either way.
      {"sftp port missing against 22", with(ssh, "port", std::nullopt), ssh, false},
      {"sftp port empty against 22", with(ssh, "port", ""), ssh, false},
      {"sftp port no number against 22", with(ssh, "port", "ssh"), ssh, false},
      {"sftp port out of range against 22", with(ssh, "port", "70000"), ssh, false},
      {"sftp port with a leading zero", with(ssh, "port", "022"), ssh, false},
      {"sftp base path missing against /", with(ssh, "basePath", std::nullopt), with(ssh, "basePath", "/"), false},
      {"s3 region missing against us-east-1", with(s3, "region", std::nullopt), with(s3, "region", "us-east-1"), false},
      {"s3 https missing against true", with(s3, "useSsl", std::nullopt), s3, false},
      {"s3 https any other text against true", with(s3, "useSsl", "TRUE"), s3, false},
      {"s3 port missing against empty", with(s3, "port", std::nullopt), s3, false},
      {"s3 port 443 with https against none", with(s3, "port", "443"), s3, false},
      {"s3 port 80 without https against none", with(with(s3, "useSsl", "false"), "port", "80"),
       with(s3, "useSsl", "false"), false},
      {"github branch missing against main", with(hub, "branch", std::nullopt), hub, false},
      {"github api address missing against its default", with(hub, "apiBaseUrl", std::nullopt), hub, false},
      // Spellings of the same value, as the providers read them.
      {"webdav address with a trailing /", dav, with(dav, "baseUrl", "https://dav.example.com/files/"), false},
      {"webdav address with the scheme's port", dav, with(dav, "baseUrl", "https://dav.example.com:443/files"), false},
      {"webdav scheme and host in capitals", dav, with(dav, "baseUrl", "HTTPS://Dav.Example.COM/files"), false},
      {"sftp host in capitals", ssh, with(ssh, "host", "H.Example"), false},
      {"sftp base path with a trailing /", ssh, with(ssh, "basePath", "/home/ann/"), false},
      {"sftp base path with a doubled /", ssh, with(ssh, "basePath", "//home//ann"), false},
      {"s3 endpoint in capitals", s3, with(s3, "endpoint", "S3.Example.com"), false},
      {"s3 region in capitals", s3, with(s3, "region", "EU-WEST-1"), false},
      // Real changes.
      {"webdav address path in capitals", dav, with(dav, "baseUrl", "https://dav.example.com/Files"), true},
      {"webdav address with another port", dav, with(dav, "baseUrl", "https://dav.example.com:8443/files"), true},
      {"kind", dav, Account("a1", "Home", ProviderKind::sftp, dav.settings), true},
      {"webdav address", dav, with(dav, "baseUrl", "https://other.example.com/files"), true},
      {"webdav user", dav, with(dav, "username", "bob"), true},
      {"sftp host", ssh, with(ssh, "host", "other.example"), true},
      {"sftp port", ssh, with(ssh, "port", "2222"), true},
      {"sftp port missing against another", with(ssh, "port", std::nullopt), with(ssh, "port", "2222"), true},
      {"sftp user", ssh, with(ssh, "username", "bob"), true},
      {"sftp base path", ssh, with(ssh, "basePath", "/srv"), true},
      {"sftp base path missing against another", with(ssh, "basePath", std::nullopt), ssh, true},
      {"s3 endpoint", s3, with(s3, "endpoint", "minio.local"), true},
      {"s3 port", s3, with(s3, "port", "9000"), true},
      {"s3 port 80 with https against none", with(s3, "port", "80"), s3, true},
      {"s3 scheme", s3, with(s3, "useSsl", "false"), true},
      {"s3 https missing against false", with(s3, "useSsl", std::nullopt), with(s3, "useSsl", "false"), true},
      {"s3 region", s3, with(s3, "region", "us-east-1"), true},
      {"s3 bucket", s3, with(s3, "bucket", "backup"), true},
      {"github branch", hub, with(hub, "branch", "dev"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(connectionChanged(c.before, c.after), c.changed);
    EXPECT_EQ(connectionChanged(c.after, c.before), c.changed);
  }
}

}  // namespace
}  // namespace tw::data
