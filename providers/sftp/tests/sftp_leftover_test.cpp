// Temporary upload files that a stalled server would leave behind, against
// the sshd of tests/servers/sshd.sh reached through a relay that stalls.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "core/errors.h"
#include "engine/src/util/paths.h"
#include "providers/sftp/sftp_provider.h"
#include "providers/sftp/tests/support/sshd_fixture.h"
#include "providers/sftp/tests/support/tcp_relay.h"

namespace tw::providers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TcpRelay;
using testing::writeFile;

class SftpLeftovers : public SshdTest {
 protected:
  // A provider through the relay with a short stall limit, connected. The
  // limit is measured on the relay's own hold, so only the stall the test
  // provokes ends a request: never the server slowed by a loaded machine,
  // before the stall or on the fresh connection after it.
  std::unique_ptr<SftpProvider> throughRelay(TcpRelay& relay) {
    auto cfg = config(Auth{.keys = "ed25519"}, "", relay.port());
    cfg.stallTimeout = 700ms;
    cfg.stallClock = relay.stallClock();
    auto p = std::make_unique<SftpProvider>(cfg, knownHosts_);
    p->testConnection();
    return p;
  }

  // An upload of 3 MiB during which the relay stalls, a MiB into it.
  void uploadThatStalls(SftpProvider& p, TcpRelay& relay, TcpRelay::StallScope scope) {
    relay.stallAfter(relay.bytesForwarded() + (1 << 20), scope);
    EXPECT_THROW(upload(p, "big.bin", pseudoRandom(3 << 20, 5)), TimeoutError);
    EXPECT_TRUE(relay.stalledAt()) << "the relay never stalled";
  }

  // Every file below the test's folder on the server's disk.
  std::set<std::string> serverFiles() const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(base_))
      if (e.is_regular_file()) out.insert(fs::relative(e.path(), base_).generic_string());
    return out;
  }

  // The one temporary upload file of `name` in the test's folder: its name
  // carries a token of its upload.
  std::string temporaryOf(const std::string& name) const {
    std::string found;
    for (const auto& file : serverFiles())
      if (file.starts_with(name + ".") && file.ends_with(engine::IgnoreRules::kTempSuffix)) {
        EXPECT_TRUE(found.empty()) << "two temporary files of " << name;
        found = file;
      }
    EXPECT_FALSE(found.empty()) << "no temporary file of " << name;
    return found;
  }

  void writeOnServer(const std::string& relPath, std::string_view data, std::chrono::hours age = 0h) {
    const fs::path path = base_ / relPath;
    for (fs::path dir = path.parent_path(); dir != base_; dir = dir.parent_path()) {
      fs::create_directories(dir);
      testing::giveTo(user_, dir);
    }
    writeFile(path, data);
    testing::giveTo(user_, path);
    if (age > 0h) fs::last_write_time(path, fs::file_time_type::clock::now() - age);
  }
};

TEST_F(SftpLeftovers, StalledUploadRemovesItsTemporaryFileOnAFreshConnection) {
  TcpRelay relay(port_);
  auto p = throughRelay(relay);
  // The run's connection hangs; the server itself still answers.
  uploadThatStalls(*p, relay, TcpRelay::StallScope::openConnections);
  EXPECT_EQ(serverFiles(), std::set<std::string>{});
  // The clean-up did not revive the stalled connection: it still fails at once.
  EXPECT_THROW(list(*p), TimeoutError);
}

// An open of a temporary file that the stall left unanswered may still
// reach a slow server, and make the file, after the clean-up on the fresh
// connection found nothing: the name is recorded, so the next run removes
// whatever came of it.
TEST_F(SftpLeftovers, AnOpenAStallLeftUnansweredIsRecordedForTheNextRun) {
  TcpRelay relay(port_);
  auto p = throughRelay(relay);
  relay.stallAfter(relay.bytesForwarded() + 1, TcpRelay::StallScope::openConnections);
  EXPECT_THROW(upload(*p, "big.bin", "x"), TimeoutError);
  const auto left = p->leftovers();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with("big.bin.") && left[0].ends_with(engine::IgnoreRules::kTempSuffix)) << left[0];
  auto next = provider();
  EXPECT_EQ(static_cast<engine::RemoteProvider&>(*next).removeLeftovers(left, {}), left);
  EXPECT_EQ(serverFiles(), std::set<std::string>{});
}

