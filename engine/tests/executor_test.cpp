// The executor on hand-made plans: a temporary local folder, a real index
// database and a folder-backed remote.

#include "engine/src/apply/executor.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>

#include "core/digest.h"
#include "core/errors.h"
#include "core/text.h"
#include "engine/src/index/sqlite_index_store.h"
#include "engine/src/util/hash.h"
#include "engine/tests/support/engine_run.h"
#include "engine/tests/support/event_log.h"
#include "engine/tests/support/folder_provider.h"

namespace tw::engine {
namespace {

using testing::EventLog;
using testing::FolderProvider;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;
namespace fs = std::filesystem;

using testing::NoWait;

// Runs hand-made plans through Executor::apply and checks the report, both folders and the index
// afterwards. The fixture owns a temporary folder, a provider and a store that a test may use for
// several runs in a row; its apply lists both sides, builds the PathTable, runs the plan and
// checks the event log against it. Tests that need a different setup, such as a throwing consumer,
// call Executor::apply themselves. The later batch tests derive from this fixture and swap in a
// provider that withholds the revisions of its uploads until its batch is asked.
class ExecutorTest : public ::testing::Test {
 protected:
  ExecutorTest()
      : localRoot(dir.path() / "local"), provider(dir.path() / "remote"), store(pathToUtf8(dir.path() / "i.db")) {
    fs::create_directories(localRoot);
  }

  // Runs the plan (on `with`, else on provider); the local map is what a
  // scan would have seen now.
  EventLog apply(const SyncPlan& plan, int concurrency = 4, FolderProvider* with = nullptr) {
    FolderProvider& remoteSide = with ? *with : provider;
    PathMap<LocalEntry> local = engine::testing::localEntriesOf(localRoot);
    PathMap<RemoteEntry> remote;
    // This listing fixes which remote versions the run knows. Whatever a hook writes later, during
    // the run, is a version the run did not list.
    remoteSide.list([&](RemoteEntry e) { remote[e.relPath] = e; }, {});
    PairingConfig config{"p", pathToUtf8(localRoot), SyncDirection::twoWay, {}, "My Laptop"};
    PathTable sides = PathTable::fromMaps(local, remote, {});
    // The start time 1234 and the note come back unchanged in the report, where the empty plan's
    // test looks for them.
    ExecutorRun run{config, plan, remoteSide, store, sides, concurrency, 1234, {"a note"}};
    EventLog log;
    Executor::apply(run, log.sink(), sleeper);
    EXPECT_EQ(log.executionViolation(plan), "");
    return log;
  }

