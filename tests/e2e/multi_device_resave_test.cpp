// The multi-device test's bound on conflict copies for a file saved twice
// after the runs, played on its own with the test's own operations, runs and
// checks on a real server: the laptop saves a file, its run publishes it, the
// desk, which had made a folder of that name and not synced it yet, keeps its
// folder and sets the save aside as a conflict copy; the laptop saves again
// and its run meets the folder, setting that save aside too. Two copies, each
// of a version of its own: the outcome is sound, and the bound lets it be.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/src/util/hash.h"
#include "engine/tests/support/folder_provider.h"
#include "engine/tests/support/test_env.h"
#include "tests/e2e/multi_device_checks.h"
#include "tests/e2e/multi_device_folder_target.h"
#include "tests/e2e/multi_device_runs.h"
#include "tests/e2e/multi_device_server.h"

namespace tw::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kSeed = 7;
constexpr int kMaxPasses = 6;

class ResaveBesideFolder : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const std::string kind = GetParam();
    std::string missing;
    if (kind == "locked_folder") {
      target_ = std::make_unique<LockedFolderTarget>(dir_.path() / "server");
    } else {
      // A server of its own, as the binary's seeded test starts.
      if (!serverExpected(kind)) GTEST_SKIP() << kind << " not started (run with the test servers)";
      server_ = std::make_unique<OwnServer>(kind, serverState_.path());
      target_ = makeTarget(kind, "resavebesidefolder", dir_.path(), &missing);
    }
    if (!target_) {
      engine::testing::skipOrFail(kind + ": " + missing + " unset", kind + " not started (" + missing + " unset)");
      return;
    }
    for (const auto& [key, name] : {std::pair{"desk", "Desk"}, std::pair{"laptop", "Ana's laptop"}}) {
      Device d{name, key, dir_.path() / key, dir_.path() / (std::string(key) + "-scratch"),
               dir_.path() / (std::string(key) + "-index.db"), nullptr};
      fs::create_directories(d.root);
      fs::create_directories(d.scratch);
      d.store = std::make_unique<engine::SqliteIndexStore>(engine::pathToUtf8(d.index));
      devices_.push_back(std::move(d));
    }
  }

  Device& desk() { return devices_[0]; }
  Device& laptop() { return devices_[1]; }

  RunOutcome run(Device& device, const Removals& removals) {
    auto provider = target_->provider();
    RunOutcome o = runDevice(device, *provider, removals);
    EXPECT_TRUE(o.failures.empty() && o.thrown.empty()) << o.describe();
    return o;
  }

  // Runs one device after the other until a whole pass moves nothing.
  void settle(const Removals& removals) {
    for (int pass = 0; pass < kMaxPasses; ++pass) {
      bool quiet = true;
      for (auto& d : devices_) quiet = run(d, removals).quiet() && quiet;
      if (quiet) return;
    }
    ADD_FAILURE() << "not settled after " << kMaxPasses << " passes";
  }

  std::map<std::string, FileTree> trees() {
    std::map<std::string, FileTree> out;
    for (const auto& d : devices_) out[d.key] = readTree(d.root).files;
    auto provider = target_->provider();
    out["server"] = remoteTree(*provider);
    return out;
  }

  engine::testing::TempDir serverState_, dir_;
  std::unique_ptr<OwnServer> server_;
  std::unique_ptr<RemoteTarget> target_;
  std::vector<Device> devices_;
  Ledger ledger_;
  std::vector<std::string> log_;
};

TEST_P(ResaveBesideFolder, EachSaveSetAsideIsAVersionOfItsOwn) {
  if (!target_) return;
  Touches firstTouches;
  Removals firstRemovals;
  std::set<std::string> firstPlaced;
  RoundContext first{kSeed, 0, ledger_, firstTouches, firstRemovals, firstPlaced, log_};
  createFile(desk(), "a/n1.txt", 2887, first, "create");
  settle(firstRemovals);
  const FileTree before = trees().at("server");
  ASSERT_EQ(before.size(), 1u);

  Touches touches;
  Removals removals;
  std::set<std::string> placed;
  RoundContext round{kSeed, 1, ledger_, touches, removals, placed, log_};
  // The desk's folder stays on the desk: its run comes only after the
  // laptop's first save is on the server.
  perform(desk(), 0, Operation{"file-to-folder", "a/n1.txt", "a/n1.txt/n2.txt", 1793, 0}, round);
  saveSameSize(laptop(), "a/n1.txt", round, "save same size");
  const std::string firstSave = ledger_.tagOf(readTree(laptop().root).files.at("a/n1.txt")).value_or("");
  run(laptop(), removals);
  EXPECT_EQ(run(desk(), removals).conflicts, 1) << "the desk keeps its folder and sets the first save aside";
  saveSameSize(laptop(), "a/n1.txt", round, "save same size again");
  const std::string secondSave = ledger_.tagOf(readTree(laptop().root).files.at("a/n1.txt")).value_or("");
  EXPECT_EQ(run(laptop(), removals).conflicts, 1) << "the second save meets the folder";
  settle(removals);

  const auto all = trees();
  for (const auto& f : treesDiffer(all, ledger_)) ADD_FAILURE() << f.invariant << ": " << f.detail;
  const FileTree& after = all.at("server");
  EXPECT_TRUE(after.count("a/n1.txt/n2.txt"));
  std::set<std::string> copied;
  for (const auto& [path, content] : after)
    if (isConflictCopy(path)) copied.insert(ledger_.tagOf(content).value_or(describeContent(ledger_, content)));
  EXPECT_EQ(copied, (std::set<std::string>{firstSave, secondSave}));
  for (const auto& f : unboundedConflicts(before, after, touches, ledger_))
    ADD_FAILURE() << f.invariant << ": " << f.detail;
}

// Not on nginx, which does not see a save of the same length within its
// second, nor on rclone serve sftp, whose cache fails a name that turned from
// a file into a folder (the multi-device test leaves both out there too).
INSTANTIATE_TEST_SUITE_P(Servers, ResaveBesideFolder,
                         ::testing::Values("locked_folder", "apache_webdav", "rclone_webdav", "sshd", "s3rver"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tw::e2e
