// A run killed in the middle of a download (kill -9: no clean-up of any
// kind) leaves the download's temporary file in the local folder; the next
// run of the pairing removes it, and no file of another form. The killed
// run is a real process: this test binary started again to run one
// pairing, stopped by SIGKILL once its download has written a part of the
// file. A run that ends after its downloads took their names but before
// their rows were written leaves files that the next run knows for those
// downloads, not for local edits; one that ends after the server took an
// upload whole, before its row, leaves the server a version the next run
// knows for this device's own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>

#include "core/errors.h"
#include "engine/src/engine/sync_engine.h"
#include "engine/src/index/sqlite_index_store.h"
#include "engine/src/util/hash.h"
#include "engine/src/util/paths.h"
#include "engine/tests/support/child_run.h"
#include "engine/tests/support/engine_run.h"
#include "engine/tests/support/event_log.h"
#include "engine/tests/support/exfat_drive.h"
#include "engine/tests/support/folder_provider.h"
#include "engine/tests/support/forwarding_index_store.h"

namespace tw::engine {
namespace {

using testing::ChildRun;
using testing::EventLog;
using testing::ExfatDrive;
using testing::FolderProvider;
using testing::TempDir;
using testing::treeOf;
using testing::writeFile;
namespace fs = std::filesystem;
using testing::Tree;

const char* const kChildVariable = "TW_KILLED_DOWNLOAD_RUN";

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// One run of the pairing the variables name, as "laptop", in the child.
void runPairing(IndexStore& store, RemoteProvider& provider, SyncDirection direction = SyncDirection::twoWay) {
  SyncEngine engine(store);
  const PairingConfig config{"p", variable("TW_KILLED_LOCAL"), direction, {}, "laptop"};
  engine.run(config, provider, 1, [](const SyncEvent&) {}, {});
}

// Tells the parent the child reached its moment, then waits to be killed.
[[noreturn]] void reportAndWait() {
  const char ready = 'r';
  if (::write(testing::ChildRun::kReportFd, &ready, 1) != 1) std::_Exit(3);
  for (;;) ::pause();
}

// The child: one run of the pairing the variables name, whose downloads
// tell the parent after their first part and then wait to be killed.
TEST(KilledDownloadChild, Run) {
  if (variable(kChildVariable).empty()) GTEST_SKIP() << "runs only as the killed process of KilledDownloadTest";
  FolderProvider provider(variable("TW_KILLED_REMOTE"));
  provider.chunkSize = 16 * 1024;
  provider.hook = [](const std::string& op, const std::string&) {
    if (op == "download-chunk") reportAndWait();
  };
  SqliteIndexStore store(variable("TW_KILLED_INDEX"));
  runPairing(store, provider, kSyncDirectionNames.parse(variable(kChildVariable)));
  std::_Exit(4);  // the download never waited: the parent fails the case
}

// The child that ends at the moment its downloads' rows would be written:
// the files already stand under their names.
class RowsNeverWritten final : public testing::ForwardingIndexStore {
 public:
  using ForwardingIndexStore::ForwardingIndexStore;
  void upsertAll(const std::string&, const std::vector<IndexEntry>&) override { std::_Exit(5); }
};

TEST(KilledBeforeRowsChild, Run) {
  if (variable("TW_KILLED_BEFORE_ROWS").empty()) GTEST_SKIP() << "runs only as the ended process of KilledBeforeRows";
  FolderProvider provider(variable("TW_KILLED_REMOTE"));
  RowsNeverWritten store(variable("TW_KILLED_INDEX"));
  runPairing(store, provider);
  std::_Exit(4);  // no row was ever written: the parent fails the case
}

// In step, then the server's file changes twice: once before a run that
// places it and ends before its row is in, once after. The next run takes
// the placed file for the version it downloaded: it fetches the newest,
// with no conflict copy of the version in between (nobody edited it here).
TEST(KilledBeforeRows, APlacedDownloadWithoutItsRowIsNoLocalEdit) {
  TempDir dir;
  const fs::path local = dir.path() / "local", remote = dir.path() / "remote", index = dir.path() / "index.db";
  fs::create_directories(local);
  writeFile(remote, "doc.txt", "the first version");
  writeFile(remote, "other.txt", "stays");
  const PairingConfig config{"p", pathToUtf8(local), SyncDirection::twoWay, {}, "laptop"};
  auto run = [&] {
    FolderProvider provider(remote);
    SqliteIndexStore store(pathToUtf8(index));
    return testing::runChecked(store, config, provider, 2);
  };
  ASSERT_EQ(run().report().status, SyncStatus::ok);
  writeFile(remote, "doc.txt", "the second version");
  {
    ChildRun child("KilledBeforeRowsChild.Run", {"TW_KILLED_BEFORE_ROWS=1", "TW_KILLED_LOCAL=" + pathToUtf8(local),
                                                 "TW_KILLED_REMOTE=" + pathToUtf8(remote),
                                                 "TW_KILLED_INDEX=" + pathToUtf8(index)});
    const int status = child.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << "the child never reached its rows: " << status;
  }
  ASSERT_EQ(testing::readFile(local, "doc.txt"), "the second version");
  writeFile(remote, "doc.txt", "the third version, from another device");
  const EventLog next = run();
  EXPECT_EQ(next.report().status, SyncStatus::ok);
  EXPECT_TRUE(next.report().conflicts.empty());
  const Tree expected{{"doc.txt", "the third version, from another device"}, {"other.txt", "stays"}};
  EXPECT_EQ(treeOf(local), expected);
  EXPECT_EQ(treeOf(remote), expected);
}

// The child that ends at the moment doc.txt's upload would be recorded:
// the server holds it whole.
class UploadRowNeverWritten final : public testing::ForwardingIndexStore {
 public:
  using ForwardingIndexStore::ForwardingIndexStore;
  void upsert(const std::string& pairingId, const IndexEntry& entry) override {
    if (entry.relPath == "doc.txt") std::_Exit(5);
    ForwardingIndexStore::upsert(pairingId, entry);
  }
};

TEST(KilledAfterTheUploadChild, Run) {
  if (variable("TW_KILLED_AFTER_UPLOAD").empty()) GTEST_SKIP() << "runs only as the ended process of KilledAfterTheUpload";
  FolderProvider provider(variable("TW_KILLED_REMOTE"), variable("TW_KILLED_HASHES") == "1");
  UploadRowNeverWritten store(variable("TW_KILLED_INDEX"));
  runPairing(store, provider);
  std::_Exit(4);  // the upload was never recorded: the parent fails the case
}

// The server stores doc.txt whole and its answer is lost, at every attempt
// of the run: the first as sent, the others refused as a change, since the
// server now holds the version the first one wrote.
class AnswerLost final : public FolderProvider {
 public:
  using FolderProvider::FolderProvider;
  using FolderProvider::upload;
  RemoteEntry upload(HashingFileSource& source, const WriteBase& base, std::stop_token stop) override {
    auto stored = FolderProvider::upload(source, base, stop);
    if (source.relPath() == "doc.txt") throw SocketError("the answer was lost");
    return stored;
  }
};

// A run ends after the server took an upload whole and before its row was
// written (killed, or the upload's answer lost); the user then saves the
// file again, or deletes it, before the next run. The server's version is
// this device's own: the new save goes over it, the deletion is carried
// out, and nothing is kept as a conflict copy or fetched back. Left as it
// was, the file is in step. With and without hashes that compare, in step
// before or a first upload.
TEST(KilledAfterTheUpload, TheServersVersionIsThisDevicesOwn) {
  enum class After { resavedAtTheSameSize, resavedAtAnotherSize, deleted, leftAsItWas };
  struct Case {
    bool hashes, inStepBefore;
    After after;
    bool answerLost;  // else killed
  };
  std::vector<Case> cases;
  for (const bool answerLost : {false, true})
    for (const bool hashes : {false, true})
      for (const bool inStepBefore : {true, false})
        for (const After after : {After::resavedAtTheSameSize, After::resavedAtAnotherSize, After::deleted,
                                  After::leftAsItWas})
          cases.push_back({hashes, inStepBefore, after, answerLost});
  const std::string sent = "the second save..", other = "in step throughout";
  auto play = [&](const Case& c) {
    TempDir dir;
    const fs::path local = dir.path() / "local", remote = dir.path() / "remote", index = dir.path() / "index.db";
    fs::create_directories(remote);
    const PairingConfig config{"p", pathToUtf8(local), SyncDirection::twoWay, {}, "laptop"};
    auto run = [&] {
      FolderProvider provider(remote, c.hashes);
      SqliteIndexStore store(pathToUtf8(index));
      return testing::runChecked(store, config, provider, 1);
    };
    // a-other.txt goes first (one transfer at a time, in path order), so
    // the local side holds a file in step whatever happens to doc.txt.
    writeFile(local, "a-other.txt", other);
    if (c.inStepBefore) writeFile(local, "doc.txt", "the first version");
    ASSERT_EQ(run().report().status, SyncStatus::ok);
    writeFile(local, "doc.txt", sent);
    if (c.answerLost) {
      AnswerLost provider(remote, c.hashes);
      SqliteIndexStore store(pathToUtf8(index));
      testing::NoWait noWait;
      const EventLog lost = testing::runChecked(store, config, provider, 1, {}, &noWait);
      ASSERT_EQ(lost.report().failures.size(), 1u);
      EXPECT_EQ(lost.report().failures[0].relPath, "doc.txt");
    } else {
      ChildRun child("KilledAfterTheUploadChild.Run",
                     {"TW_KILLED_AFTER_UPLOAD=1", "TW_KILLED_HASHES=" + std::string(c.hashes ? "1" : "0"),
                      "TW_KILLED_LOCAL=" + pathToUtf8(local), "TW_KILLED_REMOTE=" + pathToUtf8(remote),
                      "TW_KILLED_INDEX=" + pathToUtf8(index)});
      const int status = child.wait();
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << "the child never recorded the upload: " << status;
    }
    ASSERT_EQ(testing::readFile(remote, "doc.txt"), sent);
    Tree expected{{"a-other.txt", other}, {"doc.txt", sent}};
    switch (c.after) {
      case After::resavedAtTheSameSize:
        expected["doc.txt"] = "the third save!!!";
        break;
      case After::resavedAtAnotherSize:
        expected["doc.txt"] = "a longer third save";
        break;
      case After::deleted:
        expected.erase("doc.txt");
        break;
      case After::leftAsItWas:
        break;
    }
    if (c.after == After::deleted)
      fs::remove(local / "doc.txt");
    else if (c.after != After::leftAsItWas)
      writeFile(local, "doc.txt", expected.at("doc.txt"));
    const EventLog next = run();
    EXPECT_EQ(next.report().status, SyncStatus::ok);
    EXPECT_TRUE(next.report().conflicts.empty());
    for (const auto& op : testing::plannedOps(next)) EXPECT_FALSE(op.starts_with("download")) << op;
    EXPECT_EQ(treeOf(local), expected);
    EXPECT_EQ(treeOf(remote), expected);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.answerLost ? "answer lost, " : "killed, ") + (c.hashes ? "hashes" : "no hashes") +
                 (c.inStepBefore ? ", in step before" : ", a first upload") + ", after it " +
                 std::to_string(static_cast<int>(c.after)));
    play(c);
  }
}

