// The SFTP provider against rclone serve sftp (tests/servers/rclone_sftp.sh),
// a server with another implementation than OpenSSH's.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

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

TEST(RcloneSftp, UploadsReportWhatLaterListingsShowAndReplaceWhole) {
  // rclone finishes a file when it is closed: size and time read before the
  // close can differ from those it lists afterwards, which the next run would
  // take for another device's edit. Many small uploads at once, as a run at
  // concurrency 8 makes them, each into one of a few new folders.
  std::string host, port, user, password, root;
  TW_REQUIRE_ENV(host, "RCLONE_SFTP_HOST");
  TW_REQUIRE_ENV(port, "RCLONE_SFTP_PORT");
  TW_REQUIRE_ENV(user, "RCLONE_SFTP_USER");
  TW_REQUIRE_ENV(password, "RCLONE_SFTP_PASSWORD");
  TW_REQUIRE_ENV(root, "RCLONE_SFTP_ROOT");
  const std::string base = testing::uniqueName("rl");
  const fs::path local = fs::temp_directory_path() / testing::uniqueName("tw-rclone-local");
  fs::create_directories(local);
  SftpProvider p(SftpConfig::make(host, std::stoi(port), user, password, std::nullopt, std::nullopt, "/", base),
                 local / "known_hosts");
  p.ensureLayoutVersion(1, {});

  constexpr int kThreads = 8;
  constexpr int kFiles = 400;
  std::mutex mutex;
  std::map<std::string, engine::RemoteEntry> uploaded;
  std::vector<std::string> failures;
  const auto uploadAll = [&](int round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = t; i < kFiles; i += kThreads) {
          const std::string rel = "f" + std::to_string(i % 6) + "/n" + std::to_string(i % 4) + "/" + std::to_string(i);
          const std::string data = pseudoRandom(500 + static_cast<std::size_t>(i) * 7 + round, i + round);
          const auto file = local / testing::uniqueName("up");
          testing::writeFile(file, data);
          try {
            engine::HashingFileSource src(file, rel, static_cast<int64_t>(data.size()));
            auto e = p.upload(src, {});
            std::lock_guard lock(mutex);
            uploaded[rel] = std::move(e);
          } catch (const std::exception& e) {
            std::lock_guard lock(mutex);
            failures.push_back(rel + ": " + e.what());
          }
          fs::remove(file);
        }
      });
    for (auto& t : threads) t.join();
  };
  for (int round = 0; round < 2; ++round) {  // new files, then each replaced
    uploadAll(round);
    ASSERT_EQ(failures, std::vector<std::string>{});
    std::map<std::string, engine::RemoteEntry> listed;
    p.list([&](engine::RemoteEntry e) { listed[e.relPath] = e; }, {});
    ASSERT_EQ(listed.size(), uploaded.size());
    int differing = 0;
    for (const auto& [rel, e] : uploaded)
      if (!(listed[rel] == e) && ++differing <= 5)
        ADD_FAILURE() << rel << ": upload reported " << e.ref << ", the listing shows " << listed[rel].ref;
    EXPECT_EQ(differing, 0) << "round " << round;
  }
  p.close();
  fs::remove_all(local);
  fs::remove_all(fs::path(root) / base);
}

}  // namespace
}  // namespace tw::providers
