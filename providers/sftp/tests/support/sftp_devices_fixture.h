#pragma once
// Several devices on one remote folder of sshd or rclone serve sftp, each
// with a provider (and a connection) of its own, as from other machines.
// The parameter names the server: SSHD, SSHD_V3 (sshd without using
// posix-rename), RCLONE_SFTP, RCLONE_SFTP_CI (folds case).

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "providers/sftp/sftp_provider.h"
#include "providers/sftp/tests/support/sftp_test_env.h"

namespace tw::providers::testing {

namespace fs = std::filesystem;
using engine::WriteBase;

// SSHD, SSHD without posix-rename, RCLONE_SFTP, RCLONE_SFTP_CI (folds case).
class SftpDevices : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const std::string server = GetParam() == "SSHD_V3" ? "SSHD" : GetParam();
    auto get = [&](const char* key) { return env((server + "_" + key).c_str()).value_or(""); };
    host_ = get("HOST");
    if (host_.empty()) {
      if (std::getenv("TW_TEST_SERVERS")) FAIL() << server << " server variables missing";
      GTEST_SKIP() << server << " server not started";
    }
    port_ = std::stoi(get("PORT"));
    user_ = get("USER");
    password_ = get("PASSWORD");
    local_ = fs::temp_directory_path() / uniqueName("tw-sftp-base");
    fs::create_directories(local_);
    const std::string folder = uniqueName("wb");
    if (server == "SSHD") {
      serverFolder_ = fs::path(get("ROOT")) / folder;
      fs::create_directories(serverFolder_);
      giveTo(user_, serverFolder_);
      basePath_ = serverFolder_.string();
    } else {
      // rclone caches its listings: the folder is made through it.
      basePath_ = "/";
      prefix_ = folder;
      serverFolder_ = fs::path(get("ROOT")) / folder;
      device()->ensureLayoutVersion(1, {});
    }
  }

  void TearDown() override {
    std::error_code ec;
    if (!serverFolder_.empty()) fs::remove_all(serverFolder_, ec);
    if (!local_.empty()) fs::remove_all(local_, ec);
  }

  // A device's provider on the test's folder; `adjust` changes its
  // configuration (a clock, a hook) before it is made.
  std::unique_ptr<SftpProvider> device(const std::function<void(SftpConfig&)>& adjust = {}) {
    auto cfg = SftpConfig::make(host_, port_, user_, password_, std::nullopt, std::nullopt, basePath_, prefix_);
    cfg.posixRename = GetParam() != "SSHD_V3";
    if (adjust) adjust(cfg);
    return std::make_unique<SftpProvider>(cfg, local_ / "known_hosts");
  }

  engine::RemoteEntry put(SftpProvider& p, const std::string& rel, const std::string& data, const WriteBase& base) {
    const auto file = local_ / uniqueName("up");
    writeFile(file, data);
    engine::HashingFileSource src(file, rel, static_cast<int64_t>(data.size()));
    return p.upload(src, base, {});
  }

  // Every listed path; one listed both plainly and as unsettled (a file
  // beside an aside copy of its name) keeps its plain entry.
  std::map<std::string, engine::RemoteEntry> listed(SftpProvider& p) {
    std::map<std::string, engine::RemoteEntry> out;
    p.list(
        [&](engine::RemoteEntry e) {
          if (e.unsettled)
            out.try_emplace(e.relPath, std::move(e));
          else
            out[e.relPath] = std::move(e);
        },
        {});
    return out;
  }

  // The remote tree as a fresh device reads it.
  std::map<std::string, std::string> tree() {
    auto p = device();
    std::map<std::string, std::string> out;
    for (const auto& [rel, e] : listed(*p)) {
      std::string data;
      p->openDownload(rel, [&](std::string_view c) { data.append(c); }, {});
      out[rel] = data;
    }
    return out;
  }

  // Every file below the test's folder as the server's disk holds it, the
  // layout folder left out: temporary and aside files show here.
  std::map<std::string, std::string> diskTree() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(serverFolder_)) {
      const std::string rel = fs::relative(e.path(), serverFolder_).generic_string();
      if (e.is_regular_file() && !rel.starts_with(".tarnwicker/")) out[rel] = readFile(e.path());
    }
    return out;
  }

  std::string host_, user_, password_, basePath_, prefix_;
  int port_ = 0;
  fs::path local_, serverFolder_;
};

using Tree = std::map<std::string, std::string>;

}  // namespace tw::providers::testing