// Only a download that takes the listed file's place at its own path is
// noted: a copy of the server's file fetched under a conflict name (a local
// folder stands at its path) is in step with nothing on the server until
// the copy there is made, so a note of it would read, after a kill, as a
// file the server deleted.
class NotedPaths final : public testing::ForwardingIndexStore {
 public:
  using ForwardingIndexStore::ForwardingIndexStore;
  void notePlacings(const std::string& pairingId, const std::vector<IndexEntry>& rows) override {
    for (const auto& row : rows) noted.insert(row.relPath);
    ForwardingIndexStore::notePlacings(pairingId, rows);
  }
  std::set<std::string> noted;
};

TEST(KilledBeforeRows, OnlyDownloadsToTheirOwnPathAreNoted) {
  TempDir dir;
  const fs::path local = dir.path() / "local", remote = dir.path() / "remote";
  writeFile(remote, "x", "the server's file");
  writeFile(remote, "plain.txt", "downloaded");
  writeFile(local, "x/inside.txt", "a local folder at the file's path");
  NotedPaths store(pathToUtf8(dir.path() / "index.db"));
  FolderProvider provider(remote);
  const PairingConfig config{"p", pathToUtf8(local), SyncDirection::twoWay, {}, "laptop"};
  const auto log = testing::runChecked(store, config, provider, 2);
  ASSERT_EQ(log.report().status, SyncStatus::ok);
  ASSERT_EQ(log.report().conflicts.size(), 1u);
  EXPECT_EQ(store.noted, std::set<std::string>{"plain.txt"});
}

