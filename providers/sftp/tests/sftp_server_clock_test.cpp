// A sweep of leftovers judges age on the server's clock, and an upload whose
// temporary file another device removed says so, on sshd and rclone serve
// sftp. The devices' clocks are the providers' own (SftpConfig::clock).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "core/errors.h"
#include "engine/src/util/paths.h"
#include "providers/common/aside_write.h"
#include "providers/sftp/sftp_provider.h"
#include "providers/sftp/tests/support/sftp_devices_fixture.h"

namespace tw::providers {
namespace {

using namespace std::chrono_literals;
using engine::WriteBase;
using testing::Tree;
namespace fs = std::filesystem;

class SftpServerClock : public testing::SftpDevices {
 protected:
  // The temporary upload files the listing of a device shows below folder.
  std::vector<std::string> temporaries(SftpProvider& p, const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& [rel, e] : listed(p))
      if (rel.starts_with(folder) && rel.ends_with(engine::IgnoreRules::kTempSuffix)) out.push_back(rel);
    return out;
  }

  // A device whose clock is `offset` away from this machine's (and so from
  // the server's, which runs here).
  std::unique_ptr<SftpProvider> deviceAt(std::chrono::hours offset,
                                         std::function<void(std::string_view, const std::string&)> hook = {}) {
    return device([&](SftpConfig& cfg) {
      cfg.clock = [offset] { return std::chrono::system_clock::now() + offset; };
      cfg.onWriteStep = std::move(hook);
    });
  }
};

struct ClockCase {
  const char* name;
  std::chrono::hours sweeperOffset;
};

TEST_P(SftpServerClock, ASweepRemovesNoUploadUnderWayAndStillTheHourOldLeftover) {
  const ClockCase cases[] = {{"AheadByTwoHours", 2h}, {"BehindByTwoHours", -2h}, {"InStep", 0h}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = std::string(c.name) + "/";
    // A killed run's temporary file, last written three hours ago by the
    // server's clock: made on the server's disk before any listing of its
    // folder, as a crash leaves it.
    const fs::path killed =
        serverFolder_ / c.name / ("old.bin.0123456789abcdef" + std::string(engine::IgnoreRules::kTempSuffix));
    fs::create_directories(killed.parent_path());
    testing::giveTo(user_, killed.parent_path());
    testing::writeFile(killed, "left by a killed run");
    testing::giveTo(user_, killed);
    fs::last_write_time(killed, fs::file_time_type::clock::now() - 3h);

    // The other device's upload is under way (its temporary file whole,
    // not yet in place) while the sweeping device runs.
    std::vector<std::string> seenDuring;
    std::atomic<bool> swept{false};
    auto uploader = deviceAt(0h, [&](std::string_view step, const std::string& relPath) {
      if (step != "written" || relPath != folder + "big.bin" || swept.exchange(true)) return;
      auto sweeper = deviceAt(c.sweeperOffset);
      seenDuring = temporaries(*sweeper, folder);
      sweeper->beginBatch(4);
    });
    const std::string data(3 << 20, 'u');
    EXPECT_NO_THROW(put(*uploader, folder + "big.bin", data, WriteBase::nothing()));
    ASSERT_TRUE(swept);
    EXPECT_EQ(seenDuring.size(), 2u);  // the killed run's and the upload's
    Tree after;
    for (const auto& [path, content] : diskTree())
      if (path.starts_with(folder)) after[path.substr(folder.size())] = content;
    EXPECT_EQ(after, (Tree{{"big.bin", data}}));
  }
}

TEST_P(SftpServerClock, AnUploadWhoseTemporaryFileWasRemovedSaysSoAndKeepsTheOldVersion) {
  for (const char* step : {"opened", "written"}) {
    for (const bool overListed : {false, true}) {
      SCOPED_TRACE(std::string(step) + (overListed ? " over the listed version" : " as a new file"));
      const std::string path = std::string(step) + (overListed ? "-over" : "-new") + "/doc.txt";
      auto other = device();
      if (overListed) put(*other, path, "the old version", WriteBase::nothing());
      std::atomic<bool> removed{false};
      auto mine = device([&](SftpConfig& cfg) {
        cfg.onWriteStep = [&, step](std::string_view at, const std::string& relPath) {
          if (at != step || relPath != path || removed.exchange(true)) return;
          // Another device's sweep (or a user) removes it.
          for (const auto& [rel, e] : listed(*other))
            if (rel.starts_with(path) && rel.ends_with(engine::IgnoreRules::kTempSuffix))
              other->remove(rel, WriteBase::anything(), {});
        };
      });
      const auto seen = listed(*mine);
      const WriteBase base = overListed ? WriteBase::listed(seen.at(path)) : WriteBase::nothing();
      try {
        put(*mine, path, "the new version", base);
        ADD_FAILURE() << "the upload passed";
      } catch (const UploadTempRemovedError& e) {
        EXPECT_STREQ(e.what(), "Bad state: the temporary file was removed on the server during the upload");
        EXPECT_TRUE(mine->isTransientError(std::current_exception()));
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
      EXPECT_TRUE(removed);
      Tree after;
      for (const auto& [rel, content] : diskTree())
        if (rel.starts_with(path.substr(0, path.find('/') + 1))) after[rel] = content;
      EXPECT_EQ(after, (overListed ? Tree{{path, "the old version"}} : Tree{}));
    }
  }
}

// Aside copies of the older form (which tell nothing of their write) that
// a cut write left: old enough by the server's clock they are put back, or
// kept as a recorded conflict copy where the name is taken again; a young
// one may belong to a write under way and stays. None is ever listed as a
// file: each one's path is listed as unsettled.
TEST_P(SftpServerClock, ACrashsAsideCopyIsPutBackOrKeptAndAYoungOneStays) {
  const auto serverNow =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const fs::path folder = serverFolder_ / "crash";
  fs::create_directories(folder);
  testing::giveTo(user_, folder);
  auto place = [&](const std::string& name, const std::string& content) {
    testing::writeFile(folder / name, content);
    testing::giveTo(user_, folder / name);
  };
  const std::string freeName = asideName("crash/free.txt", "0123456789abcdef", serverNow - 2 * kAsideStaleSeconds);
  const std::string takenName = asideName("crash/taken.txt", "0123456789abcdef", serverNow - 2 * kAsideStaleSeconds);
  const std::string youngName = asideName("crash/young.txt", "0123456789abcdef", serverNow - 60);
  for (const auto* name : {&freeName, &takenName, &youngName}) place(name->substr(6), "aside " + *name);
  // Its name taken again since, through the server (which also makes the
  // folder known to rclone).
  put(*device(), "crash/taken.txt", "written since", WriteBase::anything());
  // A device two hours ahead changes nothing in what counts as old.
  auto p = device([](SftpConfig& cfg) { cfg.clock = [] { return std::chrono::system_clock::now() + 2h; }; });
  const auto seen = listed(*p);
  for (const auto& [rel, e] : seen) EXPECT_FALSE(isAsideName(rel)) << rel;
  EXPECT_EQ(seen.size(), 3u);
  for (const char* rel : {"crash/free.txt", "crash/young.txt"}) EXPECT_TRUE(seen.count(rel) && seen.at(rel).unsettled);
  EXPECT_EQ(seen.count("crash/taken.txt"), 1u);
  p->setDeviceName("Laptop");
  p->beginBatch(4);
  Tree after;
  for (const auto& [rel, content] : diskTree())
    if (rel.starts_with("crash/")) after[rel] = content;
  std::string conflict;
  for (const auto& [rel, content] : after)
    if (rel.starts_with("crash/taken (conflict from Laptop on ")) conflict = rel;
  EXPECT_FALSE(conflict.empty());
  EXPECT_EQ(p->conflictCopies(), (std::vector<engine::ProviderConflictCopy>{{"crash/taken.txt", conflict}}));
  EXPECT_EQ(after, (Tree{{"crash/free.txt", "aside " + freeName},
                         {"crash/taken.txt", "written since"},
                         {conflict, "aside " + takenName},
                         {youngName, "aside " + youngName}}));
}

INSTANTIATE_TEST_SUITE_P(Servers, SftpServerClock, ::testing::Values("SSHD", "RCLONE_SFTP"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tw::providers