  // Members are built in this order and destroyed in reverse: the paths, provider and store need
  // dir first, and the store must close before the folder goes.
  TempDir dir;
  fs::path localRoot;
  FolderProvider provider;
  SqliteIndexStore store;
  NoWait sleeper;
};

SyncOp op(OpKind kind, std::string path, int64_t bytes = 0, std::optional<std::string> copy = {}) {
  return SyncOp{kind, std::move(path), bytes, std::move(copy)};
}

// Concurrency 0 is passed on purpose: the run must still end with its report instead of waiting
// for workers that do not exist.
TEST_F(ExecutorTest, EmptyPlanGivesOnlyAnOkReport) {
  auto log = apply(SyncPlan{}, 0);
  EXPECT_EQ(log.names(), std::vector<std::string>{"CycleCompleted"});
  auto report = log.report();
  EXPECT_EQ(report.status, SyncStatus::ok);
  EXPECT_EQ(report.startedAtMs, 1234);
  EXPECT_EQ(report.notes, std::vector<std::string>{"a note"});
  EXPECT_EQ(provider.batchWorkers, 0);  // handed on unchanged; one worker runs
}

TEST_F(ExecutorTest, TransfersRunBeforeADeletionListedFirst) {
  writeFile(localRoot, "up.txt", "u");
  writeFile(provider.root(), "gone.txt", "g");
  // The deletion stands first in the plan, so carrying it out in plan order would fail the check
  // on the last two calls.
  SyncPlan plan{{op(OpKind::deleteRemote, "gone.txt"), op(OpKind::upload, "up.txt", 1)}, 1, std::nullopt};
  auto log = apply(plan, 0);
  auto calls = provider.calls();
  // Only the last two calls are compared, so anything the provider logged earlier, before the
  // operations, does not matter.
  EXPECT_EQ(calls[calls.size() - 2], "upload:up.txt");
  EXPECT_EQ(calls.back(), "delete:gone.txt");
  EXPECT_EQ(log.report().filesDeleted, 1);
}

TEST_F(ExecutorTest, AFailureOutsideTheOperationsFailsTheRunWithAnEmptyPath) {
  struct Throwing : FolderProvider {
    using FolderProvider::FolderProvider;
    // Thrown before an operation can start, so there is no path to blame and the failure is
    // reported under an empty one.
    std::unique_ptr<ProviderBatch> beginBatch(int) override { throw StateError("no batch today"); }
  } throwing(dir.path() / "remote2");
  // Both maps stay empty and x is never written, because the run breaks off before it would look
  // at either side.
  PathMap<RemoteEntry> remote;
  PathMap<LocalEntry> local;
  PairingConfig config{"p", pathToUtf8(localRoot), SyncDirection::push, {}, "d"};
  SyncPlan plan{{op(OpKind::upload, "x", 1)}, 0, std::nullopt};
  PathTable sides = PathTable::fromMaps(local, remote, {});
  ExecutorRun run{config, plan, throwing, store, sides, 4, 5, {}};
  EventLog log;
  Executor::apply(run, log.sink(), sleeper);
  // A single event: no OpStarted for x, and the error arrives inside the report instead of leaving
  // apply as an exception.
  EXPECT_EQ(log.names(), std::vector<std::string>{"CycleCompleted"});
  auto report = log.report();
  EXPECT_EQ(report.status, SyncStatus::failed);
  EXPECT_EQ(report.failures, (std::vector<FileFailure>{{"", "Bad state: no batch today"}}));
}

TEST_F(ExecutorTest, ConflictKeepsTheLocalVersionAsACopyAndTakesTheRemoteOne) {
  writeFile(localRoot, "d/a.txt", "mine!");
  writeFile(provider.root(), "d/a.txt", "theirs");
  const std::string copy = "d/a (conflict from My Laptop on 2024-03-07).txt";
  // The 11 bytes are both halves of the work: 5 for uploading "mine!" as the copy and 6 for
  // downloading "theirs".
  auto log = apply(SyncPlan{{op(OpKind::conflict, "d/a.txt", 11, copy)}, 1, false});
  auto report = log.report();
  ASSERT_EQ(report.conflicts.size(), 1u);
  const ConflictRecord& record = report.conflicts[0];
  EXPECT_EQ(record.relPath, "d/a.txt");
  EXPECT_EQ(record.conflictRelPath, copy);
  // The device comes from the pairing's config; the copy's name is taken from the plan as it
  // stands.
  EXPECT_EQ(record.device, "My Laptop");
  EXPECT_EQ(report.bytesTransferred, 11);
  EXPECT_EQ(readFile(localRoot, "d/a.txt"), "theirs");
  EXPECT_EQ(readFile(localRoot, copy), "mine!");
  EXPECT_EQ(readFile(provider.root(), copy), "mine!");
  auto index = store.loadAll("p");
  EXPECT_TRUE(index.contains(copy));
  // The row describes what is on disk after the conflict, the downloaded version, and not the
  // local one that was moved aside.
  EXPECT_EQ(index["d/a.txt"].contentHash, md5Hex("theirs"));

  // The versions its resolution may act on: each path as this run left it
  // on both sides, the same the index holds.
  ASSERT_TRUE(record.file && record.copy);
  // Listed afresh, since the copy reached the remote only during the run and the map inside apply
  // was made before it.
  PathMap<RemoteEntry> remote;
  provider.list([&](RemoteEntry e) { remote[e.relPath] = e; }, {});
  auto local = testing::localEntriesOf(localRoot);
  for (const auto& [path, version] : {std::pair{std::string("d/a.txt"), *record.file}, std::pair{copy, *record.copy}}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(version.localSize, local.at(path).size);
    EXPECT_EQ(version.localMtimeMicros, local.at(path).mtime);
    // Size and time must equal the file on disk and the index row alike; if they differed, a later
    // resolution would take an untouched file for a changed one.
    EXPECT_EQ(version.localMtimeMicros, index.at(path).localMtime);
    EXPECT_EQ(version.remoteRef, remote.at(path).ref);
    EXPECT_EQ(std::optional<std::string>(version.remoteRef), index.at(path).remoteRef);
    EXPECT_EQ(version.remoteSize, remote.at(path).size);
  }
}

TEST_F(ExecutorTest, ConflictWithoutLocalFileOnlyDownloads) {
  writeFile(provider.root(), "a.txt", "theirs");
  auto log = apply(SyncPlan{{op(OpKind::conflict, "a.txt", 6, "a (c).txt")}, 1, false});
  EXPECT_TRUE(log.report().conflicts.empty());
  // With no local version there is nothing to save, so no copy is uploaded and no conflict is
  // recorded, although the plan names a copy path.
  EXPECT_EQ(provider.uploads, 0);
  EXPECT_EQ(readFile(localRoot, "a.txt"), "theirs");
}

TEST_F(ExecutorTest, ConflictRefusesAPathItDidNotMake) {
  writeFile(localRoot, "a.txt", "mine");
  writeFile(localRoot, "a (c).txt", "someone else's file");
  writeFile(provider.root(), "a.txt", "theirs");
  auto log = apply(SyncPlan{{op(OpKind::conflict, "a.txt", 10, "a (c).txt")}, 1, false});
  auto report = log.report();
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_NE(report.failures[0].message.find("already exists"), std::string::npos);
  EXPECT_EQ(readFile(localRoot, "a.txt"), "mine");
  EXPECT_EQ(readFile(localRoot, "a (c).txt"), "someone else's file");
  // The occupied copy path is noticed before any transfer. A refusal after the download could
  // already have replaced the only local version.
  EXPECT_EQ(provider.uploads, 0);
  EXPECT_EQ(provider.downloads, 0);
}

TEST_F(ExecutorTest, ConflictRetriedAfterABrokenDownloadRecordsOnceAndUploadsAgain) {
  writeFile(localRoot, "a.txt", "mine");
  writeFile(provider.root(), "a.txt", "theirs");
  int downloads = 0;
  // The counter moves only for downloads, as the kind is tested first; the first download fails
  // and the second passes.
  provider.hook = [&](const std::string& kind, const std::string&) {
    if (kind == "download" && ++downloads == 1) throw SocketError("Connection reset");
  };
  auto log = apply(SyncPlan{{op(OpKind::conflict, "a.txt", 10, "a (c).txt")}, 1, false});
  auto report = log.report();
  EXPECT_TRUE(report.failures.empty());
  EXPECT_EQ(report.conflicts.size(), 1u);
  // The retry repeats the whole operation, copy upload included, hence two uploads. The report
  // still holds one conflict, and the copy made by the first attempt must not be mistaken for
  // someone else's file.
  EXPECT_EQ(provider.uploads, 2);
  EXPECT_EQ(readFile(localRoot, "a (c).txt"), "mine");
  EXPECT_EQ(readFile(localRoot, "a.txt"), "theirs");
}

// Another device writes between this run's listing and its write: the
// write is refused and that device's version stays, with the index row as
// it was, so the next run sees a change on both sides.
TEST_F(ExecutorTest, AWriteLeavesAVersionTheRunDidNotListAlone) {
  struct Case {
    const char* name;
    OpKind kind;
    // When false, the upload expects no file at the path, so one that has appeared meanwhile must
    // stop it just as a changed one does.
    bool listed;  // the run listed a remote file at the path
  };
  const Case cases[] = {
      {"overwrite", OpKind::upload, true},
      {"delete", OpKind::deleteRemote, true},
      {"new file", OpKind::upload, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own path, so the cases can share one store and one remote without seeing
    // each other's files.
    const std::string path = std::string(c.name) + ".txt";
    writeFile(localRoot, path, "mine");
    // The later edit is 100 seconds newer and has other content, so the two versions differ in
    // time as well as in length.
    if (c.listed) writeFile(provider.root(), path, "listed", 1'700'000'000);
    // A remote deletion belongs to a file that is gone locally, so the local one is removed to
    // match the plan.
    if (c.kind == OpKind::deleteRemote) fs::remove(localRoot / path);
    store.upsert("p", IndexEntry{path, 6, 0, std::nullopt, "old", 1});
    // The hook writes the other device's edit from within the provider's own upload or delete
    // call: after the listing in apply, and before the write that must be refused.
    provider.hook = [&](const std::string& kind, const std::string& rel) {
      if ((kind == "upload" || kind == "delete") && rel == path)
        writeFile(provider.root(), rel, "the other device's edit", 1'700'000'100);
    };
    auto log = apply(SyncPlan{{op(c.kind, path, 4)}, 1, false});
    auto report = log.report();
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].message, RemoteChangedError().what());
    EXPECT_EQ(readFile(provider.root(), path), "the other device's edit");
    // The old revision must survive. A row updated here would make the next run take the other
    // device's edit as already synced.
    EXPECT_EQ(store.loadAll("p").at(path).remoteRef, "old");
  }
}

// What a run's writes leave on the server is recorded, and the next run
// hands it to the provider to remove; what is gone is forgotten.
TEST_F(ExecutorTest, LeftoversOfOneRunAreRemovedByTheNext) {
  struct Leaving : FolderProvider {
    using FolderProvider::FolderProvider;
    std::vector<std::string> leftovers() const override { return left; }
    // Notes each question and claims to have removed just the first path, so that one leftover
    // stays recorded.
    std::vector<std::string> removeLeftovers(const std::vector<std::string>& recorded, std::stop_token) override {
      asked.push_back(recorded);
      // front() needs a non-empty list; the check after the first run shows that nothing is asked
      // while nothing is recorded.
      return {recorded.front()};
    }
    std::vector<std::string> left;
    std::vector<std::vector<std::string>> asked;
  } leaving(dir.path() / "remote");
  leaving.left = {"d/.a.tmp", "d/.b.tmp"};
  // The plan is empty, so leftovers are recorded and handed on even by a run that transfers
  // nothing.
  apply(SyncPlan{}, 1, &leaving);
  EXPECT_TRUE(leaving.asked.empty());
  // Without this the second run would record both paths again, and the removed one could not be
  // seen to be forgotten.
  leaving.left.clear();
  apply(SyncPlan{}, 1, &leaving);
  ASSERT_EQ(leaving.asked.size(), 1u);
  // Compared as sets because the order in which the store returns the paths is not part of the
  // rule.
  EXPECT_EQ(std::set<std::string>(leaving.asked[0].begin(), leaving.asked[0].end()),
            (std::set<std::string>{"d/.a.tmp", "d/.b.tmp"}));
  const std::string first = leaving.asked[0].front();
  const auto left = store.leftovers("p");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(left[0], first);
}

TEST_F(ExecutorTest, LocalDeletionOfAMissingFileCompletesAndDropsTheRow) {
  store.upsert("p", IndexEntry{"gone.txt", 1, 1, std::nullopt, "r", 1});
  // The file never existed here, and the deletion still counts as done: the wanted state is
  // reached, and a row left behind would bring the same deletion back.
  auto log = apply(SyncPlan{{op(OpKind::deleteLocal, "gone.txt")}, 0, std::nullopt});
  EXPECT_EQ(log.report().filesDeleted, 1);
  EXPECT_FALSE(store.loadAll("p").contains("gone.txt"));
}

// A folder where a downloaded file must go gives way only when it holds no
// file: anything it holds stays, and the failure says why.
TEST(ExecutorFolderAtTarget, GivesWayOnlyWhenItHoldsNoFiles) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder)> fill;
    // A link counts as content and is not followed: the last case points one at the root folder
    // and expects it to stay.
    bool replaced;
  } cases[] = {
      {"empty", [](const fs::path&) {}, true},
      {"only empty folders",
       [](const fs::path& f) { fs::create_directories(f / "a/b"), fs::create_directories(f / "c"); }, true},
      {"a file deep down", [](const fs::path& f) { writeFile(f, "a/b/kept.txt", "kept"); }, false},
      {"a link", [](const fs::path& f) { fs::create_symlink("/", f / "link"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path localRoot = dir.path() / "local";
    FolderProvider provider(dir.path() / "remote");
    SqliteIndexStore store(pathToUtf8(dir.path() / "i.db"));
    writeFile(provider.root(), "x", "the file");
    fs::create_directories(localRoot / "x");
    c.fill(localRoot / "x");
    // Taken before the run, so that a refused download can be shown to have neither removed nor
    // added a file.
    auto before = testing::treeOf(localRoot);
    SyncPlan plan{{op(OpKind::download, "x", 8)}, 0, std::nullopt};
    PathMap<RemoteEntry> remote;
    provider.list([&](RemoteEntry e) { remote[e.relPath] = e; }, {});
    // The map is left empty, so the run has no local entry for x and can find the folder only on
    // disk.
    PathMap<LocalEntry> local;
    PairingConfig config{"p", pathToUtf8(localRoot), SyncDirection::pull, {}, "d"};
    PathTable sides = PathTable::fromMaps(local, remote, {});
    ExecutorRun run{config, plan, provider, store, sides, 1, 1, {}};
    EventLog log;
    NoWait sleeper;
    Executor::apply(run, log.sink(), sleeper);
    auto report = log.report();
    if (c.replaced) {
      EXPECT_EQ(report.status, SyncStatus::ok);
      EXPECT_EQ(readFile(localRoot, "x"), "the file");
    } else {
      EXPECT_EQ(report.failures,
                (std::vector<FileFailure>{{"x",
                                           "Bad state: A folder that still holds files stands where the file "
                                           "must go: x"}}));
      EXPECT_TRUE(fs::is_directory(localRoot / "x"));
      EXPECT_EQ(testing::treeOf(localRoot), before);
      EXPECT_FALSE(fs::exists(localRoot / "x.tarnwicker-tmp"));
    }
  }
}

TEST_F(ExecutorTest, LongNamesDownloadThroughAShortTemporaryName) {
  const std::string name = std::string(250, 'n') + ".txt";  // 254 bytes: fits, its temporary name does not
  writeFile(provider.root(), name, "long");
  auto log = apply(SyncPlan{{op(OpKind::download, name, 4)}, 0, std::nullopt});
  EXPECT_TRUE(log.report().failures.empty());
  EXPECT_EQ(readFile(localRoot, name), "long");
  // The suffix takes 33 bytes: 2 for ".~", 16 hex digits and 15 for the ending. 254 + 33 = 287
  // would pass the usual limit of 255 bytes, so the name itself must be cut.
  auto temp = temporaryDownloadPath(localRoot / name, ~0ull);
  EXPECT_LE(pathToUtf8(temp.filename()).size(), 255u);
  EXPECT_TRUE(pathToUtf8(temp.filename()).ends_with(".tarnwicker-tmp"));
  // Staying in the target's folder keeps the temporary file on the same file system as the file it
  // will become.
  EXPECT_EQ(temp.parent_path(), localRoot);
  // The number is padded to 16 hex digits, so 0x1a becomes 000000000000001a and the suffix has the
  // same length for every number.
  EXPECT_EQ(temporaryDownloadPath(localRoot / "a.txt", 0x1a).filename(), "a.txt.~000000000000001a.tarnwicker-tmp");
  // Targets that differ only in case never share a temporary name, nor do
  // two downloads of one target.
  EXPECT_NE(foldCase(pathToUtf8(temporaryDownloadPath(localRoot / "Notes.txt", 1).filename())),
            foldCase(pathToUtf8(temporaryDownloadPath(localRoot / "notes.txt", 2).filename())));
}

// A consumer of the events that throws: the run ends as a failed run, with
// the consumer's error as its last failure, at every concurrency; nothing
// is emitted after the throw but the report, and no new operation starts.
TEST(ExecutorConsumer, AThrowingConsumerEndsTheRunAsFailedAtEveryConcurrency) {
  // Fifteen runs, each with its own folder, remote and database, so that nothing done before one
  // throw reaches the next case.
  for (int concurrency : {1, 4, 8}) {
    for (std::string throwOn : {"OpStarted", "OpProgress", "OpCompleted", "OpFailed", "CycleCompleted"}) {
      SCOPED_TRACE(throwOn + " at " + std::to_string(concurrency));
      TempDir dir;
      fs::path localRoot = dir.path() / "local";
      FolderProvider provider(dir.path() / "remote");
      SqliteIndexStore store(pathToUtf8(dir.path() / "i.db"));
      SyncPlan plan;
      // Large enough to be sent in several pieces, which gives the consumer an OpProgress to throw
      // on.
      writeFile(localRoot, "big.bin", std::string(2'500'000, 'b'));
      plan.ops.push_back(op(OpKind::upload, "big.bin", 2'500'000));
      writeFile(localRoot, "bad.txt", "refused");
      plan.ops.push_back(op(OpKind::upload, "bad.txt", 7));
      // Sixteen small uploads keep work waiting behind the throw, even with eight workers, so
      // operations started afterwards would show up as events.
      for (int i = 0; i < 16; ++i) {
        std::string name = "f" + std::to_string(i);
        writeFile(localRoot, name, name);
        plan.ops.push_back(op(OpKind::upload, name, static_cast<int64_t>(name.size())));
      }
      writeFile(provider.root(), "stale.txt", "s");
      // Deletions come after the transfers, so one that ran would show that the run went on to its
      // next stage after the consumer had failed.
      plan.ops.push_back(op(OpKind::deleteRemote, "stale.txt"));
      // The refused upload supplies the OpFailed event, and it is the only failure the plan has of
      // its own.
      provider.hook = [](const std::string& kind, const std::string& rel) {
        if (kind == "upload" && rel == "bad.txt") throw StateError("refused");
      };

      std::mutex mutex;
      std::vector<SyncEvent> events;
      bool thrown = false;
      int afterThrow = 0;
      EventSink sink = [&](const SyncEvent& e) {
        // The lock keeps the vector and the two flags consistent should several workers deliver
        // events at the same time.
        std::lock_guard lock(mutex);
        if (thrown && !std::holds_alternative<CycleCompleted>(e)) ++afterThrow;
        // Stored before the throw, so the event the consumer choked on is in the list too; when
        // that is the report, it is still the last event.
        events.push_back(e);
        // Only the first match throws. The consumer then accepts everything, so the final report
        // can be delivered.
        if (!thrown && testing::eventName(e).starts_with(throwOn)) {
          thrown = true;
          throw std::runtime_error("consumer broke");
        }
      };
      PathMap<RemoteEntry> remote;
      PathMap<LocalEntry> local;
      PairingConfig config{"p", pathToUtf8(localRoot), SyncDirection::push, {}, "d"};
      PathTable sides = PathTable::fromMaps(local, remote, {});
    ExecutorRun run{config, plan, provider, store, sides, concurrency, 1, {}};
      NoWait sleeper;
      if (throwOn == "CycleCompleted") {
        // Even the report was refused: the run ends with that error.
        EXPECT_THROW(Executor::apply(run, sink, sleeper), std::runtime_error);
      } else {
        Executor::apply(run, sink, sleeper);
      }
      ASSERT_TRUE(thrown);
      EXPECT_EQ(afterThrow, 0) << "events after the consumer's failure";
      ASSERT_TRUE(std::holds_alternative<CycleCompleted>(events.back()));
      int reports = 0;
      for (const auto& e : events) reports += std::holds_alternative<CycleCompleted>(e);
      // Holds for the refused report as well: it is not emitted a second time.
      EXPECT_EQ(reports, 1);
      // The remaining checks do not fit this case, as the report was complete before the consumer
      // failed and cannot name that error.
      if (throwOn == "CycleCompleted") continue;
      EXPECT_EQ(provider.deletes, 0) << "a deletion started after the consumer's failure";
      const SyncReport& report = std::get<CycleCompleted>(events.back()).report;
      EXPECT_EQ(report.status, SyncStatus::failed);
      ASSERT_FALSE(report.failures.empty());
      EXPECT_EQ(report.failures.back(), (FileFailure{"", "consumer broke"}));
      // Uploads cut off by the consumer's failure are not listed as failures of their own. Writing
      // i + 1 < size() keeps the unsigned arithmetic clear of size() - 1.
      for (std::size_t i = 0; i + 1 < report.failures.size(); ++i) EXPECT_EQ(report.failures[i].relPath, "bad.txt");
    }
  }
}

}  // namespace
}  // namespace tw::engine

namespace tw::engine {
namespace {

// A provider whose uploads tell no revision while its batch lives: the batch
// learns them later, giving what the upload itself would have answered.
class BatchingProvider : public FolderProvider {
 public:
  using FolderProvider::FolderProvider;