// The child that stops as it begins to send a conflict copy of x, and
// waits there to be killed.
TEST(KilledBeforeTheCopyIsSentChild, Run) {
  if (variable("TW_KILLED_BEFORE_COPY").empty()) GTEST_SKIP() << "runs only as the killed process of KilledBeforeTheCopyIsSent";
  FolderProvider provider(variable("TW_KILLED_REMOTE"));
  provider.hook = [](const std::string& op, const std::string& relPath) {
    if (op == "upload" && relPath.starts_with("x (conflict")) reportAndWait();
  };
  SqliteIndexStore store(variable("TW_KILLED_INDEX"));
  runPairing(store, provider);
  std::_Exit(4);  // the copy was never sent: the parent fails the case
}

// A file on one side where the other keeps a folder of its name goes to a
// conflict copy on both sides: the server's file is fetched under the
// copy's name and then sent there; a local file is renamed to it and sent.
// A run that ends (killed, or its upload of the copy failed) before the
// copy is sent leaves it only here: the next run sends it, and never takes
// it for a file the server deleted, which would delete the only copy of
// that version here and then its file there.
TEST(KilledBeforeTheCopyIsSent, TheNextRunSendsTheCopyAndDeletesNothing) {
  struct Case {
    const char* name;
    bool serversFile;   // the server's file beside a local folder; else a local file beside the server's folder
    bool inStepBefore;  // x was a file in step before the folder took its place
    bool killed;        // killed as the copy's upload began; else that upload failed
  };
  const Case cases[] = {
      {"the server's file, a first run, killed", true, false, true},
      {"the server's file, a first run, the copy's upload failed", true, false, false},
      {"the server's file, in step before, killed", true, true, true},
      {"the server's file, in step before, the copy's upload failed", true, true, false},
      {"a local file, a first run, killed", false, false, true},
      {"a local file, a first run, the copy's upload failed", false, false, false},
      {"a local file, in step before, killed", false, true, true},
      {"a local file, in step before, the copy's upload failed", false, true, false},
  };
  const std::string file = "the file's version", inside = "in the folder at the file's path";
  // A case's failed assertion ends that case alone.
  auto play = [&](const Case& c) {
    TempDir dir;
    const fs::path local = dir.path() / "local", remote = dir.path() / "remote", index = dir.path() / "index.db";
    const fs::path& fileSide = c.serversFile ? remote : local;
    const fs::path& folderSide = c.serversFile ? local : remote;
    fs::create_directories(local);
    const PairingConfig config{"p", pathToUtf8(local), SyncDirection::twoWay, {}, "laptop"};
    auto run = [&](const FolderProvider::Hook& hook = nullptr) {
      FolderProvider provider(remote);
      provider.hook = hook;
      SqliteIndexStore store(pathToUtf8(index));
      return testing::runChecked(store, config, provider, 2);
    };
    if (c.inStepBefore) {
      writeFile(local, "x", "the first version");
      ASSERT_EQ(run().report().status, SyncStatus::ok);
      fs::remove(folderSide / "x");
    }
    writeFile(folderSide, "x/inside.txt", inside);
    writeFile(fileSide, "x", file);
    if (c.killed) {
      ChildRun child("KilledBeforeTheCopyIsSentChild.Run",
                     {"TW_KILLED_BEFORE_COPY=1", "TW_KILLED_LOCAL=" + pathToUtf8(local),
                      "TW_KILLED_REMOTE=" + pathToUtf8(remote), "TW_KILLED_INDEX=" + pathToUtf8(index)});
      const bool ready = child.read().has_value();
      const int status = child.kill();
      ASSERT_TRUE(ready) << "the child ended before it sent the copy, status " << status;
      ASSERT_TRUE(testing::killedBySigkill(status)) << status;
    } else {
      const EventLog failed = run([](const std::string& op, const std::string& relPath) {
        if (op == "upload" && relPath.starts_with("x (conflict")) throw StateError("the connection dropped");
      });
      // (A local folder's file waits too: the server's file still stands at its folder's path.)
      const auto failures = failed.report().failures;
      ASSERT_TRUE(std::any_of(failures.begin(), failures.end(), [](const FileFailure& f) {
        return f.relPath == "x" && f.message.ends_with("the connection dropped");
      }));
    }
    const EventLog next = run();
    EXPECT_EQ(next.report().status, SyncStatus::ok);
    for (const auto& op : testing::plannedOps(next)) EXPECT_FALSE(op.starts_with("delete")) << op;
    const Tree here = treeOf(local);
    EXPECT_EQ(here, treeOf(remote));
    std::vector<std::string> copies;
    for (const auto& [path, content] : here)
      if (content == file) copies.push_back(path);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(copies[0].starts_with("x (conflict from laptop on ")) << copies[0];
    EXPECT_EQ(here.at("x/inside.txt"), inside);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    play(c);
  }
}

