// Runs of the engine against a disk that folds case and keeps coarse times:
// a real exFAT drive (exfat-fuse on a loop device) holds the local folder or
// the folder-backed remote, beside a real index database.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <set>

#include "core/digest.h"
#include "core/errors.h"
#include "engine/src/engine/sync_engine.h"
#include "engine/src/index/sqlite_index_store.h"
#include "engine/src/util/hash.h"
#include "engine/tests/support/engine_run.h"
#include "engine/tests/support/event_log.h"
#include "engine/tests/support/exfat_drive.h"
#include "engine/tests/support/folder_provider.h"

namespace tw::engine {
namespace {

using testing::EventLog;
using testing::ExfatDrive;
using testing::FolderProvider;
using testing::readFile;
using testing::TempDir;
using testing::treeOf;
using testing::writeFile;
namespace fs = std::filesystem;
using testing::plannedOps;
using testing::Tree;

const std::string kClash = std::string("Bad state: ") + kCaseClashMessage;

class CaseFoldTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::requireExfat(drive); }

  // The local folder and the remote one; `localOnDrive` puts the local one
  // on the exFAT drive, else the remote one.
  void place(bool localOnDrive) {
    localRoot = localOnDrive ? drive.path() / "local" : dir.path() / "local";
    remoteRoot = localOnDrive ? dir.path() / "remote" : drive.path() / "remote";
    fs::create_directories(localRoot);
    fs::create_directories(remoteRoot);
  }

  EventLog run(SyncDirection direction, FolderProvider& provider, int concurrency = 4) {
    return testing::runChecked(store, PairingConfig{pairing, pathToUtf8(localRoot), direction, {}, "laptop"}, provider,
                               concurrency);
  }

  static void expectNoTemporaryFiles(const fs::path& root) {
    for (auto& e : fs::recursive_directory_iterator(root))
      EXPECT_FALSE(pathToUtf8(e.path()).ends_with(".tarnwicker-tmp")) << e.path();
  }

  ExfatDrive drive;
  TempDir dir;
  fs::path localRoot, remoteRoot;
  // Each case of a table is a pairing of its own.
  std::string pairing = "p0";
  int pairings = 0;
  SqliteIndexStore store{pathToUtf8(dir.path() / "sync_index.db")};
};

// A rename that changes only the case, on the side that is not on the drive,
// while the other side's folder folds case: the file survives the run on
// both sides, under its new name, and the next run has nothing to do.
TEST_F(CaseFoldTest, ARenameOnlyInCaseKeepsTheFile) {
  struct Case {
    SyncDirection direction;
    bool localOnDrive;  // else the remote folder is on the drive
  } cases[] = {
      {SyncDirection::push, false},    // local rename, server folds case
      {SyncDirection::twoWay, false},  // the same, two-way
      {SyncDirection::pull, true},     // remote rename, local drive folds case
      {SyncDirection::twoWay, true},   // the same, two-way
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << kSyncDirectionNames.name(c.direction) << " localOnDrive=" << c.localOnDrive);
    pairing = "p" + std::to_string(++pairings);
    fs::remove_all(drive.path() / "local");
    fs::remove_all(drive.path() / "remote");
    fs::remove_all(dir.path() / "local");
    fs::remove_all(dir.path() / "remote");
    place(c.localOnDrive);
    const std::string text = "the report, case " + std::to_string(++n) + "\n";
    writeFile(c.localOnDrive ? remoteRoot : localRoot, "report.txt", text);
    // Another file, so the deletion of the old name empties no side.
    writeFile(c.localOnDrive ? remoteRoot : localRoot, "keep.txt", "kept\n");
    FolderProvider provider(remoteRoot);
    auto first = run(c.direction, provider);
    ASSERT_TRUE(first.report().failures.empty()) << first.report().failures.front().message;
    ASSERT_EQ(treeOf(localRoot), (Tree{{"keep.txt", "kept\n"}, {"report.txt", text}}));

    const fs::path renamed = c.localOnDrive ? remoteRoot : localRoot;
    fs::rename(renamed / "report.txt", renamed / "Report.txt");
    auto second = run(c.direction, provider);
    const std::vector<std::string> ops = plannedOps(second);
    EXPECT_EQ(std::set<std::string>(ops.begin(), ops.end()).size(), 2u);
    EXPECT_TRUE(second.report().failures.empty()) << second.report().failures.front().message;
    const Tree expected{{"Report.txt", text}, {"keep.txt", "kept\n"}};
    EXPECT_EQ(treeOf(localRoot), expected);
    EXPECT_EQ(treeOf(remoteRoot), expected);

    auto third = run(c.direction, provider);
    EXPECT_TRUE(third.report().failures.empty()) << third.report().failures.front().message;
    EXPECT_EQ(plannedOps(third), std::vector<std::string>{});
    EXPECT_EQ(treeOf(localRoot), expected);
    EXPECT_EQ(treeOf(remoteRoot), expected);
    expectNoTemporaryFiles(localRoot);
  }
}

