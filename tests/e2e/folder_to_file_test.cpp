// One device replaces a folder by a file of the same name while the other
// changes a file in that folder: one conflict, which must end as one copy
// beside the folder, however the replacing device's run ended.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/errors.h"
#include "tests/e2e/pausing_provider.h"
#include "tests/e2e/two_devices_fixture.h"

namespace tw::e2e {
namespace {

class FolderToFile : public TwoDevicesTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override { useDevices(GetParam()); }

  // The laptop's run on `provider`, under the pairing `pairingId` of its index.
  EventLog runLaptopOn(engine::RemoteProvider& provider, const std::string& pairingId = "laptop") {
    auto cfg = laptopConfig();
    cfg.pairingId = pairingId;
    EventLog log;
    engine::SyncEngine engine(laptopStore_);
    engine.run(cfg, provider, 4, log.sink());
    EXPECT_EQ(log.violation(), "");
    return log;
  }

  static std::vector<std::string> failuresOf(const EventLog& log) {
    std::vector<std::string> out;
    for (const auto& f : log.report().failures) out.push_back(f.relPath + ": " + f.message);
    return out;
  }

  static std::set<std::string> copiesOf(const Tree& tree, const std::string& path) {
    std::set<std::string> out;
    for (const auto& [name, content] : tree)
      if (name.starts_with(path + " (conflict from ")) out.insert(name);
    return out;
  }

  // Both devices hold <folder>/m1 and <folder>/n4 in step with the server,
  // and a file beside the folder (a side with none of its files left is
  // held for approval).
  void syncFolder(const std::string& folder) {
    writeFile(desktop_, "kept", "kept");
    writeFile(desktop_, folder + "/m1", "the first m1");
    writeFile(desktop_, folder + "/n4", "n4");
    ASSERT_TRUE(run(desktopConfig()).report().failures.empty());
    ASSERT_TRUE(runLaptop().report().failures.empty());
    ASSERT_EQ(treeOf(laptop_), treeOf(desktop_));
  }

  // The laptop replaces the folder by a file of its name.
  void replaceFolderOnLaptop(const std::string& folder, const std::string& file) {
    fs::remove_all(laptop_ / folder);
    writeFile(laptop_, folder, file);
  }
};

// The laptop's run deleted the folder's files and the server took its file
// b, but the run ended before the laptop recorded that upload (killed, or
// the answer lost). The desktop, which changed b/m1 meanwhile, then kept
// that b as a copy beside the folder. The laptop's next run finds its file
// b once more beside the folder: where the copy holds its very bytes, it is
// that copy, and no second one is made; where the server took other bytes
// of that length, both stay. The laptop's next run is also a first run of a
// new pairing on that folder, whose index knows nothing.
TEST_P(FolderToFile, AnUploadKeptAsACopyBeforeItWasRecordedGivesOneCopy) {
  struct Case {
    const char* name;
    std::string folder;
    std::string serverTook;  // what the server took as the laptop's file
    bool firstRun;
  };
  const std::string file = "the laptop's file b";
  const Case cases[] = {
      {"the same bytes", "b", file, false},
      {"other bytes of that length", "c", "THE LAPTOP'S FILE B", false},
      // Last: the pairing's index knows nothing of the other cases' files either.
      {"the same bytes, a first run", "e", file, true},
  };
  Tree expected;
  std::string pairing = "laptop";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    syncFolder(c.folder);
    if (HasFatalFailure()) return;
    for (const auto& [path, content] : remote())
      if (!path.starts_with(c.folder + "/")) expected[path] = content;

    replaceFolderOnLaptop(c.folder, file);
    const std::string m1 = c.folder + "/m1";
    writeFile(desktop_, m1, "the desktop's edit of m1, longer");
    // The server takes the file, and the laptop's run ends before it can
    // record that.
    PausingProvider ended(target().provider(), [&](const std::string& path) {
      if (path != c.folder) return;
      auto other = target().provider();
      putRemote(*other, scratch(), c.folder, c.serverTook);
      throw StateError("the run ended here");
    });
    auto cut = runLaptopOn(ended, pairing);
    EXPECT_EQ(failuresOf(cut), std::vector<std::string>{c.folder + ": Bad state: the run ended here"});
    Tree afterCut = expected;
    afterCut[c.folder] = c.serverTook;
    ASSERT_EQ(remote(), afterCut);

    // The desktop keeps the laptop's file as a copy beside its folder.
    auto desktop = run(desktopConfig());
    EXPECT_TRUE(failuresOf(desktop).empty()) << failuresOf(desktop).front();
    const std::set<std::string> desktopCopies = copiesOf(remote(), c.folder);
    ASSERT_EQ(desktopCopies.size(), 1u);
    const std::string copy = *desktopCopies.begin();

    if (c.firstRun) pairing = "laptop-new";
    auto provider = target().provider();
    auto laptop = runLaptopOn(*provider, pairing);
    EXPECT_TRUE(failuresOf(laptop).empty()) << failuresOf(laptop).front();
    run(desktopConfig());
    const Tree onServer = remote();
    expected[m1] = "the desktop's edit of m1, longer";
    expected[copy] = c.serverTook;
    if (c.serverTook != file) {
      // Two versions of that length: two copies.
      const std::set<std::string> copies = copiesOf(onServer, c.folder);
      ASSERT_EQ(copies.size(), 2u);
      for (const auto& name : copies)
        if (name != copy) expected[name] = file;
    }
    EXPECT_EQ(onServer, expected);
    EXPECT_EQ(treeOf(desktop_), expected);
    EXPECT_EQ(treeOf(laptop_), expected);
    EXPECT_TRUE(opsOf(run(desktopConfig())).empty());
    EXPECT_TRUE(opsOf(runLaptopOn(*provider, pairing)).empty());
  }
}