// What the earlier runs left that is not of the executor's own form: the
// next run leaves it alone.
const Tree kForeign{{"notes.tarnwicker-tmp", "the user's"},
                    {"sub/a.txt.~0123456789ABCDEF.tarnwicker-tmp", "another program's"},
                    {"sub/old.tarnwicker-tmp", "an older build's"}};

enum class Scene { pull, conflict, longName, caseFold };

struct Case {
  const char* name;
  Scene scene;
};

class KilledDownloadTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (GetParam().scene == Scene::caseFold) {
      drive.emplace();
      testing::requireExfat(*drive);
      if (!drive->mounted()) return;
      localRoot = drive->path() / "local";
    } else {
      localRoot = dir.path() / "local";
    }
    fs::create_directories(localRoot);
  }

  PairingConfig config(SyncDirection direction) const {
    return PairingConfig{"p", pathToUtf8(localRoot), direction, {}, "laptop"};
  }

  EventLog run(SyncDirection direction) {
    FolderProvider provider(remoteRoot);
    SqliteIndexStore store(indexPath);
    return testing::runChecked(store, config(direction), provider, 2);
  }

  // Runs the pairing in a process of its own and kills it with SIGKILL
  // once a download has written its first part.
  void runAndKill(SyncDirection direction) {
    ChildRun child("KilledDownloadChild.Run", {std::string(kChildVariable) + "=" +
                                                   std::string(kSyncDirectionNames.name(direction)),
                                               "TW_KILLED_LOCAL=" + pathToUtf8(localRoot),
                                               "TW_KILLED_REMOTE=" + pathToUtf8(remoteRoot),
                                               "TW_KILLED_INDEX=" + pathToUtf8(indexPath)});
    const bool ready = child.read().has_value();
    const int status = child.kill();
    ASSERT_TRUE(ready) << "the child ended before its download began, status " << status;
    ASSERT_TRUE(testing::killedBySigkill(status)) << status;
  }

  std::vector<std::string> ownTemporaries() const {
    std::vector<std::string> found;
    for (auto& e : fs::recursive_directory_iterator(localRoot))
      if (IgnoreRules::isDownloadTemporaryName(pathToUtf8(e.path().filename())))
        found.push_back(pathToUtf8(fs::relative(e.path(), localRoot)));
    return found;
  }

  Tree withoutForeign(Tree tree) const {
    for (const auto& [path, content] : kForeign) tree.erase(path);
    return tree;
  }

  std::optional<ExfatDrive> drive;
  TempDir dir;
  fs::path localRoot, remoteRoot = dir.path() / "remote";
  fs::path indexPath = dir.path() / "index.db";
};