// Two local files whose names differ only in case, for a server that folds
// case: one is stored, the other fails with the clash in every run and
// overwrites nothing; both local files keep their own text.
TEST_F(CaseFoldTest, UploadsThatFoldTogetherStoreOneAndOverwriteNothing) {
  for (SyncDirection direction : {SyncDirection::push, SyncDirection::twoWay}) {
    SCOPED_TRACE(kSyncDirectionNames.name(direction));
    pairing = "p" + std::to_string(++pairings);
    fs::remove_all(drive.path() / "remote");
    fs::remove_all(dir.path() / "local");
    place(false);
    const Tree mine{{"README.md", "the upper-case readme\n"}, {"Readme.md", "the mixed-case readme, longer\n"}};
    for (const auto& [name, text] : mine) writeFile(localRoot, name, text);
    FolderProvider provider(remoteRoot);
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      auto log = run(direction, provider, 4);
      auto report = log.report();
      ASSERT_EQ(report.failures.size(), 1u);
      EXPECT_EQ(report.failures[0].message, kClash);
      EXPECT_TRUE(mine.contains(report.failures[0].relPath)) << report.failures[0].relPath;
      EXPECT_EQ(treeOf(localRoot), mine);
      const Tree remote = treeOf(remoteRoot);
      ASSERT_EQ(remote.size(), 1u);
      const auto& [stored, text] = *remote.begin();
      EXPECT_NE(stored, report.failures[0].relPath);
      EXPECT_EQ(text, mine.at(stored));
    }
  }
}

// The server holds two files whose names differ only in case; the local
// folder is on a drive that folds case. One is downloaded, the other fails
// with the clash; no download writes into another's file, the index holds
// the content of the file that stands, and the server is never changed.
TEST_F(CaseFoldTest, DownloadsThatFoldTogetherKeepOneAndNeverChangeTheServer) {
  for (SyncDirection direction : {SyncDirection::pull, SyncDirection::twoWay}) {
    SCOPED_TRACE(kSyncDirectionNames.name(direction));
    pairing = "p" + std::to_string(++pairings);
    fs::remove_all(drive.path() / "local");
    fs::remove_all(dir.path() / "remote");
    place(true);
    // Of a size that takes several chunks, so that the downloads overlap.
    const Tree server{{"Notes.txt", std::string(300'000, 'N')}, {"notes.txt", std::string(200'000, 'n') + "x"},
                      {"other.txt", "unrelated\n"}};
    for (const auto& [name, text] : server) writeFile(remoteRoot, name, text);
    FolderProvider provider(remoteRoot);
    provider.chunkSize = 4096;
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      auto log = run(round == 0 ? direction : SyncDirection::twoWay, provider, 4);
      auto report = log.report();
      ASSERT_EQ(report.failures.size(), 1u);
      EXPECT_EQ(report.failures[0].message, kClash);
      EXPECT_EQ(treeOf(remoteRoot), server);
      const Tree local = treeOf(localRoot);
      ASSERT_EQ(local.size(), 2u);
      EXPECT_EQ(local.at("other.txt"), "unrelated\n");
      std::string kept = local.contains("Notes.txt") ? "Notes.txt" : "notes.txt";
      EXPECT_NE(kept, report.failures[0].relPath);
      EXPECT_EQ(local.at(kept), server.at(kept));
      auto rows = store.loadAll(pairing);
      ASSERT_TRUE(rows.contains(kept));
      EXPECT_EQ(rows.at(kept).contentHash, md5Hex(server.at(kept)));
      EXPECT_FALSE(rows.contains(report.failures[0].relPath));
      EXPECT_EQ(provider.uploads, 0);
      EXPECT_EQ(provider.deletes, 0);
      expectNoTemporaryFiles(localRoot);
    }
  }
}

