#pragma once
// The set-up the tests against the loopback WebDAV servers share: the
// server the test's parameter names, a folder of the test's own on it and
// a local folder beside.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "engine/src/apply/hashing_file_source.h"

#include "providers/http/http_client.h"
#include "providers/webdav/src/uri.h"
#include "providers/webdav/tests/webdav_server_env.h"
#include "providers/webdav/webdav_provider.h"

namespace tw::providers::webdav_test {

// `size` bytes that do not compress, the same for the same seed.
inline std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

class ServerFolderTest : public ::testing::TestWithParam<std::string> {
 protected:
  // The server of the variables' `stem` (`label` names it in the messages):
  // a test skips without it, or fails when the servers were promised. Then
  // the folders: "<remoteStem>-…" on the server, "<localStem>-…" here.
  void openFolders(const std::string& stem, const std::string& label, const std::string& remoteStem,
                   const std::string& localStem) {
    auto env = serverEnv(stem);
    if (!env) {
      if (std::getenv("TW_TEST_SERVERS")) FAIL() << label << " server variables missing";
      GTEST_SKIP() << label << " server not started";
    }
    env_ = *env;
    root_ = uniqueName(remoteStem);
    // The pairing's remote folder must exist; the provider creates only
    // folders below it.
    HttpClient client;
    auto response = client.send({.method = "MKCOL", .url = env_.url + root_ + "/", .headers = {auth()}});
    ASSERT_EQ(response.status, 201);
    local_ = std::filesystem::temp_directory_path() / uniqueName(localStem);
    std::filesystem::create_directories(local_);
  }

  HttpHeader auth() const { return {"authorization", "Basic " + webdav::base64(env_.user + ":" + env_.password)}; }
  // "http://host:port" of the server, for a fault front before it.
  std::string origin() const { return env_.url.substr(0, env_.url.find('/', env_.url.find("//") + 2)); }

  // A new local file of `content`, named by a count.
  std::filesystem::path localFile(const std::string& content) {
    auto file = local_ / std::to_string(files_++);
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }
  std::unique_ptr<engine::HashingFileSource> source(const std::string& relPath, const std::string& content) {
    return engine::HashingFileSource::forFile(localFile(content), relPath);
  }
  // Every entry below the provider's folder, by path.
  static std::map<std::string, engine::RemoteEntry> listAll(WebDavProvider& p) {
    std::map<std::string, engine::RemoteEntry> entries;
    p.list([&](engine::RemoteEntry e) { entries.emplace(e.relPath, e); }, {});
    return entries;
  }

  ServerEnv env_;
  std::string root_;  // the test's folder below env_.url
  std::filesystem::path local_;
  int files_ = 0;
};

}  // namespace tw::providers::webdav_test
