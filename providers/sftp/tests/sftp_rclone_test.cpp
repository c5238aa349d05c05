// The SFTP provider against rclone serve sftp (tests/servers/rclone_sftp.sh),
// a server with another implementation than OpenSSH's.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/digest.h"
#include "providers/sftp/sftp_errors.h"
#include "providers/sftp/sftp_provider.h"
#include "providers/sftp/tests/support/sshd_fixture.h"

namespace tw::providers {
namespace {

namespace fs = std::filesystem;

TEST(RcloneSftp, RoundTrip) {
  std::string host, port, user, password, root;
  TW_REQUIRE_ENV(host, "RCLONE_SFTP_HOST");
  TW_REQUIRE_ENV(port, "RCLONE_SFTP_PORT");
  TW_REQUIRE_ENV(user, "RCLONE_SFTP_USER");
  TW_REQUIRE_ENV(password, "RCLONE_SFTP_PASSWORD");
  TW_REQUIRE_ENV(root, "RCLONE_SFTP_ROOT");
  const std::string base = testing::uniqueName("r");
  const fs::path local = fs::temp_directory_path() / testing::uniqueName("tw-rclone-local");
  fs::create_directories(local);
  const auto known = local / "known_hosts";

  // rclone caches its listings, so the folders are made through it: the
  // layout marker makes the prefix, uploads make the rest.
  SftpProvider p(SftpConfig::make(host, std::stoi(port), user, password, std::nullopt, std::nullopt, "/", base + "/R"),
                 known);
  p.testConnection();
  // rclone writes its files behind the SFTP answers, so everything is read
  // back through the server.
  const auto download = [&](const std::string& rel) {
    std::string back;
    p.openDownload(rel, [&](std::string_view c) { back.append(c); }, {});
    return back;
  };
  p.ensureLayoutVersion(1, {});
  EXPECT_EQ(download(".tarnwicker/format"), "1\n");

  const std::map<std::string, std::string> files = {
      {"top.txt", "top"}, {"a/b/nested.bin", pseudoRandom(3u << 20, 11)}, {"a/empty.txt", ""}};
  for (const auto& [rel, data] : files) {
    const auto file = local / testing::uniqueName("up");
    testing::writeFile(file, data);
    engine::HashingFileSource src(file, rel, static_cast<int64_t>(data.size()));
    const auto e = p.upload(src, {});
    EXPECT_EQ(e.relPath, rel);
    EXPECT_EQ(e.size, static_cast<int64_t>(data.size()));
    EXPECT_TRUE(e.modifiedMs.has_value());
  }

  std::map<std::string, engine::RemoteEntry> listed;
  p.list([&](engine::RemoteEntry e) { listed[e.relPath] = e; }, {});
  ASSERT_EQ(listed.size(), files.size());
  for (const auto& [rel, data] : files) {
    EXPECT_EQ(listed[rel].size, static_cast<int64_t>(data.size())) << rel;
    EXPECT_TRUE(download(rel) == data) << rel;
  }

  p.remove("a/b/nested.bin", {});
  EXPECT_NO_THROW(p.remove("a/b/nested.bin", {}));
  try {
    std::string ignored;
    p.openDownload("a/b/nested.bin", [&](std::string_view c) { ignored.append(c); }, {});
    FAIL();
  } catch (const SftpStatusError& e) {
    EXPECT_EQ(e.code(), kSftpNoSuchFile);
  }
  p.close();
  fs::remove_all(local);
  fs::remove_all(fs::path(root) / base);
}

}  // namespace
}  // namespace tw::providers