// Sets a file's modification time, in microseconds since the epoch.
void setMtimeMicros(const fs::path& file, int64_t micros) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = micros / 1'000'000;
  times[0].tv_nsec = times[1].tv_nsec = (micros % 1'000'000) * 1000;
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

int64_t mtimeMicros(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000 + st.st_mtim.tv_nsec / 1000;
}

// An edit of the same size within the drive's time resolution of the moment
// the file's index row was written keeps the file's time: the next run reads
// the file and sees the edit. A file whose row lies further from its time is
// not read again.
TEST_F(CaseFoldTest, ASameSizeEditWithinTheDrivesTimeResolutionIsSeen) {
  struct Case {
    SyncDirection direction;
    bool remoteEdit;  // the other device edits the remote copy too
  } cases[] = {
      {SyncDirection::push, false},
      {SyncDirection::twoWay, false},
      {SyncDirection::twoWay, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << kSyncDirectionNames.name(c.direction) << " remoteEdit=" << c.remoteEdit);
    pairing = "p" + std::to_string(++pairings);
    fs::remove_all(drive.path() / "local");
    fs::remove_all(dir.path() / "remote");
    place(true);
    writeFile(localRoot, "plan.txt", "budget: 100");
    writeFile(localRoot, "same.txt", "unchanged");
    FolderProvider provider(remoteRoot);
    auto first = run(c.direction, provider);
    ASSERT_TRUE(first.report().failures.empty()) << first.report().failures.front().message;
    ASSERT_EQ(provider.uploads, 2);

    // The drive keeps whole seconds. As if saved and synced ten seconds
    // ago: the files' times then, the rows written half a second later, as
    // a run right after a save writes them.
    auto rows = store.loadAll(pairing);
    const int64_t then = (std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count() - 10) * 1'000'000;
    for (auto& [path, row] : rows) {
      ASSERT_EQ(row.localMtime % 1'000'000, 0) << "the drive keeps finer times than whole seconds";
      setMtimeMicros(localRoot / path, then);
      row.localMtime = then;
      row.lastSyncedAtMs = then / 1000 + 500;
      store.upsert(pairing, row);
    }
    const int64_t planTime = rows.at("plan.txt").localMtime;
    // Saved again in the same second: same size, same time on the drive.
    writeFile(localRoot, "plan.txt", "budget: 250");
    setMtimeMicros(localRoot / "plan.txt", planTime);
    ASSERT_EQ(mtimeMicros(localRoot / "plan.txt"), planTime);
    if (c.remoteEdit) writeFile(remoteRoot, "plan.txt", "budget: 175 (other device)");

    auto second = run(c.direction, provider);
    auto report = second.report();
    EXPECT_TRUE(report.failures.empty()) << report.failures.front().message;
    if (c.remoteEdit) {
      ASSERT_EQ(report.conflicts.size(), 1u);
      const std::string copy = report.conflicts[0].conflictRelPath;
      EXPECT_EQ(readFile(localRoot, copy), "budget: 250");
      EXPECT_EQ(readFile(remoteRoot, copy), "budget: 250");
      EXPECT_EQ(readFile(localRoot, "plan.txt"), "budget: 175 (other device)");
    } else {
      EXPECT_EQ(plannedOps(second), std::vector<std::string>{"upload:plan.txt"});
      EXPECT_EQ(readFile(remoteRoot, "plan.txt"), "budget: 250");
    }
    EXPECT_EQ(readFile(remoteRoot, "same.txt"), "unchanged");

    // Read once: the unchanged file's row is written anew, now far from its
    // time, and the next run reads and moves nothing.
    EXPECT_GT(store.loadAll(pairing).at("same.txt").lastSyncedAtMs, rows.at("same.txt").lastSyncedAtMs);
    const int uploads = provider.uploads;
    auto third = run(c.direction, provider);
    EXPECT_TRUE(third.report().failures.empty());
    EXPECT_EQ(plannedOps(third), std::vector<std::string>{});
    EXPECT_EQ(provider.uploads, uploads);
  }
}