  class Batch : public ProviderBatch {
   public:
    explicit Batch(BatchingProvider& p) : p_(p) {}
    // Once the batch is gone, uploads answer with their revision directly again.
    ~Batch() override { p_.live_ = false; }
    std::vector<std::optional<std::string>> revisionsOf(const std::vector<std::string>& relPaths,
                                                        std::stop_token) override {
      std::lock_guard lock(p_.mutex_);
      // Noted before the failure below, so a question that breaks is still on record.
      p_.asked.push_back(relPaths);
      if (p_.failAsking) throw SocketError("Connection reset");
      std::vector<std::optional<std::string>> refs;
      for (const auto& path : relPaths) {
        auto it = p_.stored.find(path);
        // Answers keep the order and number of the paths asked for; a path that was never
        // uploaded, or is marked unlearnable, gets an empty one in its place.
        if (it == p_.stored.end() || p_.unlearnable.contains(path)) {
          refs.emplace_back();
        } else {
          refs.emplace_back(it->second);
        }
      }
      return refs;
    }
    // The listing shows some uploads stored short, some under another
    // writer's version of another length.
    std::vector<Learned> learn(const std::vector<std::string>& relPaths, std::stop_token stop) override {
      // Starts from the ordinary answers and overwrites single entries by index, so each result
      // must stay at the position of its path.
      std::vector<Learned> learned = ProviderBatch::learn(relPaths, stop);
      for (std::size_t i = 0; i < relPaths.size(); ++i) {
        if (p_.storedShort.contains(relPaths[i])) learned[i] = Learned{"short", true};
        // No test upload is one byte long, so the length 1 cannot be that of the content that was
        // sent.
        if (p_.otherVersion.contains(relPaths[i])) learned[i] = Learned{"other", false, true, 1};
      }
      return learned;
    }

