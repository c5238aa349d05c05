#include "app/data/provider_kinds.h"

#include <gtest/gtest.h>

namespace tw::data {
namespace {

std::vector<std::string> keys(const std::vector<ProviderField>& fields) {
  std::vector<std::string> out;
  for (const auto& f : fields) out.emplace_back(f.key);
  return out;
}

TEST(ProviderKinds, OrderAndNames) {
  ASSERT_EQ(kProviderKindNames.size(), 4u);
  EXPECT_EQ(kProviderKindNames.entries[0].second, "s3");
  EXPECT_EQ(kProviderKindNames.entries[1].second, "webdav");
  EXPECT_EQ(kProviderKindNames.entries[2].second, "sftp");
  EXPECT_EQ(kProviderKindNames.entries[3].second, "github");
  EXPECT_EQ(static_cast<int>(ProviderKind::github), 3);
  EXPECT_EQ(toString(ProviderKind::sftp), "ProviderKind.sftp");
  EXPECT_EQ(toString(ProviderFieldType::number), "ProviderFieldType.number");
  EXPECT_THROW(kProviderKindNames.parse("S3"), ArgumentError);
  EXPECT_THROW(kProviderKindNames.parse("ftp"), ArgumentError);
}

TEST(ProviderDescriptors, EveryKindHasItsOwnInListOrder) {
  auto all = ProviderDescriptor::all();
  ASSERT_EQ(all.size(), 4u);
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].kind, kProviderKinds[i]);
    EXPECT_EQ(&ProviderDescriptor::of(kProviderKinds[i]), &all[i]);
  }
  const auto& gh = ProviderDescriptor::of(ProviderKind::github);
  EXPECT_EQ(gh.title, "GitHub");
  EXPECT_EQ(gh.fields.size(), 5u);
  EXPECT_EQ(ProviderDescriptor::of(ProviderKind::s3).prefixLabel, "Remote prefix");
  EXPECT_EQ(ProviderDescriptor::of(ProviderKind::webdav).examples,
            "Nextcloud, ownCloud, Apache mod_dav, Fastmail Files");
  EXPECT_EQ(ProviderDescriptor::of(ProviderKind::sftp).prefixHelp,
            "Folder inside the base path. Leave empty for the base path.");
}

TEST(ProviderDescriptors, SecretAndSettingFields) {
  struct Case {
    ProviderKind kind;
    std::vector<std::string> secrets;
    std::vector<std::string> settings;
  };
  const Case cases[] = {
      {ProviderKind::s3, {"accessKey", "secretKey"}, {"endpoint", "port", "useSsl", "region", "bucket"}},
      {ProviderKind::webdav, {"password"}, {"baseUrl", "username"}},
      {ProviderKind::sftp, {"password", "privateKey", "privateKeyPassphrase"}, {"host", "port", "username", "basePath"}},
      {ProviderKind::github, {"token"}, {"owner", "repo", "branch", "apiBaseUrl"}},
  };
  for (const auto& c : cases) {
    const auto& d = ProviderDescriptor::of(c.kind);
    EXPECT_EQ(keys(d.secretFields()), c.secrets) << toString(c.kind);
    EXPECT_EQ(keys(d.settingFields()), c.settings) << toString(c.kind);
    EXPECT_EQ(d.secretFields().size() + d.settingFields().size(), d.fields.size());
    for (const auto& k : c.secrets) EXPECT_TRUE(d.isSecretKey(k));
    for (const auto& k : c.settings) EXPECT_FALSE(d.isSecretKey(k));
  }
}

TEST(ProviderDescriptors, FieldDetails) {
  struct Case {
    ProviderKind kind;
    std::string_view key;
    ProviderFieldType type;
    bool required;
    std::string_view defaultValue;
    bool hasHelp;
  };
  using T = ProviderFieldType;
  const Case cases[] = {
      {ProviderKind::s3, "endpoint", T::text, true, "", true},
      {ProviderKind::s3, "port", T::number, false, "", true},
      {ProviderKind::s3, "useSsl", T::boolean, true, "true", false},
      {ProviderKind::s3, "region", T::text, true, "us-east-1", false},
      {ProviderKind::webdav, "baseUrl", T::text, true, "", true},
      {ProviderKind::sftp, "port", T::number, true, "22", false},
      {ProviderKind::sftp, "basePath", T::text, true, "/", true},
      {ProviderKind::sftp, "password", T::text, false, "", true},
      {ProviderKind::sftp, "privateKey", T::multiline, false, "", true},
      {ProviderKind::sftp, "privateKeyPassphrase", T::text, false, "", false},
      {ProviderKind::github, "branch", T::text, true, "main", false},
      {ProviderKind::github, "apiBaseUrl", T::text, true, "https://api.github.com", true},
  };
  for (const auto& c : cases) {
    const auto& d = ProviderDescriptor::of(c.kind);
    const ProviderField* found = nullptr;
    for (const auto& f : d.fields)
      if (f.key == c.key) found = &f;
    ASSERT_NE(found, nullptr) << c.key;
    EXPECT_EQ(found->type, c.type) << c.key;
    EXPECT_EQ(found->required, c.required) << c.key;
    EXPECT_EQ(found->defaultValue, c.defaultValue) << c.key;
    EXPECT_EQ(found->help.has_value(), c.hasHelp) << c.key;
  }
  EXPECT_EQ(ProviderDescriptor::of(ProviderKind::sftp).fields[5].label, "Private key");
  EXPECT_EQ(*ProviderDescriptor::of(ProviderKind::sftp).fields[5].help,
            "Paste an OpenSSH private key, not a path to one");
}