// Records what each upload was told about its name.
class CaseRecordingProvider : public FolderProvider {
 public:
  using FolderProvider::FolderProvider;
  using FolderProvider::upload;
  RemoteEntry upload(HashingFileSource& source, const WriteBase& base, std::stop_token stop) override {
    {
      std::lock_guard lock(mutex);
      checkCase[source.relPath()] = base.checkCase;
    }
    return FolderProvider::upload(source, base, stop);
  }
  std::mutex mutex;
  std::map<std::string, bool> checkCase;
};

// The control, on a case-sensitive folder: a new name that folds onto a
// listed one (unchanged, so no operation of its own) or onto another new one
// is sent with the request to ask the server first; other names are not.
// The server here keeps both names apart, so every file is stored.
TEST(CaseFoldControl, OnlyNamesThatFoldOntoAnotherAskTheServerFirst) {
  TempDir dir;
  const fs::path localRoot = dir.path() / "local", remoteRoot = dir.path() / "remote";
  SqliteIndexStore store{pathToUtf8(dir.path() / "sync_index.db")};
  writeFile(localRoot, "README.md", "listed and unchanged\n");
  writeFile(localRoot, "docs/a.txt", "a\n");
  CaseRecordingProvider provider(remoteRoot);
  auto sync = [&] {
    EventLog log;
    SyncEngine engine(store);
    engine.run(PairingConfig{"p1", pathToUtf8(localRoot), SyncDirection::push, {}, "laptop"}, provider, 4, log.sink());
    EXPECT_EQ(log.violation(), "");
    EXPECT_TRUE(log.report().failures.empty()) << log.report().failures.front().message;
  };
  sync();
  provider.checkCase.clear();
  writeFile(localRoot, "Readme.md", "new, folds onto the listed readme\n");
  writeFile(localRoot, "docs/Photo.JPG", "new\n");
  writeFile(localRoot, "docs/photo.jpg", "new too, folds onto the other new one\n");
  writeFile(localRoot, "docs/b.txt", "new, folds onto nothing\n");
  writeFile(localRoot, "docs/a.txt", "edited\n");
  sync();
  EXPECT_EQ(provider.checkCase, (std::map<std::string, bool>{{"Readme.md", true},
                                                            {"docs/Photo.JPG", true},
                                                            {"docs/photo.jpg", true},
                                                            {"docs/b.txt", false},
                                                            {"docs/a.txt", false}}));
  EXPECT_EQ(treeOf(remoteRoot), treeOf(localRoot));
}

// A download's temporary file is made new: a file already standing under
// the name the target's temporary file once had (another download's, or a
// leftover) is neither written into nor moved.
TEST(DownloadTemporaryFile, IsMadeNewAndTakesNoOtherFile) {
  TempDir dir;
  const fs::path localRoot = dir.path() / "local", remoteRoot = dir.path() / "remote";
  SqliteIndexStore store{pathToUtf8(dir.path() / "sync_index.db")};
  writeFile(remoteRoot, "doc.txt", "from the server\n");
  writeFile(localRoot, "doc.txt.tarnwicker-tmp", "another download's bytes\n");
  FolderProvider provider(remoteRoot);
  EventLog log;
  SyncEngine engine(store);
  engine.run(PairingConfig{"p1", pathToUtf8(localRoot), SyncDirection::pull, {}, "laptop"}, provider, 4, log.sink());
  EXPECT_EQ(log.violation(), "");
  EXPECT_TRUE(log.report().failures.empty()) << log.report().failures.front().message;
  EXPECT_EQ(readFile(localRoot, "doc.txt"), "from the server\n");
  EXPECT_EQ(readFile(localRoot, "doc.txt.tarnwicker-tmp"), "another download's bytes\n");
  std::size_t entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(localRoot)) ++entries;
  EXPECT_EQ(entries, 2u);
}

}  // namespace
}  // namespace tw::engine
