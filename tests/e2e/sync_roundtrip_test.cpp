// Push, pull and two-way cycles of the engine against each real server:
// Apache httpd with mod_dav, OpenSSH sshd and s3rver behind the
// signature-checking proxy, and the further servers `rclone serve webdav`,
// nginx with its DAV modules and `rclone serve sftp` (tests/servers/).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <stop_token>

#include "core/digest.h"
#include "core/errors.h"
#include "engine/src/diff/conflict_name.h"
#include "tests/e2e/e2e_fixture.h"

namespace tw::e2e {
namespace {

const std::string kReadme = "readme.txt";
const std::string kDeep = "docs/guides/deep/setup.md";
const std::string kUnicode = "Fotos/\xC3\x9C" "berraschung \xF0\x9F\x8E\x89/caf\xC3\xA9 na\xC3\xAFve.txt";  // Überraschung 🎉/café naïve.txt
const std::string kSpaces = "reports/Q1 100% final #2.txt";
const std::string kBig = "media/big.bin";
const std::string kEmpty = "empty.txt";

Tree firstTree() {
  return {{kReadme, "first version of the readme\n"},
          {kDeep, "# Setup\n\nnested three folders deep\n"},
          {kUnicode, "unicode name\n"},
          {kSpaces, "spaces and a percent sign\n"},
          {kBig, pseudoRandom((3 << 20) + 17, 7)},
          {kEmpty, ""}};
}

class SyncRoundTrip : public E2eTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override { useServer(GetParam()); }
};

TEST_P(SyncRoundTrip, PushPullAndTwoWay) {
  const fs::path local = localRoot("local");
  Tree expected = firstTree();
  for (const auto& [path, content] : expected) writeFile(local, path, content);

  // A first push carries the whole tree and writes the layout marker.
  auto push = run(config("main", local, SyncDirection::push));
  auto report = push.report();
  EXPECT_EQ(report.status, engine::SyncStatus::ok);
  EXPECT_TRUE(report.failures.empty()) << report.failures.front().message;
  EXPECT_EQ(report.filesTransferred, 6);
  EXPECT_EQ(remote(), expected);
  {
    auto p = target().provider();
    EXPECT_EQ(download(*p, ".tarnwicker/format"), "1\n");
  }
  EXPECT_EQ(store().loadAll("main").size(), 6u);

  // Nothing changed: nothing to do.
  EXPECT_TRUE(opsOf(run(config("main", local, SyncDirection::push))).empty());

  // One file changed and one deleted locally.
  expected[kReadme] = "second version of the readme, a little longer\n";
  writeFile(local, kReadme, expected[kReadme]);
  fs::remove(engine::localPathFor(engine::pathToUtf8(local), kDeep));
  expected.erase(kDeep);
  auto second = run(config("main", local, SyncDirection::push));
  EXPECT_EQ(opsOf(second), (std::vector<std::string>{"upload:" + kReadme, "deleteRemote:" + kDeep}));
  EXPECT_EQ(second.report().filesTransferred, 1);
  EXPECT_EQ(second.report().filesDeleted, 1);
  EXPECT_EQ(remote(), expected);
  EXPECT_FALSE(store().loadAll("main").contains(kDeep));

  // A pull into an empty folder of a second pairing gives the same tree.
  const fs::path copy = localRoot("copy");
  auto pull = run(config("copy", copy, SyncDirection::pull));
  EXPECT_EQ(pull.report().filesTransferred, 5);
  EXPECT_TRUE(pull.report().failures.empty());
  EXPECT_EQ(treeOf(copy), expected);
  EXPECT_EQ(store().loadAll("copy").size(), 5u);
  expectNoTemporaryFiles(copy);

  // Both sides change: the readme on both (a conflict), a new file and a
  // deletion on each side, and a remote edit.
  const std::string localEdit = "the readme as edited on this machine\n";
  const std::string remoteEdit = "the readme as another device saved it, longer than ours\n";
  writeFile(local, kReadme, localEdit);
  writeFile(local, "notes/local-new.txt", "made here");
  fs::remove(engine::localPathFor(engine::pathToUtf8(local), kEmpty));
  {
    auto other = target().provider();
    putRemote(*other, scratch(), kReadme, remoteEdit);
    putRemote(*other, scratch(), "notes/remote-new.txt", "made elsewhere");
    putRemote(*other, scratch(), kSpaces, "edited elsewhere, now longer\n");
    other->remove(kUnicode, {});
  }
  const auto day = std::chrono::system_clock::from_time_t(1709805600);  // 7 March 2024
  auto twoWay = run(config("main", local, SyncDirection::twoWay), nullptr, [day] { return day; });
  const std::string conflictCopy = engine::conflictName(kReadme, deviceName, engine::dateStamp(day));
  auto ops = opsOf(twoWay);
  std::sort(ops.begin(), ops.end());
  EXPECT_EQ(ops, (std::vector<std::string>{"conflict:" + kReadme, "deleteLocal:" + kUnicode, "deleteRemote:" + kEmpty,
                                           "download:notes/remote-new.txt", "download:" + kSpaces,
                                           "upload:notes/local-new.txt"}));
  report = twoWay.report();
  EXPECT_EQ(report.status, engine::SyncStatus::ok);
  EXPECT_TRUE(report.failures.empty()) << report.failures.front().message;
  ASSERT_EQ(report.conflicts.size(), 1u);
  EXPECT_EQ(report.conflicts[0].relPath, kReadme);
  EXPECT_EQ(report.conflicts[0].conflictRelPath, conflictCopy);
  EXPECT_EQ(report.conflicts[0].device, deviceName);

  expected[kReadme] = remoteEdit;
  expected[conflictCopy] = localEdit;
  expected["notes/local-new.txt"] = "made here";
  expected["notes/remote-new.txt"] = "made elsewhere";
  expected[kSpaces] = "edited elsewhere, now longer\n";
  expected.erase(kEmpty);
  expected.erase(kUnicode);
  EXPECT_EQ(treeOf(local), expected);
  EXPECT_EQ(remote(), expected);
  expectNoTemporaryFiles(local);

  // The pulled copy follows, deletions included.
  auto follow = run(config("copy", copy, SyncDirection::pull));
  EXPECT_TRUE(follow.report().failures.empty());
  EXPECT_EQ(treeOf(copy), expected);

  // In step on both sides: a two-way run plans nothing.
  auto idle = run(config("main", local, SyncDirection::twoWay));
  EXPECT_EQ(opsOf(idle), std::vector<std::string>{});
  EXPECT_EQ(idle.report().filesTransferred + idle.report().filesDeleted, 0);
  EXPECT_EQ(treeOf(local), expected);
}

TEST_P(SyncRoundTrip, ManySmallFilesIntoNewFoldersAtConcurrencyEight) {
  // Eight transfers at once make the same new folders and share one
  // connection, channel or client.
  const fs::path local = localRoot("local");
  Tree expected;
  for (int i = 0; i < 48; ++i) {
    const std::string path = "batch/" + std::string(i % 2 ? "odd" : "even") + "/n" + std::to_string(i % 3) + "/f" +
                             std::to_string(i) + ".txt";
    expected[path] = pseudoRandom(1000 + static_cast<std::size_t>(i) * 37, static_cast<unsigned>(i));
    writeFile(local, path, expected[path]);
  }
  auto push = run(config("many", local, SyncDirection::push), nullptr, {}, 8);
  EXPECT_TRUE(push.report().failures.empty()) << push.report().failures.front().message;
  EXPECT_EQ(push.report().filesTransferred, 48);
  EXPECT_EQ(remote(), expected);

  const fs::path copy = localRoot("copy");
  auto pull = run(config("many-copy", copy, SyncDirection::pull), nullptr, {}, 8);
  EXPECT_TRUE(pull.report().failures.empty()) << pull.report().failures.front().message;
  EXPECT_EQ(treeOf(copy), expected);

  auto idle = run(config("many", local, SyncDirection::twoWay), nullptr, {}, 8);
  EXPECT_EQ(opsOf(idle), std::vector<std::string>{});
}

TEST_P(SyncRoundTrip, AwkwardNamesComeBackUnchanged) {
  // Names that URL, XML and key encodings treat specially; each must list
  // back as exactly the name that was sent, or the next run would see a
  // different file.
  const std::vector<std::string> names = {
      "plus+sign.txt",
      "amp&er=sand.txt",
      "q?mark.txt",
      "hash#tag.txt",
      "semi;colon, comma.txt",
      "brackets [1] {2} (3).txt",
      "quote's \"double\".txt",
      "tilde~ back`tick`.txt",
      "dollar$ at@ caret^ bang!.txt",
      "colon: star*.txt",
      "lt<gt>.txt",
      "literal%20escape.txt",
      "literal%2Fslash.txt",
      "percent%.txt",
      " leading and trailing space .txt",
      "trailing.dot.",
      "caf\xC3\xA9 composed.txt",
      "cafe\xCC\x81 composed.txt",  // the same word decomposed: another name
      "\xE4\xB8\xAD\xE6\x96\x87/\xF0\x9F\x98\x80 emoji.txt",
      "deep/%41/x.txt",
  };
  const fs::path local = localRoot("local");
  Tree expected;
  for (const auto& n : names) {
    expected[n] = "content of " + n;
    writeFile(local, n, expected[n]);
  }
  auto push = run(config("names", local, SyncDirection::push));
  for (const auto& f : push.report().failures) ADD_FAILURE() << f.relPath << ": " << f.message;
  EXPECT_EQ(remote(), expected);

  const fs::path copy = localRoot("copy");
  auto pull = run(config("names-copy", copy, SyncDirection::pull));
  for (const auto& f : pull.report().failures) ADD_FAILURE() << f.relPath << ": " << f.message;
  EXPECT_EQ(treeOf(copy), expected);

  auto idle = run(config("names", local, SyncDirection::twoWay));
  EXPECT_EQ(opsOf(idle), std::vector<std::string>{});
}

TEST_P(SyncRoundTrip, UnsafeRemoteNameStopsThePullBeforeAnythingMoves) {
  // A backslash, which no relative path may hold: planted on the server's
  // disk, or stored as an S3 key by another client.
  if (GetParam() == "rclone_sftp") GTEST_SKIP() << "rclone serve sftp shows a backslash as another character";
  const std::string unsafe = "back\\slash.txt";
  if (auto folder = target().serverFolder()) {
    writeFile(*folder, "ok.txt", "fine");
    std::ofstream(*folder / unsafe) << "planted";
  } else {
    auto other = target().provider();
    putRemote(*other, scratch(), "ok.txt", "fine");
    putRemote(*other, scratch(), unsafe, "planted");
  }
  const fs::path copy = localRoot("copy");
  EventLog log;
  engine::SyncEngine engine(store(), nullptr);
  auto provider = target().provider();
  try {
    engine.run(config("unsafe", copy, SyncDirection::pull), *provider, 4, log.sink());
    FAIL() << "the run went on";
  } catch (const StateError& e) {
    // WebDAV refuses the decoded name itself, the others leave it to the
    // engine's check: the same text.
    EXPECT_STREQ(e.what(), ("Bad state: Remote listing contains unsafe paths, refusing to sync: " + unsafe).c_str());
  }
  EXPECT_EQ(log.violation(), "");
  EXPECT_EQ(log.names(), std::vector<std::string>{"ScanStarted"});
  EXPECT_TRUE(treeOf(copy).empty());
  EXPECT_TRUE(store().loadAll("unsafe").empty());
}

// A run stopped by its stop token while a large file is on its way emits
// nothing more, leaves no temporary file, and the next run finishes the job.
void stopAtFirstProgress(E2eTest& test, engine::SqliteIndexStore& store, RemoteTarget& target,
                         const PairingConfig& cfg) {
  std::stop_source stop;
  EventLog log;
  bool afterStop = false;
  engine::EventSink sink = [&](const engine::SyncEvent& e) {
    if (stop.stop_requested()) afterStop = true;
    log.sink()(e);
    if (std::holds_alternative<engine::OpProgress>(e)) stop.request_stop();
  };
  engine::SyncEngine engine(store, nullptr);
  auto provider = target.provider();
  engine.run(cfg, *provider, 4, sink, {}, stop.get_token());
  (void)test;
  EXPECT_TRUE(stop.stop_requested()) << "no progress before the end";
  EXPECT_FALSE(afterStop);
  for (const auto& name : log.names()) EXPECT_NE(name, "CycleCompleted");
}

TEST_P(SyncRoundTrip, StoppedRunsLeaveNothingHalfDoneAndTheNextRunFinishes) {
  const fs::path local = localRoot("local");
  Tree expected;
  for (int i = 0; i < 2; ++i) expected["big/" + std::to_string(i) + ".bin"] = pseudoRandom(6 << 20, 40u + i);
  for (int i = 0; i < 6; ++i) expected["small/" + std::to_string(i) + ".txt"] = "small " + std::to_string(i);
  for (const auto& [path, content] : expected) writeFile(local, path, content);

  stopAtFirstProgress(*this, store(), target(), config("stop", local, SyncDirection::push));
  auto push = run(config("stop", local, SyncDirection::push));
  EXPECT_TRUE(push.report().failures.empty()) << push.report().failures.front().message;
  EXPECT_TRUE(remote() == expected);

  const fs::path copy = localRoot("copy");
  stopAtFirstProgress(*this, store(), target(), config("stop-copy", copy, SyncDirection::pull));
  expectNoTemporaryFiles(copy);
  // Whatever arrived before the stop is whole.
  for (const auto& [path, content] : treeOf(copy))
    EXPECT_TRUE(content == expected[path]) << path << " holds " << content.size() << " of " << expected[path].size()
                                           << " bytes";
  auto pull = run(config("stop-copy", copy, SyncDirection::pull));
  EXPECT_TRUE(pull.report().failures.empty()) << pull.report().failures.front().message;
  EXPECT_TRUE(treeOf(copy) == expected);
}

TEST_P(SyncRoundTrip, EditWhoseUploadWasStoppedReachesTheRemoteWhole) {
  // An upload cut short must not leave a part of the file that the next
  // two-way run takes for another device's edit.
  // Also on a server that writes a PUT body in place (rclone serve webdav).
  const fs::path local = localRoot("local");
  writeFile(local, "doc.bin", pseudoRandom(3000, 5));
  run(config("cut", local, SyncDirection::twoWay));
  const std::string edit = pseudoRandom(6 << 20, 6);
  writeFile(local, "doc.bin", edit);
  stopAtFirstProgress(*this, store(), target(), config("cut", local, SyncDirection::twoWay));

  auto next = run(config("cut", local, SyncDirection::twoWay));
  EXPECT_TRUE(next.report().failures.empty()) << next.report().failures.front().message;
  EXPECT_TRUE(next.report().conflicts.empty()) << next.report().conflicts.front().conflictRelPath;
  EXPECT_TRUE(readFile(local, "doc.bin") == edit);
  EXPECT_TRUE(remote() == (Tree{{"doc.bin", edit}}));
}

INSTANTIATE_TEST_SUITE_P(Servers, SyncRoundTrip,
                         ::testing::Values("apache_webdav", "rclone_webdav", "nginx_webdav", "sshd", "rclone_sftp",
                                           "s3rver"),
                         [](const auto& info) { return info.param; });

// The index after a first push holds, for every file, the revision the
// server lists for it (WebDAV servers that tag no PUT answer have it learned
// per folder), and after a pull the MD5, size and time of the written file.
class IndexRows : public SyncRoundTrip {};

TEST_P(IndexRows, HoldTheListedRevisionsAfterAPushAndTheWrittenFilesAfterAPull) {
  const fs::path local = localRoot("local");
  Tree tree = firstTree();
  for (int i = 0; i < 12; ++i)
    tree["many/f" + std::to_string(i % 3) + "/n" + std::to_string(i) + ".txt"] =
        pseudoRandom(100 + static_cast<std::size_t>(i) * 51, static_cast<unsigned>(i));
  for (const auto& [path, content] : tree) writeFile(local, path, content);
  auto push = run(config("rows", local, SyncDirection::push));
  ASSERT_TRUE(push.report().failures.empty()) << push.report().failures.front().message;

  std::map<std::string, std::string> listed;
  {
    auto p = target().provider();
    p->list([&](engine::RemoteEntry e) { listed[e.relPath] = e.ref; }, {});
  }
  auto rows = store().loadAll("rows");
  ASSERT_EQ(rows.size(), tree.size());
  for (const auto& [path, content] : tree) {
    SCOPED_TRACE(path);
    const auto& row = rows[path];
    EXPECT_EQ(row.remoteRef, listed.at(path));
    EXPECT_EQ(row.contentHash, md5Hex(content));
    EXPECT_EQ(row.localSize, static_cast<int64_t>(content.size()));
  }
  // In step: nothing to do.
  EXPECT_TRUE(opsOf(run(config("rows", local, SyncDirection::push))).empty());

  const fs::path copy = localRoot("copy");
  auto pull = run(config("copy", copy, SyncDirection::pull));
  ASSERT_TRUE(pull.report().failures.empty()) << pull.report().failures.front().message;
  EXPECT_EQ(treeOf(copy), tree);
  rows = store().loadAll("copy");
  for (const auto& [path, content] : tree) {
    SCOPED_TRACE(path);
    struct stat st {};
    ASSERT_EQ(::stat(engine::localPathFor(engine::pathToUtf8(copy), path).c_str(), &st), 0);
    EXPECT_EQ(rows[path].contentHash, md5Hex(content));
    EXPECT_EQ(rows[path].localSize, st.st_size);
    EXPECT_EQ(rows[path].localMtime, st.st_mtim.tv_sec * 1'000'000 + st.st_mtim.tv_nsec / 1000);
    EXPECT_EQ(rows[path].remoteRef, listed.at(path));
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, IndexRows,
                         ::testing::Values("apache_webdav", "rclone_webdav", "nginx_webdav", "s3rver"),
                         [](const auto& info) { return info.param; });

class FolderSwaps : public SyncRoundTrip {};

// A folder replaced by a file of the same name, and back: each push
// reaches the local state at once, and nothing is lost on the way. What
// stands in the way is deleted before the upload that needs its room.
TEST_P(FolderSwaps, PushesReachTheSwappedStateInOneRun) {
  const fs::path local = localRoot("local");
  const std::string root = engine::pathToUtf8(local);
  writeFile(local, "a/deeper/b.txt", "in a folder");
  writeFile(local, "keep.txt", "stays");
  auto first = run(config("swap", local, SyncDirection::push));
  EXPECT_TRUE(first.report().failures.empty()) << first.report().failures.front().message;

  // The folder becomes a file: its files go from the server first, then the
  // file takes the name.
  fs::remove_all(engine::localPathFor(root, "a"));
  writeFile(local, "a", "a file now");
  auto toFile = run(config("swap", local, SyncDirection::push));
  EXPECT_TRUE(toFile.report().failures.empty()) << toFile.report().failures.front().message;
  EXPECT_EQ(remote(), (Tree{{"a", "a file now"}, {"keep.txt", "stays"}}));
  EXPECT_TRUE(opsOf(run(config("swap", local, SyncDirection::push))).empty());

  // And back to a folder: the file goes first, then the folder is made.
  fs::remove(engine::localPathFor(root, "a"));
  writeFile(local, "a/c.txt", "in a folder again");
  auto toFolder = run(config("swap", local, SyncDirection::push));
  EXPECT_TRUE(toFolder.report().failures.empty()) << toFolder.report().failures.front().message;
  EXPECT_EQ(remote(), (Tree{{"a/c.txt", "in a folder again"}, {"keep.txt", "stays"}}));
  EXPECT_TRUE(opsOf(run(config("swap", local, SyncDirection::push))).empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, FolderSwaps,
                         ::testing::Values("apache_webdav", "rclone_webdav", "nginx_webdav", "s3rver"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tw::e2e
