/*
 * SetUp takes the server's address, credentials and key files from environment variables, then
 * makes two folders: one under the server's root, handed to the server's user, and one local for
 * known hosts and upload sources. config turns an Auth into a configuration for that remote
 * folder, and provider makes a provider from it with the ed25519 key. Tests pass such a provider
 * to upload, download and list. TearDown removes both folders.
 */
#pragma once
// A test fixture for the SFTP provider against the sshd of
// tests/servers/sshd.sh: a fresh folder of the server's user per test, a
// known-hosts file of its own and helpers for transfers.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/src/apply/hashing_file_source.h"
#include "providers/sftp/sftp_provider.h"
#include "providers/sftp/tests/support/sftp_test_env.h"

// Cases name only the fields they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tw::providers {

namespace fs = std::filesystem;
using testing::readFile;
using testing::uniqueName;
using testing::writeFile;

// With its defaults config sets no password, key or passphrase. A wrong value wins over the real
// one, even when the flag is set too.
struct Auth {
  bool password = false;
  std::string keys;  // names of key files, "+" between: "ed25519", "stranger+ed25519"
  bool passphrase = false;
  std::string wrongPassword;    // offered instead of the real one
  std::string wrongPassphrase;  // offered instead of the real one
};

class SshdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The macro returns from SetUp when a variable is missing, so both folder paths stay empty and
    // TearDown has nothing to remove.
    TW_REQUIRE_ENV(host_, "SSHD_HOST");
    std::string port;
    TW_REQUIRE_ENV(port, "SSHD_PORT");
    port_ = std::stoi(port);
    TW_REQUIRE_ENV(user_, "SSHD_USER");
    TW_REQUIRE_ENV(password_, "SSHD_PASSWORD");
    std::string root, ed, rsa, stranger;
    TW_REQUIRE_ENV(root, "SSHD_ROOT");
    TW_REQUIRE_ENV(ed, "SSHD_KEY_ED25519");
    TW_REQUIRE_ENV(rsa, "SSHD_KEY_RSA");
    TW_REQUIRE_ENV(stranger, "SSHD_KEY_STRANGER");
    TW_REQUIRE_ENV(rsaPassphrase_, "SSHD_KEY_RSA_PASSPHRASE");
    TW_REQUIRE_ENV(hostKeyPub_, "SSHD_HOST_KEY_PUB");
    TW_REQUIRE_ENV(log_, "SSHD_LOG");
    keys_["ed25519"] = readFile(ed);
    keys_["rsa"] = readFile(rsa);
    keys_["stranger"] = readFile(stranger);
    base_ = fs::path(root) / uniqueName("t");
    fs::create_directories(base_);
    testing::giveTo(user_, base_);
    local_ = fs::temp_directory_path() / uniqueName("tw-sftp-local");
    fs::create_directories(local_);
    knownHosts_ = local_ / "known_hosts";
  }

  void TearDown() override {
    std::error_code ec;
    if (!base_.empty()) fs::remove_all(base_, ec);
    if (!local_.empty()) fs::remove_all(local_, ec);
  }

  SftpConfig config(const Auth& a, std::string_view prefix = "", int port = 0) const {
    std::optional<std::string> pw, key, pass;
    if (a.password) pw = password_;
    if (!a.wrongPassword.empty()) pw = a.wrongPassword;
    if (!a.keys.empty()) {
      std::string text;
      std::string names = a.keys;
      // For "stranger+ed25519" the first pass finds "+" at 8, takes "stranger" and goes on at 9;
      // the second finds none, takes the rest and ends. The key texts are joined in that order. A
      // name SetUp did not load makes at() throw.
      for (std::size_t pos = 0; pos != std::string::npos;) {
        const auto plus = names.find('+', pos);
        text += keys_.at(names.substr(pos, plus == std::string::npos ? plus : plus - pos));
        pos = plus == std::string::npos ? plus : plus + 1;
      }
      key = text;
    }
    if (a.passphrase) pass = rsaPassphrase_;
    if (!a.wrongPassphrase.empty()) pass = a.wrongPassphrase;
    // Port 0 means the server's own; another one leads through a relay, say.
    auto c = SftpConfig::make(host_, port ? port : port_, user_, pw, key, pass, base_.string(), prefix);
    // Read at each call, so a test must change posixRename_ before it makes its provider.
    c.posixRename = posixRename_;
    return c;
  }

  std::unique_ptr<SftpProvider> provider(std::string_view prefix = "", int port = 0) {
    return std::make_unique<SftpProvider>(config(Auth{.keys = "ed25519"}, prefix, port), knownHosts_);
  }

  fs::path localFile(const std::string& name, std::string_view data) {
    const auto p = local_ / name;
    writeFile(p, data);
    return p;
  }

  engine::RemoteEntry upload(SftpProvider& p, const std::string& rel, std::string_view data) {
    // A new name each time, so repeated uploads never share a source file; the files stay until
    // TearDown.
    const auto file = localFile(uniqueName("up"), data);
    engine::HashingFileSource src(file, rel, static_cast<int64_t>(data.size()));
    return p.upload(src, {});
  }

  std::string download(SftpProvider& p, const std::string& rel) {
    std::string out;
    p.openDownload(rel, [&](std::string_view c) { out.append(c); }, {});
    return out;
  }

  std::vector<engine::RemoteEntry> list(SftpProvider& p) {
    std::vector<engine::RemoteEntry> out;
    p.list([&](engine::RemoteEntry e) { out.push_back(std::move(e)); }, {});
    return out;
  }

  std::string host_, user_, password_, rsaPassphrase_, hostKeyPub_, log_;
  int port_ = 0;
  bool posixRename_ = true;  // false: uploads replace files the other way
  std::map<std::string, std::string> keys_;
  fs::path base_, local_, knownHosts_;
};

// A xorshift generator: the same length and seed give the same bytes again. The 1 added keeps seed
// 0 from starting at state 0, which would yield only zeros. The last copy is cut to fit: 10 bytes
// are filled as 8 and 2.
inline std::string pseudoRandom(std::size_t n, uint64_t seed) {
  std::string s(n, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(s.data() + i, &x, std::min<std::size_t>(8, n - i));
  }
  return s;
}

}  // namespace tw::providers
