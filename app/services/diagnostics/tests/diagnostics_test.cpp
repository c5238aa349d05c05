#include "app/services/diagnostics/diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::app {
namespace {

using data::ProviderKind;

// The last line, which names the error categories.
std::string errorsLine(const std::vector<std::string>& errors) {
  auto text = buildDiagnostics("1.0.0", errors, 1, {});
  return text.substr(text.rfind('\n') + 1);
}

TEST(Diagnostics, SixLinesWithNothingConfigured) {
  EXPECT_EQ(buildDiagnostics("1.4.0", {}, 0, {}),
            "Tarnwicker diagnostics\n"
            "App version: 1.4.0\n"
            "OS: windows\n"
            "Provider: none\n"
            "Pairings: 0\n"
            "Errors: none");
}

TEST(Diagnostics, DistinctKindsAndCategoriesInOrderOfFirstAppearance) {
  auto text = buildDiagnostics(
      "2.0.1", {"SocketException: a", "Bad state: Folder unreachable", "Connection reset"}, 3,
      {ProviderKind::s3, ProviderKind::s3, ProviderKind::webdav, ProviderKind::s3, ProviderKind::sftp});
  EXPECT_EQ(text,
            "Tarnwicker diagnostics\n"
            "App version: 2.0.1\n"
            "OS: windows\n"
            "Provider: s3, webdav, sftp\n"
            "Pairings: 3\n"
            "Errors: network, files");
}

TEST(Diagnostics, ErrorCategories) {
  struct Case {
    const char* error;
    const char* category;
  };
  const Case cases[] = {
      {"SocketException: Connection refused", "network"},
      {"TimeoutException: no answer", "network"},
      {"Bad state: CONNECTION closed", "network"},
      {"Bad state: No WebDAV collection at https://dav.example.com/remote.php/dav/ (server answered 404)", "network"},
      {"Account not found or credentials missing", "credentials"},  // before "account"
      {"Bad state: WebDAV rejected these credentials", "credentials"},
      {"Authentication failed: wrong password", "credentials"},
      {"S3 error 401 Unauthorized", "credentials"},
      {"S3 error 403: Forbidden", "credentials"},
      {"Bad state: Folder unreachable", "files"},
      {"PathNotFoundException: Cannot open file, path = 'C:\\Users\\ann\\a.txt'", "files"},
      {"Cannot create directory", "files"},
      {"Invalid PATH", "files"},
      {"Bad state: /srv/data is not a directory", "files"},
      {"a/b", "files"},
      {"Bad state: The account is gone", "configuration"},
      {"Unsupported operation: The GitHub provider is not connected yet", "configuration"},
      {"Unknown error", "other"},
      {"", "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(errorsLine({c.error}), std::string("Errors: ") + c.category);
  }
  // Two pairings failing alike give the category once.
  EXPECT_EQ(errorsLine({"SocketException: x", "TimeoutException: y"}), "Errors: network");
}

// Error texts as the providers and the worker really write them carry hosts,
// users, paths and sometimes a secret; none of it may reach the clipboard.
TEST(Diagnostics, RevealsNoHostPathNameOrCredential) {
  const std::vector<std::string> errors = {
      "SocketException: Failed to connect to nas.home.example port 5006 after 3 ms: Couldn't connect to server",
      "Bad state: Cannot open /home/ann/photos on sftp.example.org: Permission denied",
      "PathNotFoundException: Cannot open directory, path = '/home/ann/Documents/Taxes 2025' (OS Error: No such "
      "file or directory, errno = 2)",
      "Bad state: Sync isolate error: Authentication failed for user ann with password hunter2-secret",
      "S3 error 403 at https://minio.lan:9000/family-bucket?X-Amz-Credential=AKIAEXAMPLEKEY123",
      "-----BEGIN OPENSSH PRIVATE KEY----- b3BlbnNzaC1rZXktdjEAAAAA",
  };
  auto text = buildDiagnostics("1.4.0", errors, 2, {ProviderKind::sftp, ProviderKind::webdav, ProviderKind::s3});
  for (const char* secret : {"nas.home.example", "5006", "ann", "photos", "sftp.example.org", "Documents", "Taxes",
                             "hunter2", "minio", "9000", "family-bucket", "AKIA", "PRIVATE", "b3Bl", "/"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " leaked into:\n" << text;
  }
  EXPECT_EQ(text.substr(text.rfind('\n') + 1), "Errors: network, files, credentials, other");
}

}  // namespace
}  // namespace tw::app