   private:
    BatchingProvider& p_;
  };

  std::unique_ptr<ProviderBatch> beginBatch(int workers) override {
    // The base call still takes note of the worker count; the batch it returns is dropped in
    // favour of the one made here.
    FolderProvider::beginBatch(workers);
    live_ = true;
    return std::make_unique<Batch>(*this);
  }
  using FolderProvider::upload;
  RemoteEntry upload(HashingFileSource& source, const WriteBase& base, std::stop_token stop) override {
    // The transfer runs outside the lock, so uploads still overlap at higher concurrency; only the
    // bookkeeping below is serialized.
    RemoteEntry entry = FolderProvider::upload(source, base, stop);
    if (!live_) return entry;
    std::lock_guard lock(mutex_);
    stored[entry.relPath] = entry.ref;
    // The real revision stays in stored for the tests, while the executor receives an empty one
    // and has to ask the batch.
    entry.ref.clear();
    return entry;
  }

  // What the uploads answered, by path, and each question the batch got.
  std::map<std::string, std::string> stored;
  std::set<std::string> storedShort, otherVersion;
  std::vector<std::vector<std::string>> asked;
  std::set<std::string> unlearnable;  // the batch answers none for these
  bool failAsking = false;

 private:
  // Guards stored and asked while workers run; the tests read them without it once apply has
  // returned.
  std::mutex mutex_;
  std::atomic<bool> live_{false};
};

std::string randomBytes(std::size_t size, unsigned seed) {
  // The standard fixes the sequence of mt19937, so a given seed yields the same bytes on every
  // platform and a failure can be repeated.
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

std::string folderOfPath(const std::string& relPath) {
  // "b/c/1.txt" gives "b/c", and "r.txt", which has no slash, gives the empty string that stands
  // for the root.
  const auto slash = relPath.rfind('/');
  return slash == std::string::npos ? "" : relPath.substr(0, slash);
}

class ExecutorBatchTest : public ExecutorTest {
 protected:
  // A remote folder of its own, apart from the fixture's provider, so the batch tests start from
  // an empty remote.
  ExecutorBatchTest() : batching(dir.path() / "batching") {}

  // Uploads of three folders, the root among them.
  SyncPlan uploadPlan() {
    SyncPlan plan;
    for (const std::string path : {"a/1.txt", "a/2.txt", "a/3.txt", "b/c/1.txt", "b/c/2.txt", "r.txt"}) {
      writeFile(localRoot, path, "content of " + path);
      // "content of " is 11 characters, so "a/1.txt" is planned with 7 + 11 = 18 bytes, the exact
      // size of its file.
      plan.ops.push_back(op(OpKind::upload, path, static_cast<int64_t>(path.size()) + 11));
    }
    return plan;
  }

  // The row a run without a batch writes: the local file's size, time and
  // MD5 and the revision its upload answered.
  void expectRowAsWithoutBatch(const std::string& relPath, const std::optional<std::string>& ref) {
    SCOPED_TRACE(relPath);
    auto index = store.loadAll("p");
    // A failed ASSERT leaves only this helper; the calling test goes on with its next path.
    ASSERT_TRUE(index.contains(relPath));
    const IndexEntry& row = index[relPath];
    struct stat st {};
    ASSERT_EQ(::stat(localPathFor(pathToUtf8(localRoot), relPath).c_str(), &st), 0);
    EXPECT_EQ(row.localSize, st.st_size);
    // Seconds and nanoseconds become whole microseconds, the rest being cut off: 123456789 ns
    // count as 123456.
    EXPECT_EQ(row.localMtime, st.st_mtim.tv_sec * 1'000'000 + st.st_mtim.tv_nsec / 1000);
    EXPECT_EQ(row.contentHash, md5Hex(readFile(localRoot, relPath)));
    EXPECT_EQ(row.remoteRef, ref);
  }

  BatchingProvider batching;
};

TEST_F(ExecutorBatchTest, EachFolderIsAskedOnceItsUploadsEndedAndTheRowsAreAsWithoutABatch) {
  for (int concurrency : {1, 4}) {
    SCOPED_TRACE(concurrency);
    // Only this round's questions may count, or the second round would find each folder asked for
    // already.
    batching.asked.clear();
    const SyncPlan plan = uploadPlan();
    auto log = apply(plan, concurrency, &batching);
    EXPECT_EQ(log.report().status, SyncStatus::ok);
    std::set<std::string> askedFolders;
    std::multiset<std::string> askedPaths;
    for (const auto& question : batching.asked) {
      ASSERT_FALSE(question.empty());
      // One folder per question, each folder asked once.
      for (const auto& path : question) EXPECT_EQ(folderOfPath(path), folderOfPath(question.front()));
      // insert reports false for a folder seen before, so a folder whose uploads were split over
      // two questions fails here.
      EXPECT_TRUE(askedFolders.insert(folderOfPath(question.front())).second);
      askedPaths.insert(question.begin(), question.end());
    }
    EXPECT_EQ(askedFolders, (std::set<std::string>{"", "a", "b/c"}));
    // Six paths in the multiset, together with the count of one for each below, rule out a path
    // that was left out, repeated or never planned.
    EXPECT_EQ(askedPaths.size(), plan.ops.size());
    for (const auto& o : plan.ops) {
      EXPECT_EQ(askedPaths.count(o.relPath), 1u);
      expectRowAsWithoutBatch(o.relPath, batching.stored.at(o.relPath));
    }
  }
}

TEST_F(ExecutorBatchTest, AFailedUploadIsNeitherAskedForNorRecordedAndItsFolderStillSettles) {
  batching.hook = [](const std::string& kind, const std::string& relPath) {
    if (kind == "upload" && relPath == "a/2.txt") throw StateError("refused");
  };
  const SyncPlan plan = uploadPlan();
  auto log = apply(plan, 4, &batching);
  auto report = log.report();
  EXPECT_EQ(report.status, SyncStatus::partial);
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].relPath, "a/2.txt");
  for (const auto& question : batching.asked)
    for (const auto& path : question) EXPECT_NE(path, "a/2.txt");
  EXPECT_FALSE(store.loadAll("p").contains("a/2.txt"));
  // The failed upload has to count as ended for its folder. If only successes did, folder a would
  // wait for a/2.txt and the rows of its other files would never be written.
  for (const std::string path : {"a/1.txt", "a/3.txt", "b/c/1.txt", "r.txt"})
    expectRowAsWithoutBatch(path, batching.stored.at(path));
}

// An upload whose end waits for its revision ends once: found stored short
// or under another version, it fails and never counts as done.
TEST_F(ExecutorBatchTest, AnUploadFoundNotStoredAsSentEndsOnceAsFailed) {
  // The two bad paths lie in different folders, and each has a good neighbour that must still be
  // recorded as done.
  batching.storedShort = {"a/2.txt"};
  batching.otherVersion = {"b/c/1.txt"};
  const SyncPlan plan = uploadPlan();
  auto log = apply(plan, 4, &batching);
  const auto report = log.report();
  EXPECT_EQ(report.status, SyncStatus::partial);
  // Six uploads less the two found wrong leave four, although the provider accepted all six when
  // they were sent.
  EXPECT_EQ(report.filesTransferred, static_cast<int64_t>(plan.ops.size()) - 2);
  std::map<std::string, std::string> failures;
  for (const auto& f : report.failures) failures[f.relPath] = f.message;
  EXPECT_EQ(failures, (std::map<std::string, std::string>{
                          {"a/2.txt", std::string("Bad state: ") + kUploadNotStoredMessage},
                          {"b/c/1.txt", std::string("Bad state: ") + kRemoteChangedMessage}}));
  int completed = 0, failed = 0;
  for (const auto& e : log.events()) {
    if (auto* c = std::get_if<OpCompleted>(&e)) completed += failures.contains(c->op.relPath);
    if (auto* f = std::get_if<OpFailed>(&e)) failed += failures.contains(f->op.relPath);
  }
  EXPECT_EQ(completed, 0);
  EXPECT_EQ(failed, 2);
  // Stored short: the next run sends it again over that version. Another
  // writer's: the row names no server version, so the next run compares.
  const auto index = store.loadAll("p");
  // No file has the size -1, so this row can never match the local file, and the next run sees it
  // as changed.
  EXPECT_EQ(index.at("a/2.txt").localSize, -1);
  EXPECT_EQ(index.at("a/2.txt").remoteRef, "short");
  expectRowAsWithoutBatch("b/c/1.txt", std::nullopt);
}

TEST_F(ExecutorBatchTest, RevisionsNotLearnedAreRecordedAsNone) {
  // None for one file (changed since its upload); then a batch that cannot
  // ask at all.
  batching.unlearnable = {"a/3.txt"};
  SyncPlan plan = uploadPlan();
  auto log = apply(plan, 4, &batching);
  EXPECT_EQ(log.report().status, SyncStatus::ok);
  // The upload itself succeeded, so the run stays ok and the row is complete but for the revision,
  // which is left out instead of guessed.
  expectRowAsWithoutBatch("a/3.txt", std::nullopt);
  expectRowAsWithoutBatch("a/1.txt", batching.stored.at("a/1.txt"));

  // From here the question itself throws. That costs only the revision: the upload is neither
  // failed nor sent again for it.
  batching.failAsking = true;
  writeFile(localRoot, "new/n.txt", "new");
  log = apply(SyncPlan{{op(OpKind::upload, "new/n.txt", 3)}, 0, std::nullopt}, 4, &batching);
  EXPECT_EQ(log.report().status, SyncStatus::ok);
  expectRowAsWithoutBatch("new/n.txt", std::nullopt);
}

// Downloads are hashed as they are written: the index holds the MD5 of the
// bytes that reached the file, and its size and time.
TEST_F(ExecutorTest, DownloadsRecordTheHashSizeAndTimeOfTheWrittenFile) {
  provider.chunkSize = 7777;  // pieces that never line up with the writer's
  // An empty file, a single byte, exactly 1 MiB, and 3 MiB plus 5 bytes, so that both even and
  // uneven ends are covered.
  const std::string sizes[] = {"0", "1", "1048576", "3145733"};
  SyncPlan plan;
  for (const auto& size : sizes) {
    writeFile(provider.root(), "d/" + size + ".bin", randomBytes(std::stoul(size), 5));
    plan.ops.push_back(op(OpKind::download, "d/" + size + ".bin", std::stoll(size)));
  }
  auto log = apply(plan);
  EXPECT_EQ(log.report().status, SyncStatus::ok);
  auto index = store.loadAll("p");
  for (const auto& o : plan.ops) {
    SCOPED_TRACE(o.relPath);
    const std::string content = readFile(localRoot, o.relPath);
    // Checked against the source as well: a hash that agrees with a wrongly written file would
    // pass the MD5 check alone.
    EXPECT_EQ(content, readFile(provider.root(), o.relPath));
    struct stat st {};
    ASSERT_EQ(::stat(localPathFor(pathToUtf8(localRoot), o.relPath).c_str(), &st), 0);
    EXPECT_EQ(index[o.relPath].contentHash, md5Hex(content));
    EXPECT_EQ(index[o.relPath].localSize, st.st_size);
    EXPECT_EQ(index[o.relPath].localMtime, st.st_mtim.tv_sec * 1'000'000 + st.st_mtim.tv_nsec / 1000);
  }
}

TEST_F(ExecutorTest, ADownloadCutShortLeavesNoFileAndNoRow) {
  struct Case {
    std::string name;
    std::string breakOn;  // the provider fails at this point, every attempt
    int afterChunks;
  };
  for (const Case& c : {Case{"before any byte", "download", 0}, Case{"after two pieces", "download-chunk", 2},
                        Case{"within the writer's first piece", "download-chunk", 1}}) {
    SCOPED_TRACE(c.name);
    writeFile(localRoot, "keep.bin", "the local version");
    writeFile(provider.root(), "keep.bin", randomBytes(3 << 20, 9));
    // For the two-piece case the pieces are 1 MiB + 3 bytes, so the 3 MiB file is well under way
    // when it breaks; the others use 4 KiB.
    provider.chunkSize = c.afterChunks == 2 ? (1 << 20) + 3 : 4096;
    int chunks = 0;
    provider.hook = [&](const std::string& kind, const std::string&) {
      // Each attempt counts from zero and so breaks at the same point. Without the reset a retry
      // would already be past the chosen piece and would succeed.
      if (kind == "download") chunks = 0;
      if (kind == c.breakOn && (kind == "download" || ++chunks == c.afterChunks))
        throw SocketError("Connection reset by peer");
    };
    // 17 is the length of "the local version"; the row must come through unchanged, so that the
    // next run still sees the download as due.
    store.upsert("p", IndexEntry{"keep.bin", 17, 1, "old", "r0", 1});
    auto log = apply(SyncPlan{{op(OpKind::download, "keep.bin", 3 << 20)}, 0, std::nullopt});
    ASSERT_EQ(log.report().failures.size(), 1u);
    EXPECT_EQ(log.report().failures[0].relPath, "keep.bin");
    EXPECT_EQ(readFile(localRoot, "keep.bin"), "the local version");
    EXPECT_EQ(store.loadAll("p")["keep.bin"], (IndexEntry{"keep.bin", 17, 1, "old", "r0", 1}));
    // Every attempt may have begun a temporary file, so the whole tree is searched for the ending
    // and not for one exact name.
    for (auto& e : fs::recursive_directory_iterator(localRoot))
      EXPECT_FALSE(pathToUtf8(e.path()).ends_with(".tarnwicker-tmp")) << e.path();
    // The hook refers to chunks and c, which end with this iteration, so it is cleared before they
    // go.
    provider.hook = nullptr;
  }
}

}  // namespace
}  // namespace tw::engine