TEST_F(SftpLeftovers, WhatAStalledRunCouldNotRemoveTheNextRunRemovesAndNothingElse) {
  {
    TcpRelay relay(port_);
    auto p = throughRelay(relay);
    // The whole server stalls: the fresh connection gets nowhere either.
    uploadThatStalls(*p, relay, TcpRelay::StallScope::everything);
  }
  const std::string left = temporaryOf("big.bin");
  ASSERT_FALSE(left.empty());
  // The next run comes an hour and more later. Files of the user's that only
  // look alike, and a temporary file written a moment ago (another device's
  // upload may still be writing it), are no leftovers.
  fs::last_write_time(base_ / left, fs::file_time_type::clock::now() - 2h);
  writeOnServer("sub/deep.txt.tarnwicker-tmp", "left", 3h);
  writeOnServer("young.bin.tarnwicker-tmp", "being written");
  writeOnServer("x.tmp", "mine", 3h);
  writeOnServer("notes.tarnwicker-tmp.txt", "mine", 3h);
  writeOnServer("kept.tarnwicker-tmp/a.txt", "mine", 3h);
  writeOnServer("big.bin", "the old content", 3h);
  const std::set<std::string> users{"x.tmp", "notes.tarnwicker-tmp.txt", "kept.tarnwicker-tmp/a.txt", "big.bin"};

  auto next = provider();
  // A listing alone (a preview) removes nothing; the run it begins does.
  list(*next);
  EXPECT_EQ(serverFiles().size(), users.size() + 3);
  EXPECT_EQ(next->beginBatch(4), nullptr);
  auto expected = users;
  expected.insert("young.bin.tarnwicker-tmp");
  EXPECT_EQ(serverFiles(), expected);
  EXPECT_EQ(readFile(base_ / "big.bin"), "the old content");
}

TEST_F(SftpLeftovers, WhatAStalledRunReportsTheNextRunRemovesWhateverItsAgeAndNothingElse) {
  std::vector<std::string> left;
  {
    TcpRelay relay(port_);
    auto p = throughRelay(relay);
    uploadThatStalls(*p, relay, TcpRelay::StallScope::everything);
    left = p->leftovers();
  }
  ASSERT_EQ(left, std::vector<std::string>{temporaryOf("big.bin")});
  ASSERT_TRUE(fs::exists(base_ / left[0]));
  // The user's files, even when a record names them, stay; so does what
  // lies outside the folder.
  writeOnServer("notes.txt", "mine");
  writeOnServer("kept.tarnwicker-tmp/a.txt", "mine");
  const std::vector<std::string> recorded{left[0],
                                          "notes.txt",
                                          "kept.tarnwicker-tmp",
                                          "../other.tarnwicker-tmp",
                                          ".tarnwicker-tmp",
                                          "gone.bin.tarnwicker-tmp"};

  // Written a moment ago, yet recorded: the next run removes it at once.
  auto next = provider();
  list(*next);
  EXPECT_EQ(next->beginBatch(4), nullptr);
  EXPECT_TRUE(fs::exists(base_ / left[0]));
  const auto gone = static_cast<engine::RemoteProvider&>(*next).removeLeftovers(recorded, {});
  EXPECT_EQ(std::set<std::string>(gone.begin(), gone.end()),
            (std::set<std::string>{left[0], "gone.bin.tarnwicker-tmp"}));
  EXPECT_EQ(serverFiles(), (std::set<std::string>{"notes.txt", "kept.tarnwicker-tmp/a.txt"}));
  EXPECT_TRUE(next->leftovers().empty());
}

// A temporary file whose removal the server refused (a full disk, a folder
// made read-only) is recorded, so the next run removes it at once rather
// than an hour later.
TEST_F(SftpLeftovers, ATemporaryFileTheServerWouldNotRemoveIsRecordedForTheNextRun) {
  auto cfg = config(Auth{.keys = "ed25519"});
  cfg.onWriteStep = [&](std::string_view step, const std::string&) {
    if (step != "opened") return;
    fs::permissions(base_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    throw StateError("the upload ends here");
  };
  std::vector<std::string> left;
  {
    SftpProvider p(cfg, knownHosts_);
    EXPECT_THROW(upload(p, "big.bin", pseudoRandom(1 << 16, 3)), StateError);
    left = p.leftovers();
  }
  fs::permissions(base_, fs::perms::owner_write, fs::perm_options::add);
  ASSERT_EQ(left, std::vector<std::string>{temporaryOf("big.bin")});
  auto next = provider();
  EXPECT_EQ(static_cast<engine::RemoteProvider&>(*next).removeLeftovers(left, {}), left);
  EXPECT_EQ(serverFiles(), std::set<std::string>{});
}

// The scratch files of the server check (two per check, in the layout
// folder) that a run killed during the check left go like any temporary
// file once an hour old by the server's clock; the marker, a young check's
// files and what lies deeper stay.
TEST_F(SftpLeftovers, AKilledChecksScratchFilesGoAfterTheHour) {
  writeOnServer(".tarnwicker/format", "1\n", 3h);
  writeOnServer(".tarnwicker/check-0123456789abcdef-a.tarnwicker-tmp", "", 2h);
  writeOnServer(".tarnwicker/check-0123456789abcdef-b.tarnwicker-tmp", "", 2h);
  writeOnServer(".tarnwicker/check-fedcba9876543210-a.tarnwicker-tmp", "");
  writeOnServer(".tarnwicker/deeper/x.tarnwicker-tmp", "", 3h);
  auto p = provider();
  EXPECT_TRUE(list(*p).empty());
  EXPECT_EQ(p->beginBatch(4), nullptr);
  EXPECT_EQ(serverFiles(),
            (std::set<std::string>{".tarnwicker/format", ".tarnwicker/check-fedcba9876543210-a.tarnwicker-tmp",
                                   ".tarnwicker/deeper/x.tarnwicker-tmp"}));
}

}  // namespace
}  // namespace tw::providers