TEST_P(KilledDownloadTest, TheNextRunRemovesWhatTheKilledRunLeft) {
  if (drive && !drive->mounted()) return;
  const std::string big(200'000, 'b');
  const std::string longName = std::string(240, 'n') + ".bin";
  SyncDirection direction = SyncDirection::pull;
  switch (GetParam().scene) {
    case Scene::pull:
      writeFile(remoteRoot, "deep/big.bin", big);
      break;
    case Scene::longName:
      writeFile(remoteRoot, "deep/" + longName, big);
      break;
    case Scene::conflict:
      // In step, then edited on both sides: the run keeps the local
      // version as a copy and downloads the server's in its place.
      direction = SyncDirection::twoWay;
      writeFile(localRoot, "doc.txt", "the first version");
      ASSERT_EQ(run(direction).report().status, SyncStatus::ok);
      writeFile(localRoot, "doc.txt", "edited here");
      writeFile(remoteRoot, "doc.txt", big);
      break;
    case Scene::caseFold:
      // The local disk folds case and the server renamed the file only in
      // case: the old name goes first, then the download takes the new one.
      direction = SyncDirection::twoWay;
      writeFile(remoteRoot, "report.txt", "kept\n");
      writeFile(remoteRoot, "keep.txt", "kept\n");
      ASSERT_EQ(run(direction).report().status, SyncStatus::ok);
      fs::remove(remoteRoot / "report.txt");
      writeFile(remoteRoot, "Report.txt", big);
      break;
  }
  for (const auto& [path, content] : kForeign) writeFile(localRoot, path, content);

  runAndKill(direction);
  const std::vector<std::string> left = ownTemporaries();
  ASSERT_EQ(left.size(), 1u) << "the killed download left no temporary file of its own";
  if (GetParam().scene == Scene::longName) {
    EXPECT_TRUE(fs::path(left[0]).filename().string().starts_with(".tw-")) << left[0];
  }

  const EventLog next = run(direction);
  EXPECT_EQ(next.report().status, SyncStatus::ok) << next.report().failures.front().message;
  EXPECT_EQ(ownTemporaries(), std::vector<std::string>{});
  for (const auto& [path, content] : kForeign) EXPECT_EQ(treeOf(localRoot)[path], content) << path;
  EXPECT_EQ(withoutForeign(treeOf(localRoot)), treeOf(remoteRoot));
}

INSTANTIATE_TEST_SUITE_P(Scenes, KilledDownloadTest,
                         ::testing::Values(Case{"Pull", Scene::pull}, Case{"Conflict", Scene::conflict},
                                           Case{"LongName", Scene::longName}, Case{"CaseFold", Scene::caseFold}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tw::engine
