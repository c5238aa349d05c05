#include "app/l10n/provider_localizations.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>


namespace tw::l10n {
namespace {

using data::ProviderDescriptor;
using data::ProviderKind;
using data::StringMap;

// Texts of one language for the checks below, spelled out so the tests do
// not restate the catalogue lookups.
struct Words {
  const char* code;
  const char* s3Label;
  const char* sftpSummary;
  const char* useHttps;
  const char* repository;
  const char* endpointLabel;
  const char* remoteFolder;
  const char* remotePrefix;
  const char* repositoryFolder;
  const char* helperPort;
  const char* helperPassword;
  const char* endpointRequired;
  const char* portNotNumber;
  const char* serverUrlRequired;
  const char* passwordOrKey;
  const char* scheme;
  const char* invalidUrl;
};

const Words kWords[] = {
    {"en", "S3-compatible", "Any SSH server, with a password or a private key", "Use HTTPS", "Repository", "Endpoint",
     "Remote folder", "Remote prefix", "Repository folder", "Leave empty for the protocol default",
     "Leave empty when using a private key", "Endpoint is required", "Port must be a number", "Server URL is required",
     "Enter a password or a private key", "Server URL must start with http:// or https://",
     "Server URL is not a valid address"},
    {"de", "S3-kompatibel", "Jeder SSH-Server, mit Passwort oder privatem Schlüssel", "HTTPS verwenden", "Repository",
     "Endpunkt", "Entfernter Ordner", "Entferntes Präfix", "Repository-Ordner",
     "Lass das Feld leer für den Standard des Protokolls",
     "Lass das Feld leer, wenn du einen privaten Schlüssel verwendest", "Endpunkt ist erforderlich",
     "Port muss eine Zahl sein", "Server-URL ist erforderlich", "Gib ein Passwort oder einen privaten Schlüssel ein",
     "Die Server-URL muss mit http:// oder https:// beginnen", "Die Server-URL ist keine gültige Adresse"},
    {"es", "Compatible con S3", "Cualquier servidor SSH, con contraseña o clave privada", "Usar HTTPS", "Repositorio",
     "Endpoint", "Carpeta remota", "Prefijo remoto", "Carpeta del repositorio",
     "Déjalo vacío para usar el predeterminado del protocolo", "Déjalo vacío si usas una clave privada",
     "El campo Endpoint es obligatorio", "El campo Puerto debe ser un número",
     "El campo URL del servidor es obligatorio",
     "Introduce una contraseña o una clave privada", "La URL del servidor debe empezar por http:// o https://",
     "La URL del servidor no es una dirección válida"},
};

class ProviderTextsTest : public ::testing::TestWithParam<Words> {
 protected:
  ProviderLocalizations texts() const { return ProviderLocalizations(l10n_); }
  const AppLocalizations l10n_ = lookupAppLocalizations(Locale{GetParam().code});
};

TEST_P(ProviderTextsTest, NamesAndLabels) {
  const Words& w = GetParam();
  auto t = texts();
  EXPECT_EQ(t.providerLabel(ProviderKind::s3), w.s3Label);
  EXPECT_EQ(t.providerLabel(ProviderKind::webdav), "WebDAV");
  EXPECT_EQ(t.providerLabel(ProviderKind::sftp), "SFTP");
  EXPECT_EQ(t.providerLabel(ProviderKind::github), "GitHub");
  EXPECT_EQ(t.providerSummary(ProviderKind::sftp), w.sftpSummary);
  EXPECT_EQ(t.providerSummary(ProviderKind::s3), "AWS S3, Cloudflare R2, Backblaze B2, MinIO, Wasabi");
  EXPECT_EQ(t.providerFieldLabel("useSsl"), w.useHttps);
  EXPECT_EQ(t.providerFieldLabel("repo"), w.repository);
  EXPECT_EQ(t.providerFieldLabel("endpoint"), w.endpointLabel);
  EXPECT_EQ(t.providerFieldLabel("customHeader"), "customHeader");
  EXPECT_EQ(t.providerFieldLabel(""), "");
  EXPECT_EQ(t.providerPrefixLabel(ProviderKind::webdav), w.remoteFolder);
  EXPECT_EQ(t.providerPrefixLabel(ProviderKind::sftp), w.remoteFolder);
  EXPECT_EQ(t.providerPrefixLabel(ProviderKind::s3), w.remotePrefix);
  EXPECT_EQ(t.providerPrefixLabel(ProviderKind::github), w.repositoryFolder);
}

TEST_P(ProviderTextsTest, HelpersOnlyWhereTheKindHasThem) {
  const Words& w = GetParam();
  auto t = texts();
  EXPECT_EQ(t.providerFieldHelper(ProviderKind::s3, "port"), std::optional<std::string>(w.helperPort));
  EXPECT_EQ(t.providerFieldHelper(ProviderKind::sftp, "password"), std::optional<std::string>(w.helperPassword));
  EXPECT_EQ(t.providerFieldHelper(ProviderKind::sftp, "port"), std::nullopt);
  EXPECT_EQ(t.providerFieldHelper(ProviderKind::s3, "region"), std::nullopt);
  EXPECT_EQ(t.providerFieldHelper(ProviderKind::sftp, "endpoint"), std::nullopt);
  EXPECT_EQ(t.providerFieldHelper(ProviderKind::webdav, "password"), std::nullopt);
  EXPECT_EQ(t.providerFieldHelper(ProviderKind::github, "branch"), std::nullopt);
  // Every kind/key pair that has a helper, and nothing else, across all kinds.
  int helpers = 0;
  for (const ProviderDescriptor& d : ProviderDescriptor::all())
    for (const auto& f : d.fields) {
      auto h = t.providerFieldHelper(d.kind, f.key);
      if (h) {
        ++helpers;
        EXPECT_FALSE(h->empty());
      }
    }
  EXPECT_EQ(helpers, 9);
  EXPECT_TRUE(t.providerFieldHelper(ProviderKind::s3, "endpoint")->find("s3.amazonaws.com") != std::string::npos);
  EXPECT_TRUE(t.providerFieldHelper(ProviderKind::webdav, "baseUrl")->find("/remote.php/dav/files/") !=
              std::string::npos);
}

StringMap s3Values(const char* endpoint, const char* port) {
  return {{"endpoint", endpoint}, {"port", port},       {"useSsl", "true"},  {"region", "us-east-1"},
          {"bucket", "b"},        {"accessKey", "AK"}, {"secretKey", "SK"}};
}

TEST_P(ProviderTextsTest, Validation) {
  const Words& w = GetParam();
  auto t = texts();
  const auto& s3 = ProviderDescriptor::of(ProviderKind::s3);
  const auto& sftp = ProviderDescriptor::of(ProviderKind::sftp);
  const auto& webdav = ProviderDescriptor::of(ProviderKind::webdav);
  using O = std::optional<std::string>;

  // The first field in descriptor order decides, before the port's number check.
  EXPECT_EQ(t.providerValidation(s3, s3Values("", "abc")), O(w.endpointRequired));
  EXPECT_EQ(t.providerValidation(s3, s3Values("  ", "abc")), O(w.endpointRequired));
  EXPECT_EQ(t.providerValidation(s3, s3Values("s3.example", "abc")), O(w.portNotNumber));
  EXPECT_EQ(t.providerValidation(s3, s3Values("s3.example", "4 43")), O(w.portNotNumber));
  EXPECT_EQ(t.providerValidation(s3, s3Values("s3.example", "443x")), O(w.portNotNumber));
  EXPECT_EQ(t.providerValidation(s3, s3Values("s3.example", "+")), O(w.portNotNumber));
  EXPECT_EQ(t.providerValidation(s3, s3Values("s3.example", " 443 ")), std::nullopt);
  EXPECT_EQ(t.providerValidation(s3, s3Values("s3.example", "-1")), std::nullopt);
  EXPECT_EQ(t.providerValidation(s3, s3Values("s3.example", "")), std::nullopt);
  EXPECT_EQ(t.providerValidation(s3, StringMap{}), O(w.endpointRequired));

  StringMap base{{"host", "h"}, {"port", "22"}, {"username", "u"}, {"basePath", "/"}};
  EXPECT_EQ(t.providerValidation(sftp, base), O(w.passwordOrKey));
  auto withPassword = base;
  withPassword["password"] = "secret";
  EXPECT_EQ(t.providerValidation(sftp, withPassword), std::nullopt);
  auto withKey = base;
  withKey["privateKey"] = "-----BEGIN OPENSSH PRIVATE KEY-----";
  EXPECT_EQ(t.providerValidation(sftp, withKey), std::nullopt);
  auto blanks = base;
  blanks["password"] = "  ";  // counts as given
  EXPECT_EQ(t.providerValidation(sftp, blanks), std::nullopt);
  auto noHost = withPassword;
  noHost["host"] = "";
  EXPECT_NE(t.providerValidation(sftp, noHost), std::nullopt);

  auto dav = [](const char* url) { return StringMap{{"baseUrl", url}, {"username", "u"}, {"password", "p"}}; };
  EXPECT_EQ(t.providerValidation(webdav, dav("ftp://host")), O(w.scheme));
  EXPECT_EQ(t.providerValidation(webdav, dav("HTTPS://host")), O(w.scheme));
  EXPECT_EQ(t.providerValidation(webdav, dav("")), O(w.serverUrlRequired));
  EXPECT_EQ(t.providerValidation(webdav, dav("http://host:port/")), O(w.invalidUrl));
  EXPECT_EQ(t.providerValidation(webdav, dav("https://host/a b")), O(w.invalidUrl));
  EXPECT_EQ(t.providerValidation(webdav, dav("https://cloud.example.com/remote.php/dav/files/me")), std::nullopt);
  EXPECT_EQ(t.providerValidation(webdav, dav("http://[::1]:8080/dav/")), std::nullopt);
  EXPECT_EQ(t.providerValidation(webdav, dav("https://u%40x:pw@host/%7Euser/?q=1#top")), std::nullopt);
  // Parses as a relative reference, but it is not an http address.
  EXPECT_EQ(t.providerValidation(webdav, dav("host/dav")), O(w.scheme));
}

INSTANTIATE_TEST_SUITE_P(Languages, ProviderTextsTest, ::testing::ValuesIn(kWords),
                         [](const auto& info) { return std::string(info.param.code); });

TEST(UriReference, Grammar) {
  struct Row {
    const char* text;
    bool valid;
  };
  const Row rows[] = {
      {"", true},
      {"https://host", true},
      {"https://host:443/a/b?x=1&y=2#f", true},
      {"http://user:pw@host/", true},
      {"http://[2001:db8::1]/", true},
      {"http://[v1.fe]/", true},
      {"mailto:a@b", true},
      {"relative/path", true},
      {"/abs/path", true},
      {"//host/path", true},
      {"a%20b", true},
      {"http://host:abc/", false},
      {"http://[::1/", false},
      {"http://ho st/", false},
      {"a b", false},
      {"a%2", false},
      {"a%zz", false},
      {"1http://host", false},
      {":nothing", false},
      {"http://host/#a#b", false},
      {"http://h^st/", false},
      {"http://host/\"q\"", false},
  };
  for (const Row& r : rows) EXPECT_EQ(isUriReference(r.text), r.valid) << r.text;
}

}  // namespace
}  // namespace tw::l10n