TEST(ProviderDescriptors, Subtitle) {
  struct Case {
    ProviderKind kind;
    StringMap settings;
    std::string expected;
  };
  const Case cases[] = {
      {ProviderKind::s3, {}, " \u00b7 "},
      {ProviderKind::webdav, {}, " \u00b7 "},
      {ProviderKind::sftp, {}, "@:"},
      {ProviderKind::github, {}, "/ \u00b7 "},
      {ProviderKind::s3, {{"endpoint", "s3.example.com"}, {"port", ""}, {"bucket", "b"}}, "s3.example.com \u00b7 b"},
      {ProviderKind::s3, {{"endpoint", "minio"}, {"port", "9000"}, {"bucket", "b"}}, "minio:9000 \u00b7 b"},
      {ProviderKind::webdav, {{"baseUrl", "https://d/x"}, {"username", "u"}}, "https://d/x \u00b7 u"},
      {ProviderKind::sftp,
       {{"host", "h"}, {"port", "22"}, {"username", "me"}, {"basePath", "/data"}},
       "me@h:22/data"},
      {ProviderKind::github, {{"owner", "o"}, {"repo", "r"}, {"branch", "main"}}, "o/r \u00b7 main"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ProviderDescriptor::of(c.kind).subtitle(c.settings), c.expected) << toString(c.kind);
}

TEST(ProviderSpec, ValuePrefersSettingsThenSecrets) {
  ProviderSpec spec{ProviderKind::webdav, {{"username", "u"}}, {{"password", "pw"}, {"username", "hidden"}}, ""};
  EXPECT_EQ(spec.value("password"), "pw");
  EXPECT_EQ(spec.value("username"), "u");
  EXPECT_EQ(spec.value("missing"), "");
  EXPECT_EQ(spec.optional("missing"), std::nullopt);
  EXPECT_EQ(spec.optional("password"), "pw");

  ProviderSpec shadowed{ProviderKind::webdav, {{"password", ""}}, {{"password", "pw"}}, ""};
  EXPECT_EQ(shadowed.value("password"), "");
  EXPECT_EQ(shadowed.optional("password"), std::nullopt);
}

TEST(ServerAddresses, UserInformationIsRemoved) {
  struct Case {
    const char* address;
    const char* kept;
  };
  const Case cases[] = {
      {"https://user:secret@host/dav", "https://host/dav"},
      {"https://user@host:8443/remote.php/dav/files/me?x=1#f", "https://host:8443/remote.php/dav/files/me?x=1#f"},
      {"http://a:b@c@host/dav", "http://host/dav"},  // an unescaped "@" in the password goes too
      {"HTTPS://u:p@[::1]:8080/", "HTTPS://[::1]:8080/"},
      {"https://@host/", "https://host/"},
      {"https://u:p@host", "https://host"},
      {"u:p@host/dav", "host/dav"},  // no scheme: the address still starts with its authority
      // Without user information an address is kept exactly as written.
      {"https://host/dav/me@example.com", "https://host/dav/me@example.com"},
      {"https://host?who=a@b", "https://host?who=a@b"},
      {"https://host#a@b", "https://host#a@b"},
      {"https://Host:443//dav/", "https://Host:443//dav/"},
      {"", ""},
      {" https://host ", " https://host "},
      // User information before the scheme or before an address inside the
      // address goes layer after layer, until none is left.
      {"x@https://alice:secret@host/dav", "https://host/dav"},
      {"a@b:c@https://alice:secret@host:8443/dav?q=1#f", "https://host:8443/dav?q=1#f"},
      {"https://x@https://alice:secret@host/dav", "https://https://host/dav"},
      {"x@https://y@https://alice:secret@host/", "https://https://host/"},
      {"https://host://alice:secret@dav", "https://host://dav"},
      {"https://host:/dav", "https://host:/dav"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(withoutUserInfo(c.address), c.kept) << c.address;
    // What is kept is kept again unchanged.
    EXPECT_EQ(withoutUserInfo(c.kept), c.kept) << c.kept;
  }
}

TEST(ServerAddresses, SubtitleShowsNoUserInformation) {
  EXPECT_EQ(ProviderDescriptor::of(ProviderKind::webdav)
                .subtitle({{"baseUrl", "https://me:hunter2@dav.example/files"}, {"username", "me"}}),
            "https://dav.example/files \u00b7 me");
}

}  // namespace
}  // namespace tw::data