// The desktop's edit of b/m1 reaches the server after the laptop's run
// listed it and before that run deletes it: the deletion is refused, and
// the file b does not go up beside the folder, which still holds the edit
// (S3 would keep both, a key and a prefix of one name). The laptop's next
// run keeps its file as its one copy.
TEST_P(FolderToFile, AFolderThatKeepsAChangedFileTakesNoFileOfItsName) {
  syncFolder("b");
  if (HasFatalFailure()) return;
  const std::string file = "the laptop's file b";
  replaceFolderOnLaptop("b", file);
  writeFile(desktop_, "b/m1", "the desktop's edit of m1, longer");
  PausingProvider laptopProvider(target().provider(), onceBeforeWriteOf("b/m1", [&] {
    auto desktop = run(desktopConfig());
    EXPECT_TRUE(failuresOf(desktop).empty()) << failuresOf(desktop).front();
  }));
  auto laptop = runLaptopOn(laptopProvider);
  const std::string changed = RemoteChangedError().what();
  EXPECT_EQ(failuresOf(laptop), (std::vector<std::string>{"b/m1: " + changed, "b: " + changed}));
  EXPECT_EQ(remote(), (Tree{{"b/m1", "the desktop's edit of m1, longer"}, {"kept", "kept"}}));

  auto next = runLaptop();
  EXPECT_TRUE(failuresOf(next).empty()) << failuresOf(next).front();
  run(desktopConfig());
  const std::set<std::string> copies = copiesOf(remote(), "b");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(copies.begin()->starts_with("b (conflict from Laptop on ")) << *copies.begin();
  const Tree expected{{"b/m1", "the desktop's edit of m1, longer"}, {*copies.begin(), file}, {"kept", "kept"}};
  EXPECT_EQ(remote(), expected);
  EXPECT_EQ(treeOf(desktop_), expected);
  EXPECT_EQ(treeOf(laptop_), expected);
  EXPECT_TRUE(opsOf(run(desktopConfig())).empty());
  EXPECT_TRUE(opsOf(runLaptop()).empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, FolderToFile,
                         ::testing::Values("apache_webdav", "rclone_webdav", "nginx_webdav", "sshd", "rclone_sftp",
                                           "s3rver"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tw::e2e
