/*
 * Checks how provider descriptions become configurations, which refusals reach the caller, and
 * that building alone contacts no server. The configuration tests look at the records directly,
 * while the later ones go through buildProvider or testProviderConnection. Tests against a real
 * WebDAV or SSH server take its address and account from environment variables and return early
 * when there is none.
 */
#include "app/services/provider_factory/provider_factory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/errors.h"
#include "engine/tests/support/test_env.h"

namespace tw::app {
namespace {

using data::ProviderKind;
using data::ProviderSpec;
using data::StringMap;
using engine::testing::env;
using engine::testing::withoutServer;

// Builds a spec from literal pairs. A key given twice keeps its last value, because each pair is
// assigned and not inserted.
ProviderSpec spec(ProviderKind kind, std::initializer_list<std::pair<std::string, std::string>> settings,
                  std::initializer_list<std::pair<std::string, std::string>> secrets = {}, std::string prefix = "") {
  ProviderSpec s;
  s.kind = kind;
  for (auto& [k, v] : settings) s.settings[k] = v;
  for (auto& [k, v] : secrets) s.secrets[k] = v;
  s.remotePrefix = std::move(prefix);
  return s;
}

TEST(ProviderFactory, S3SettingsBecomeTheConfiguration) {
  struct Case {
    const char* port;
    const char* useSsl;
    const char* region;
    std::optional<int64_t> wantPort;
    bool wantSsl;
    const char* wantRegion;
  };
  // The second row leaves everything empty and gets the defaults: no port, HTTPS on, "us-east-1".
  // The last row shows that a region such as "auto" passes through unchanged.
  const Case cases[] = {
      {"9000", "true", "eu-west-1", 9000, true, "eu-west-1"},
      {"", "", "", std::nullopt, true, "us-east-1"},
      {"abc", "False", "", std::nullopt, true, "us-east-1"},  // only the exact text turns HTTPS off
      {"443", "false", "auto", 443, false, "auto"},
  };
  for (const auto& c : cases) {
    auto config = s3ConfigFor(spec(ProviderKind::s3,
                                   {{"endpoint", "s3.example.com"},
                                    {"port", c.port},
                                    {"useSsl", c.useSsl},
                                    {"region", c.region},
                                    {"bucket", "photos"}},
                                   {{"accessKey", "AK"}, {"secretKey", "SK"}}, " /a//b/ "));
    // Names the row in a failure message, since the checks below are the same for each row.
    SCOPED_TRACE(std::string(c.port) + "/" + c.useSsl + "/" + c.region);
    EXPECT_EQ(config.endpoint, "s3.example.com");
    EXPECT_EQ(config.port, c.wantPort);
    EXPECT_EQ(config.useSsl, c.wantSsl);
    EXPECT_EQ(config.region, c.wantRegion);
    EXPECT_EQ(config.accessKey, "AK");
    EXPECT_EQ(config.secretKey, "SK");
    EXPECT_EQ(config.bucket, "photos");
    // From " /a//b/ ": the outer spaces and slashes go, and the doubled slash becomes one.
    EXPECT_EQ(config.prefix, "a/b");
  }
}

TEST(ProviderFactory, SftpSettingsBecomeTheConfiguration) {
  auto config =
      sftpConfigFor(spec(ProviderKind::sftp, {{"host", "h"}, {"port", "abc"}, {"username", "u"}, {"basePath", ""}},
                         {{"privateKey", "KEY"}, {"privateKeyPassphrase", ""}}, "x/"));
  EXPECT_EQ(config.host, "h");
  // "abc" is no number, so the SFTP default applies, where S3 would have no port at all.
  EXPECT_EQ(config.port, 22);
  EXPECT_EQ(config.username, "u");
  EXPECT_EQ(config.basePath, "/");
  EXPECT_EQ(config.privateKey, "KEY");
  // The passphrase was given as an empty text and the password below not at all; both read as
  // absent.
  EXPECT_EQ(config.privateKeyPassphrase, std::nullopt);
  EXPECT_EQ(config.password, std::nullopt);
  EXPECT_EQ(config.prefix, "x");

  auto withPort = sftpConfigFor(
      spec(ProviderKind::sftp, {{"host", "h"}, {"port", "2222"}, {"basePath", "/srv//data/"}}, {{"password", "pw"}}));
  EXPECT_EQ(withPort.port, 2222);
  // The base path keeps its leading slash, unlike the remote prefix: "/srv//data/" becomes
  // "/srv/data", while "x/" above became "x".
  EXPECT_EQ(withPort.basePath, "/srv/data");
  EXPECT_EQ(withPort.password, "pw");
}

TEST(ProviderFactory, WebDavSettingsBecomeTheConfiguration) {
  auto config = webDavConfigFor(spec(ProviderKind::webdav,
                                     {{"baseUrl", "https://dav.example.com/remote.php/dav"}, {"username", "me"}},
                                     {{"password", "pw"}}, "/Photos/2024/"));
  EXPECT_EQ(config.username, "me");
  EXPECT_EQ(config.password, "pw");
  // A remote prefix is relative, so the slashes at both ends of "/Photos/2024/" are dropped.
  EXPECT_EQ(config.prefix, "Photos/2024");
}

TEST(ProviderFactory, RefusalsReachTheCaller) {
  ProviderEnvironment env;
  try {
    buildProvider(spec(ProviderKind::github, {{"owner", "o"}}), env);
    // Reached only when building returned instead of throwing; without it a missing refusal would
    // pass unnoticed.
    FAIL();
  } catch (const UnsupportedError& e) {
    // The error type puts "Unsupported operation: " before the message given in the factory.
    EXPECT_STREQ(e.what(), "Unsupported operation: The GitHub provider is not connected yet");
  }
  // The refusal comes from the build step inside the connection test and keeps its type on the way
  // out.
  EXPECT_THROW(testProviderConnection(spec(ProviderKind::github, {}), env), UnsupportedError);
  try {
    // The password is present but empty, which counts as none, so the account has no credential
    // left.
    buildProvider(spec(ProviderKind::sftp, {{"host", "h"}, {"username", "u"}}, {{"password", ""}}), env);
    FAIL();
  } catch (const ArgumentError& e) {
    EXPECT_NE(std::string(e.what()).find("SFTP needs either a password or a private key"), std::string::npos);
  }
  // The address parser's own refusal passes through.
  try {
    buildProvider(spec(ProviderKind::webdav, {{"baseUrl", "not a url"}}), env);
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("Not a valid URL"), std::string::npos) << e.what();
  }
}

TEST(ProviderFactory, EachKindBuildsWithoutConnecting) {
  // Only the known hosts path is given; the stall time and the clock keep their defaults.
  ProviderEnvironment env{std::filesystem::temp_directory_path() / "tw-factory-known-hosts"};
  // Hosts that do not exist: building must not try to reach them.
  for (auto s : {spec(ProviderKind::s3, {{"endpoint", "nowhere.invalid"}, {"bucket", "b"}}),
                 spec(ProviderKind::webdav, {{"baseUrl", "http://nowhere.invalid/dav"}}),
                 spec(ProviderKind::sftp, {{"host", "nowhere.invalid"}, {"username", "u"}}, {{"password", "p"}})}) {
    // The ".invalid" ending is reserved and never resolves, so a build that tried to connect would
    // fail here.
    auto provider = buildProvider(s, env);
    ASSERT_NE(provider, nullptr);
    disposeProvider(std::move(provider));
  }
  // A null provider must be accepted, so a caller need not check before disposing.
  disposeProvider(nullptr);
}

// The connection test against real servers: success, refused credentials,
// and a server that is not there. Each disposes its provider (an SFTP
// session left open would keep sshd's child alive; sshd's log shows it).
TEST(ProviderFactory, ConnectionTestAgainstApacheWebDav) {
  if (withoutServer("TW_APACHE_WEBDAV_URL", "no WebDAV server")) return;
  auto url = env("TW_APACHE_WEBDAV_URL");
  // Named e because env is the function here that reads the server's address and account.
  ProviderEnvironment e;
  auto good = spec(ProviderKind::webdav, {{"baseUrl", *url}, {"username", *env("TW_APACHE_WEBDAV_USER")}},
                   {{"password", *env("TW_APACHE_WEBDAV_PASSWORD")}});
  EXPECT_NO_THROW(testProviderConnection(good, e));
  // A copy that differs in the password alone, so the refusal below can have no other cause.
  auto bad = good;
  bad.secrets["password"] = "wrong";
  try {
    testProviderConnection(bad, e);
    FAIL();
  } catch (const StateError& err) {
    EXPECT_STREQ(err.what(), "Bad state: WebDAV rejected these credentials");
  }
}

TEST(ProviderFactory, ConnectionTestAgainstSshd) {
  if (withoutServer("SSHD_PORT", "no sshd")) return;
  auto port = env("SSHD_PORT");
  // The process number keeps test runs going on at the same time out of each other's known hosts
  // file.
  auto dir = std::filesystem::temp_directory_path() / ("tw-factory-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ProviderEnvironment e{dir / "known_hosts"};
  auto good = spec(
      ProviderKind::sftp,
      {{"host", *env("SSHD_HOST")}, {"port", *port}, {"username", *env("SSHD_USER")}, {"basePath", *env("SSHD_ROOT")}},
      {{"password", *env("SSHD_PASSWORD")}});
  EXPECT_NO_THROW(testProviderConnection(good, e));
  // The first successful connection recorded the host key.
  EXPECT_TRUE(std::filesystem::exists(e.knownHostsFile));
  // Same server and working credentials, but a base folder that does not exist: the connection
  // test has to look at the folder too, not only log in.
  auto notDir = good;
  notDir.settings["basePath"] = *env("SSHD_ROOT") + "/missing-folder";
  EXPECT_THROW(testProviderConnection(notDir, e), StateError);
  // The checks above do not end the test when they fail, so the folder is removed in that case as
  // well.
  std::filesystem::remove_all(dir);
}

TEST(ProviderFactory, ConnectionTestOfAnUnreachableServerFails) {
  ProviderEnvironment e;
  // Port 9 on loopback: nothing listens there in the test machines.
  auto s = spec(ProviderKind::webdav, {{"baseUrl", "http://127.0.0.1:9/dav/"}, {"username", "u"}}, {{"password", "p"}});
  try {
    // The failure has to come through the disposal unchanged, still a SocketError; another type
    // would not be caught below.
    testProviderConnection(s, e);
    FAIL();
  } catch (const SocketError& err) {
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // prefix and leaves the system's own wording after it open.
    EXPECT_EQ(std::string(err.what()).rfind("SocketException: ", 0), 0u);
  }
}

}  // namespace
}  // namespace tw::app
