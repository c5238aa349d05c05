// End-to-end runs of the engine: a temporary local folder, a real index
// database and a folder-backed remote.

#include "engine/src/engine/sync_engine.h"

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <thread>

#include "core/errors.h"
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
using testing::treeOf;
using testing::writeFile;
namespace fs = std::filesystem;

using testing::FakeSleeper;

// Gives each test its own local folder, remote folder and index database under one temporary
// directory. GoogleTest builds a new fixture for each test, so nothing carries over between tests,
// while successive runs within one test share the index and the sleeper. The tests that sync a
// second time rest on that.
class EngineTest : public ::testing::Test {
 protected:
  // The initialisers read dir, so dir has to stay the first member: members are built in the order
  // they are declared, whatever the order written here. Only the local folder is created; a test
  // that wants files on the remote side writes them itself.
  EngineTest()
      : localRoot(dir.path() / "local"),
        remoteRoot(dir.path() / "remote"),
        store(pathToUtf8(dir.path() / "sync_index.db")) {
    fs::create_directories(localRoot);
  }

  // The pairing id "p1" is the key the tests pass to store.loadAll, and "laptop" is the device
  // name that turns up in conflict-copy names. Changing either here breaks the expectations that
  // spell them out.
  PairingConfig config(SyncDirection direction, std::vector<FilterRule> filters = {}) {
    return PairingConfig{"p1", pathToUtf8(localRoot), direction, std::move(filters), "laptop"};
  }

  // One run; returns its log after checking the event grammar.
  EventLog run(SyncDirection direction, FolderProvider& provider, RunOptions options = {}, int concurrency = 4,
               std::vector<FilterRule> filters = {}) {
    // The sleeper handed on is the fake one, so a run that retries notes its waits in
    // sleeper.waits. Tests that need the real wait, their own clock or a stop token build a
    // SyncEngine themselves.
    return testing::runChecked(store, config(direction, std::move(filters)), provider, concurrency, options, &sleeper);
  }

  // Whole trees as path to content, so one comparison catches missing, extra and altered files
  // alike. The push test compares the two sides as equal while the remote holds
  // .tarnwicker/format, so the marker must stay out of these maps.
  std::map<std::string, std::string> local() { return treeOf(localRoot); }
  std::map<std::string, std::string> remote() { return treeOf(remoteRoot); }

  // Declared first and so destroyed last: the store below is gone before the directory holding its
  // database file is.
  TempDir dir;
  fs::path localRoot, remoteRoot;
  SqliteIndexStore store;
  FakeSleeper sleeper;
};

TEST_F(EngineTest, PushThenChangeThenPushAgain) {
  writeFile(localRoot, "a.txt", "alpha");
  writeFile(localRoot, "docs/b.txt", "bravo");
  // Together with the two five-byte files this makes the 3'000'010 bytes expected below: 3'000'000
  // + 5 + 5.
  writeFile(localRoot, "docs/deep/c.txt", std::string(3'000'000, 'c'));
  FolderProvider provider(remoteRoot);
  auto first = run(SyncDirection::push, provider);
  EXPECT_EQ(remote(), local());
  EXPECT_EQ(readFile(remoteRoot, ".tarnwicker/format"), "1\n");
  auto report = first.report();
  EXPECT_EQ(report.status, SyncStatus::ok);
  EXPECT_EQ(report.filesTransferred, 3);
  EXPECT_EQ(report.bytesTransferred, 3'000'010);
  // One row for each user file; the format marker gets none.
  EXPECT_EQ(store.loadAll("p1").size(), 3u);

  // Nothing changed: nothing planned.
  auto again = run(SyncDirection::push, provider);
  EXPECT_EQ(again.report().filesTransferred, 0);
  // The provider counts uploads over its whole life, so an unchanged 3 shows that the second run
  // sent nothing.
  EXPECT_EQ(provider.uploads, 3);

  // The new text also differs in length, 13 bytes against 5, so the change shows even if both
  // writes get the same timestamp.
  writeFile(localRoot, "a.txt", "alpha, longer");
  fs::remove(localRoot / "docs/b.txt");
  auto third = run(SyncDirection::push, provider);
  EXPECT_EQ(remote(), local());
  EXPECT_EQ(third.report().filesTransferred, 1);
  EXPECT_EQ(third.report().filesDeleted, 1);
  // The row has to go with the file. A row left behind would still claim that docs/b.txt had been
  // synced.
  EXPECT_FALSE(store.loadAll("p1").contains("docs/b.txt"));
}

// A file another device removed while this one edited it goes up as a new
// file naming the version this device recorded there, so that a server
// whose ref is the size and the second can make the new one differ from it.
TEST_F(EngineTest, AnEditOfAFileRemovedRemotelyNamesTheVersionThatWent) {
  struct Recording : FolderProvider {
    using FolderProvider::FolderProvider;
    using FolderProvider::upload;
    // Notes the base before passing the call on, so an upload that throws is recorded too. The
    // vector has no lock: each run in this test has a single file to upload, and a test that sends
    // several at once would need one.
    RemoteEntry upload(HashingFileSource& source, const WriteBase& base, std::stop_token stop) override {
      bases.push_back(base);
      return FolderProvider::upload(source, base, stop);
    }
    std::vector<WriteBase> bases;
  };
  writeFile(localRoot, "a.txt", "first");
  Recording provider(remoteRoot);
  run(SyncDirection::twoWay, provider);
  // Plain auto copies the ref out of the map loadAll returns, which is destroyed at the end of
  // this statement. A reference into it would dangle.
  const auto recorded = store.loadAll("p1").at("a.txt").remoteRef;
  ASSERT_TRUE(recorded);
  fs::remove(remoteRoot / "a.txt");
  // Five bytes, just like "first": the case in which a ref made of size and second could come out
  // the same for both versions.
  writeFile(localRoot, "a.txt", "edit!");
  // Drops what the first run's upload recorded, so that the count of one below speaks of the
  // second run alone.
  provider.bases.clear();
  run(SyncDirection::twoWay, provider);
  EXPECT_EQ(remote().at("a.txt"), "edit!");
  ASSERT_EQ(provider.bases.size(), 1u);
  const WriteBase& base = provider.bases[0];
  // The two parts of the base say different things: the kind says that no file is expected under
  // the name now, and gone says which version this device last knew there.
  EXPECT_EQ(base.kind, WriteBase::Kind::nothing);
  ASSERT_TRUE(base.gone);
  EXPECT_EQ(base.gone->relPath, "a.txt");
  EXPECT_EQ(base.gone->ref, *recorded);
  EXPECT_EQ(base.gone->size, 5);

  // A name this device never recorded names nothing.
  writeFile(localRoot, "b.txt", "new");
  provider.bases.clear();
  run(SyncDirection::twoWay, provider);
  ASSERT_EQ(provider.bases.size(), 1u);
  EXPECT_FALSE(provider.bases[0].gone);
}

TEST_F(EngineTest, PullIntoEmptyFolderAndNeverWritesTheMarker) {
  writeFile(remoteRoot, "x/y.bin", std::string(70'000, 'y'));
  writeFile(remoteRoot, "z.txt", "zulu");
  // Carries the suffix of the engine's own temporary files. The expected tree below has only the
  // other two files, so a remote file named like this is not pulled.
  writeFile(remoteRoot, "report.pdf.tarnwicker-tmp", "junk");
  FolderProvider provider(remoteRoot);
  auto log = run(SyncDirection::pull, provider);
  EXPECT_EQ(provider.layoutCalls, 0);
  EXPECT_EQ(local(), (std::map<std::string, std::string>{{"x/y.bin", std::string(70'000, 'y')}, {"z.txt", "zulu"}}));
  auto index = store.loadAll("p1");
  // The check comes before the lookup because operator[] on a map would insert an empty row for a
  // missing key.
  ASSERT_TRUE(index.contains("z.txt"));
  EXPECT_EQ(index["z.txt"].contentHash, "7ab2493176d187c505a837d3c5cf8af5");  // md5("zulu")
  // Nothing left behind by the downloads.
  for (auto& e : fs::recursive_directory_iterator(localRoot))
    EXPECT_FALSE(pathToUtf8(e.path()).ends_with(".tarnwicker-tmp"));
}

TEST_F(EngineTest, TwoWayCarriesBothSidesAndKeepsBothVersionsOnConflict) {
  writeFile(localRoot, "shared.txt", "v1");
  writeFile(localRoot, "local-only.txt", "L");
  writeFile(remoteRoot, "remote-only.txt", "R");
  FolderProvider provider(remoteRoot);
  run(SyncDirection::twoWay, provider);
  EXPECT_EQ(local(), remote());
  EXPECT_EQ(local().size(), 3u);

  // Both sides change the same file; one side deletes another.
  writeFile(localRoot, "shared.txt", "local edit", 2'000'000'000);
  writeFile(remoteRoot, "shared.txt", "remote edit!", 2'000'000'000);
  fs::remove(remoteRoot / "local-only.txt");
  // A fixed clock makes the date in the copy's name predictable. The expected name goes through
  // dateStamp with the same instant instead of spelling the date out.
  SyncEngine engine(store, &sleeper, [] { return std::chrono::system_clock::from_time_t(1709805600); });
  EventLog log;
  engine.run(config(SyncDirection::twoWay), provider, 4, log.sink());
  EXPECT_EQ(log.violation(), "");
  auto report = log.report();
  ASSERT_EQ(report.conflicts.size(), 1u);
  const std::string copy = report.conflicts[0].conflictRelPath;
  EXPECT_EQ(copy, "shared (conflict from laptop on " + dateStamp(std::chrono::system_clock::from_time_t(1709805600)) +
                      ").txt");
  EXPECT_EQ(readFile(localRoot, "shared.txt"), "remote edit!");
  EXPECT_EQ(readFile(localRoot, copy), "local edit");
  EXPECT_EQ(readFile(remoteRoot, copy), "local edit");
  // The file was unchanged here since the first run, so its removal on the remote is carried over
  // as a deletion and not undone by a new upload.
  EXPECT_FALSE(fs::exists(localRoot / "local-only.txt"));
  EXPECT_EQ(local(), remote());

  // In step now: a third run plans nothing.
  auto third = run(SyncDirection::twoWay, provider);
  // Neither count can be negative, so a sum of zero means that both are zero.
  EXPECT_EQ(third.report().filesTransferred + third.report().filesDeleted, 0);
}

TEST_F(EngineTest, PreviewWritesNothing) {
  writeFile(localRoot, "a.txt", "a");
  writeFile(remoteRoot, "a.txt", "a");  // equal: an index refresh on S3-like hashes
  writeFile(localRoot, "b.txt", "b");
  // With MD5 hashes listed, the two copies of a.txt can be recognised as equal without a transfer.
  // A real push would then write an index row for it, which is what the empty index below rules
  // out for a preview.
  FolderProvider provider(remoteRoot, /*md5Hashes=*/true);
  auto log = run(SyncDirection::push, provider, RunOptions{.previewOnly = true});
  EXPECT_EQ(log.names(), (std::vector<std::string>{"ScanStarted", "ScanCompleted", "PlanReady"}));
  EXPECT_EQ(provider.layoutCalls, 0);
  EXPECT_FALSE(fs::exists(remoteRoot / ".tarnwicker"));
  EXPECT_TRUE(store.loadAll("p1").empty());
  EXPECT_FALSE(fs::exists(remoteRoot / "b.txt"));
}

TEST_F(EngineTest, LayoutMarkerBeforeListingOnPushAndTwoWay) {
  for (auto direction : {SyncDirection::push, SyncDirection::twoWay}) {
    // A new provider in each round starts with an empty call list, so the first two calls are this
    // run's own. The folder is shared, so the second round also covers a remote that already has
    // its marker.
    FolderProvider provider(remoteRoot);
    run(direction, provider);
    auto calls = provider.calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "layout:1");
    EXPECT_EQ(calls[1], "list:");
  }
}

// ---- the local walk and the remote listing side by side ----

// A remote whose listing returns only once its stop is requested, failing
// as a stopped listing does (after a minute it fails the test instead).
class ListingWaitsForStop : public FolderProvider {
 public:
  using FolderProvider::FolderProvider;
  void list(const EntryVisitor& onEntry, std::stop_token stop) override {
    // The entries are delivered first and the wait follows, so the engine has seen the whole
    // listing by the time it is stopped.
    FolderProvider::list(onEntry, stop);
    // Set once the entries are out, so a test that waits for it requests its stop while list is
    // still blocked.
    started = true;
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate is never true and nobody notifies, so the wait ends only by a stop request or
    // after the minute. It returns false in both cases, and stop_requested tells them apart.
    if (!wake.wait_for(lock, stop, std::chrono::minutes(1), [] { return false; }) && !stop.stop_requested())
      throw StateError("the listing was never stopped");
    throw StateError("listing was cancelled");
  }
  // Atomic because the stopper thread of a test polls it while the listing sets it.
  std::atomic<bool> started{false};
};

// Root reads every folder. The file-system identity is the calling thread's
// and passes to the threads it starts, so for the run this thread takes
// that of nobody, and a folder without permissions fails the walk.
class FilesAsNobody {
 public:
  explicit FilesAsNobody(const fs::path& top) : root_(::geteuid() == 0) {
    // Once the identity changes, this thread reaches the test folders as an ordinary other user,
    // so the directory above them must let others read and enter it. Only top itself is changed,
    // not what lies below.
    fs::permissions(top, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    if (!root_) return;
    ::setfsuid(65534);
    // setfsuid reports no error; it returns the previous identity whether or not it succeeded. A
    // second call with the invalid id -1 changes nothing and returns the current one, which shows
    // whether the first call took effect.
    ok_ = ::setfsuid(static_cast<uid_t>(-1)) == 65534;
  }
  // Gives the thread root's file access back, so the identity lasts exactly as long as the scope
  // around the run.
  ~FilesAsNobody() {
    if (root_) ::setfsuid(0);
  }
  // True for an ordinary user as well: the constructor changed no identity then, and a folder
  // without permissions already stops such a user.
  bool ok() const { return !root_ || ok_; }

 private:
  bool root_;
  bool ok_ = false;
};

TEST_F(EngineTest, AFailureOfTheWalkOrOfTheListingIsReportedAsWhenTheyRanInTurn) {
  struct Case {
    const char* name;
    bool lockedLocalFolder;  // the walk fails in the middle
    const char* failingOp;   // the provider call that throws, if any
    bool listingWaits;       // the listing returns only when stopped
    SyncDirection direction;
    const char* error;       // a piece of the reported error
    bool listed;             // the listing was called
  };
  // When the walk and the remote both fail, the walk's error is the one expected, as in the second
  // and third rows. A failing marker step means that the listing is never called, as the last
  // field of its two rows says.
  const Case cases[] = {
      {"walk fails, listing stopped", true, "", true, SyncDirection::pull, "Directory listing failed", true},
      {"walk and listing fail", true, "list", false, SyncDirection::pull, "Directory listing failed", true},
      {"walk and marker fail", true, "layout", false, SyncDirection::push, "Directory listing failed", false},
      {"listing fails", false, "list", false, SyncDirection::pull, "the remote broke", true},
      {"marker fails, no listing", false, "layout", false, SyncDirection::push, "the remote broke", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its local tree anew. This works because the previous round gave the locked
    // folder its permissions back after its run.
    fs::remove_all(localRoot);
    writeFile(localRoot, "a.txt", "a");
    writeFile(localRoot, "locked/b.txt", "b");
    // Comes after b.txt is written, since an ordinary user could not create a file in the folder
    // any more.
    if (c.lockedLocalFolder) fs::permissions(localRoot / "locked", fs::perms::none);
    writeFile(remoteRoot, "r.txt", "r");
    auto provider = c.listingWaits ? std::make_unique<ListingWaitsForStop>(remoteRoot)
                                   : std::make_unique<FolderProvider>(remoteRoot);
    const std::string failingOp = c.failingOp;
    provider->hook = [&](const std::string& op, const std::string&) {
      if (op == failingOp) throw StateError("the remote broke");
    };
    EventLog log;
    std::string error;
    {
      // The block ends this identity before the permissions are restored below. A failed ASSERT
      // returns from the test, and the destructor runs on that way out too.
      FilesAsNobody nobody(dir.path());
      ASSERT_TRUE(nobody.ok());
      try {
        SyncEngine(store, &sleeper).run(config(c.direction), *provider, 4, log.sink());
      } catch (...) {
        // Catches everything because the walk and the provider may throw different types; only the
        // text is compared.
        error = errorText(std::current_exception());
      }
    }
    fs::permissions(localRoot / "locked", fs::perms::all);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    if (c.lockedLocalFolder) {
      // The error must name the folder that could not be read, not just say that the walk failed.
      EXPECT_NE(error.find("locked"), std::string::npos) << error;
    }
    // No ScanCompleted and no plan: a failure on either side ends the run within the scan, so the
    // index below stays empty too.
    EXPECT_EQ(log.names(), (std::vector<std::string>{"ScanStarted"}));
    const auto calls = provider->calls();
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "list:") != calls.end(), c.listed);
    EXPECT_TRUE(store.loadAll("p1").empty());
  }
}

TEST_F(EngineTest, AMissingLocalFolderFailsBeforeTheRemoteIsTouched) {
  fs::remove_all(localRoot);
  FolderProvider provider(remoteRoot);
  EventLog log;
  try {
    SyncEngine(store, &sleeper).run(config(SyncDirection::push), provider, 4, log.sink());
    // FAIL returns from the test and throws nothing, so the handler below does not catch it.
    FAIL() << "ran without its folder";
  } catch (const FileSystemError& e) {
    EXPECT_NE(std::string(e.what()).find("PathNotFoundException"), std::string::npos) << e.what();
  }
  // Not even the marker step was called, so a local folder that is gone, such as an unmounted
  // disk, cannot be taken for an empty one and its files deleted remotely.
  EXPECT_TRUE(provider.calls().empty());
  EXPECT_FALSE(fs::exists(remoteRoot / ".tarnwicker"));
}

TEST_F(EngineTest, AStopDuringTheListingEndsTheRunQuietly) {
  for (int i = 0; i < 200; ++i) writeFile(localRoot, "d" + std::to_string(i % 10) + "/f" + std::to_string(i), "x");
  ListingWaitsForStop provider(remoteRoot);
  std::stop_source stop;
  // Declared after the provider and the stop source, so it is destroyed, and thereby joined,
  // before the two objects its thread uses.
  std::jthread stopper([&] {
    while (!provider.started) std::this_thread::yield();
    stop.request_stop();
  });
  EventLog log;
  // The stopped listing throws here as well, yet run returns normally: with the caller's own stop
  // requested, the error counts as the end of the run and not as a failure.
  SyncEngine(store, &sleeper).run(config(SyncDirection::twoWay), provider, 4, log.sink(), {}, stop.get_token());
  EXPECT_EQ(log.names(), (std::vector<std::string>{"ScanStarted"}));
  EXPECT_TRUE(store.loadAll("p1").empty());
  EXPECT_EQ(provider.uploads, 0);
}

TEST_F(EngineTest, UnsafeListingStopsTheRunBeforeFiltering) {
  FolderProvider provider(remoteRoot);
  // Two of the five are acceptable, and the error below leaves them out: ok.txt and the name
  // holding a single backslash, which is an ordinary character here. The other three have an empty
  // segment, a parent step and a leading slash.
  for (const char* p : {"ok.txt", "a//b", "../x", "/abs", "c\\d"}) provider.extraListing.push_back({p, 1, {}, {}, "r"});
  EventLog log;
  SyncEngine engine(store, &sleeper);
  // A rule excluding everything does not hide unsafe paths: the check comes first.
  auto rule = FilterRule::create(FilterAction::exclude, "**", FilterTarget::files);
  try {
    engine.run(config(SyncDirection::push, {rule}), provider, 4, log.sink());
    FAIL() << "no error";
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "Bad state: Remote listing contains unsafe paths, refusing to sync: a//b, ../x, /abs");
  }
  EXPECT_EQ(log.names(), std::vector<std::string>{"ScanStarted"});
}

TEST_F(EngineTest, ANameHoldingANulStopsTheRunAsUnsafe) {
  FolderProvider provider(remoteRoot);
  // If the name were cut at the NUL, this file would be fetched in its place; the empty local
  // folder at the end shows that it was not.
  writeFile(remoteRoot, "a", "the shorter name a cut-off name would reach");
  // The explicit length of 6 keeps the whole name: a, NUL, the dot and txt. Built from the literal
  // alone, the string would end at the NUL and be just "a".
  provider.extraListing.push_back({std::string("a\0.txt", 6), 1, {}, {}, "r"});
  EventLog log;
  SyncEngine engine(store, &sleeper);
  try {
    engine.run(config(SyncDirection::twoWay), provider, 4, log.sink());
    FAIL() << "no error";
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "Bad state: Remote listing contains unsafe paths, refusing to sync: a\\u0000.txt");
  }
  EXPECT_EQ(log.names(), std::vector<std::string>{"ScanStarted"});
  EXPECT_TRUE(local().empty());
}

TEST_F(EngineTest, DeleteGuardHoldsAndApprovalByCount) {
  for (int i = 0; i < 40; ++i) writeFile(remoteRoot, "f" + std::to_string(i), "x");
  // Files 12 to 39 are on both sides, 28 of them. The twelve from f0 to f11 are on the remote
  // only, so a push plans 12 deletions out of 40.
  for (int i = 12; i < 40; ++i) writeFile(localRoot, "f" + std::to_string(i), "x");
  // Listed MD5s let the 28 common files match without an upload, which leaves index refreshes and
  // deletions in the plan.
  FolderProvider provider(remoteRoot, true);
  auto held = run(SyncDirection::push, provider);
  EXPECT_EQ(held.names().back(), "NeedsAttention");
  EXPECT_EQ(remote().size(), 40u);
  // The index refreshes the differ found were written before the guard held the plan.
  EXPECT_EQ(store.loadAll("p1").size(), 28u);

  // An approval is tied to a count: one for 11 deletions does not release a plan with 12. If the
  // plan has grown since the user agreed, it is held again.
  auto stillHeld = run(SyncDirection::push, provider, RunOptions{.approvedDeleteCount = 11});
  EXPECT_EQ(stillHeld.names().back(), "NeedsAttention");
  auto approved = run(SyncDirection::push, provider, RunOptions{.approvedDeleteCount = 12});
  EXPECT_EQ(approved.report().filesDeleted, 12);
  EXPECT_EQ(remote().size(), 28u);
}

// Hashes are held as bytes during a run; the index must still get them as
// the texts it stored before: lower-case hex for MD5s, anything else as given.
TEST_F(EngineTest, IndexKeepsItsHashTextsThroughARun) {
  writeFile(localRoot, "a.txt", "alpha");
  // The time is given in seconds, while the index holds microseconds, so the row written further
  // down has 1'700'000'000'000'000 for the same instant.
  writeFile(localRoot, "odd.bin", "oddly", 1'700'000'000);
  FolderProvider provider(remoteRoot, /*md5Hashes=*/true);
  run(SyncDirection::push, provider);
  auto pushed = store.loadAll("p1");
  ASSERT_EQ(pushed.size(), 2u);
  EXPECT_EQ(pushed["a.txt"].contentHash, md5OfFile(localRoot / "a.txt"));
  EXPECT_EQ(pushed["a.txt"].remoteRef, md5OfFile(localRoot / "a.txt"));

  // A multipart-style hash that is no MD5, listed with a newer ref than the index holds.
  const std::string multipart = "9b2cf535f27731c974343645a3985328-2";
  // With the real file gone, odd.bin reaches the listing only through extraListing, with the hash
  // and ref chosen there.
  fs::remove(remoteRoot / "odd.bin");
  provider.extraListing = {RemoteEntry{"odd.bin", 5, std::nullopt, multipart, "etag-new"}};
  // Size, time and hash agree with the local file and the listing; only the ref is out of date.
  // The run should therefore transfer nothing and just replace etag-old with etag-new.
  store.upsert("p1", IndexEntry{"odd.bin", 5, 1'700'000'000'000'000, multipart, "etag-old", 1});
  auto log = run(SyncDirection::twoWay, provider);
  EXPECT_EQ(log.report().filesTransferred, 0);
  auto after = store.loadAll("p1");
  EXPECT_EQ(after["a.txt"], pushed["a.txt"]);
  EXPECT_EQ(after["odd.bin"].contentHash, multipart);
  EXPECT_EQ(after["odd.bin"].remoteRef, "etag-new");
  EXPECT_EQ(after["odd.bin"].localMtime, 1'700'000'000'000'000);
}

TEST_F(EngineTest, FilteredPathsAreNeitherTransferredNorDeletedAndKeepTheirIndexRow) {
  // At 2000 bytes it is above the rule's 1000, so both the name and the size condition hold.
  writeFile(localRoot, "big.iso", std::string(2000, 'b'));
  writeFile(localRoot, "keep.txt", "k");
  writeFile(remoteRoot, "node_modules/pkg/index.js", "js");
  FolderProvider provider(remoteRoot);
  std::vector<FilterRule> rules = {
      FilterRule::create(FilterAction::exclude, "node_modules", FilterTarget::folders),
      FilterRule::create(FilterAction::exclude, "*.iso", FilterTarget::files, {.minSizeBytes = 1000}),
  };
  run(SyncDirection::twoWay, provider, {}, 4, rules);
  // Shows both halves: big.iso was not sent, and the excluded folder, which has no local
  // counterpart, was not deleted.
  EXPECT_EQ(remote(), (std::map<std::string, std::string>{{"keep.txt", "k"}, {"node_modules/pkg/index.js", "js"}}));
  EXPECT_TRUE(fs::exists(localRoot / "big.iso"));
  EXPECT_FALSE(fs::exists(localRoot / "node_modules"));
}

TEST_F(EngineTest, ConcurrencyNeverExceedsTheLimitAndDeletionsComeLast) {
  for (int limit : {1, 2, 4, 8}) {
    TempDir d;
    // 24 files give even the widest setting three for each worker. The folder is named after the
    // limit so that the round can remove just its own files.
    for (int i = 0; i < 24; ++i) writeFile(localRoot, "c" + std::to_string(limit) + "/f" + std::to_string(i), "x");
    writeFile(d.path(), "stale.txt", "old");
    FolderProvider provider(d.path());
    // Without a delay, a transfer could finish before the next one starts, and the overlap
    // expected below might not show.
    provider.latency = std::chrono::milliseconds(5);
    EventLog log;
    SyncEngine engine(store, &sleeper);
    // The rounds share one index, so each takes its own pairing id and starts without rows from
    // the round before.
    PairingConfig cfg{"conc" + std::to_string(limit), pathToUtf8(localRoot), SyncDirection::push, {}, "laptop"};
    // The first run's deletion of stale.txt waits for approval; given here.
    engine.run(cfg, provider, limit, log.sink(), RunOptions{.approvedDeleteCount = 1});
    EXPECT_EQ(log.violation(), "") << limit;
    EXPECT_LE(provider.maxInFlight, limit);
    if (limit > 1) {
      EXPECT_GT(provider.maxInFlight, 1) << "transfers should overlap at " << limit;
    }
    EXPECT_EQ(provider.batchWorkers, limit);
    // Left in place, these files would be uploaded again in the next round, which has another
    // pairing id and an empty remote.
    fs::remove_all(localRoot / ("c" + std::to_string(limit)));
  }
}

TEST_F(EngineTest, RetriesTransientFailuresWithTheSchedule) {
  writeFile(localRoot, "flaky.txt", "f");
  writeFile(localRoot, "broken.txt", "b");
  writeFile(localRoot, "denied.txt", "d");
  FolderProvider provider(remoteRoot);
  std::map<std::string, int> attempts;
  std::mutex m;
  provider.hook = [&](const std::string& op, const std::string& path) {
    if (op != "upload") return;
    int n;
    {
      // The hook may be called from transfer threads, so counting is done under the lock. The
      // number is copied to n, and the throws below work without the lock.
      std::lock_guard lock(m);
      n = ++attempts[path];
    }
    // Fails on attempts 1 and 2 and goes through on the third, the last one the schedule allows.
    // broken.txt fails on all three.
    if (path == "flaky.txt" && n <= 2) throw SocketError("Connection reset, attempt " + std::to_string(n));
    if (path == "broken.txt") throw SocketError("Connection reset, attempt " + std::to_string(n));
    // Another type of error: a StateError is not taken for a passing network fault, so this file
    // gets one attempt and no wait.
    if (path == "denied.txt") throw StateError("denied");
  };
  // One transfer at a time keeps the recorded waits in file order instead of mixing those of two
  // files.
  auto log = run(SyncDirection::push, provider, {}, 1);
  auto report = log.report();
  EXPECT_EQ(attempts["flaky.txt"], 3);
  EXPECT_EQ(attempts["broken.txt"], 3);
  EXPECT_EQ(attempts["denied.txt"], 1);
  EXPECT_EQ(report.status, SyncStatus::partial);
  EXPECT_EQ(report.filesTransferred, 1);
  ASSERT_EQ(report.failures.size(), 2u);
  // The report carries the error of the last attempt, not of the first.
  EXPECT_EQ(report.failures[0], (FileFailure{"broken.txt", "SocketException: Connection reset, attempt 3"}));
  EXPECT_EQ(report.failures[1], (FileFailure{"denied.txt", "Bad state: denied"}));
  // Two waits for broken.txt and two for flaky.txt, with none for denied.txt. The fake sleeper
  // records them in milliseconds.
  EXPECT_EQ(sleeper.waits, (std::vector<int64_t>{500, 1000, 500, 1000}));
}

TEST_F(EngineTest, BrokenDownloadLeavesTargetAndNoTemporaryFile) {
  writeFile(localRoot, "doc.txt", "mine");
  writeFile(remoteRoot, "doc.txt", std::string(200'000, 'r'));
  FolderProvider provider(remoteRoot);
  provider.hook = [](const std::string& op, const std::string&) {
    // Breaks the transfer once data has begun to flow, so there may be a partial temporary file to
    // clean up.
    if (op == "download-chunk") throw StateError("stream broke");
  };
  auto log = run(SyncDirection::pull, provider);
  EXPECT_EQ(log.report().failures.size(), 1u);
  EXPECT_EQ(readFile(localRoot, "doc.txt"), "mine");
  EXPECT_FALSE(fs::exists(localRoot / "doc.txt.tarnwicker-tmp"));
}

TEST_F(EngineTest, DownloadNeverReplacesAFileChangedSinceTheScan) {
  // The old time and the later one in the hook differ on purpose, as do the lengths, so the edit
  // is visible however the file is compared with its scan.
  writeFile(localRoot, "doc.txt", "scanned", 1'000'000'000);
  writeFile(localRoot, "old.txt", "scanned", 1'000'000'000);
  writeFile(remoteRoot, "doc.txt", "remote version");
  FolderProvider provider(remoteRoot);
  // A download starts after the scan and before its result is put in place, which is just the gap
  // in which a user's edit must not be lost.
  provider.hook = [&](const std::string& op, const std::string&) {
    // The user saves new work while the run is under way.
    if (op == "download") writeFile(localRoot, "doc.txt", "new work", 1'500'000'000);
    if (op == "download") writeFile(localRoot, "old.txt", "edited too", 1'500'000'000);
  };
  // A first pull's deletion of old.txt waits for approval; given here.
  auto log = run(SyncDirection::pull, provider, RunOptions{.approvedDeleteCount = 1}, 1);
  EXPECT_EQ(readFile(localRoot, "doc.txt"), "new work");
  EXPECT_EQ(readFile(localRoot, "old.txt"), "edited too");  // its deletion was refused too
  auto report = log.report();
  ASSERT_EQ(report.failures.size(), 2u);
  EXPECT_NE(report.failures[0].message.find("changed during the sync"), std::string::npos);
  // old.txt is not on the remote, so the pull wanted to delete it. The refusal is reported as a
  // failure of that file, after the one for doc.txt.
  EXPECT_EQ(report.failures[1].relPath, "old.txt");
  EXPECT_FALSE(fs::exists(localRoot / "doc.txt.tarnwicker-tmp"));
}

TEST_F(EngineTest, ConflictCopyNeverTakesTheNameOfAnExcludedFile) {
  const auto day = std::chrono::system_clock::from_time_t(1709805600);
  const std::string stamp = dateStamp(day);
  writeFile(localRoot, "a.txt", "base");
  FolderProvider provider(remoteRoot);
  std::vector<FilterRule> rules = {
      FilterRule::create(FilterAction::exclude, "*\\(conflict from*", FilterTarget::files)};
  SyncEngine engine(store, &sleeper, [&] { return day; });
  EventLog first;
  // Puts a.txt in the index as synced, so that the two edits below are changes on both sides of a
  // known version.
  engine.run(config(SyncDirection::twoWay, rules), provider, 4, first.sink());
  // An older conflict copy, hidden by the rule, sits where the new copy would go.
  const std::string older = "a (conflict from laptop on " + stamp + ").txt";
  writeFile(localRoot, older, "older copy");
  writeFile(localRoot, "a.txt", "my edit", 2'000'000'000);
  writeFile(remoteRoot, "a.txt", "their edit", 2'000'000'000);
  EventLog log;
  engine.run(config(SyncDirection::twoWay, rules), provider, 4, log.sink());
  EXPECT_EQ(log.violation(), "");
  auto report = log.report();
  ASSERT_EQ(report.conflicts.size(), 1u);
  // The number goes inside the brackets after the date, so the extension stays at the end.
  EXPECT_EQ(report.conflicts[0].conflictRelPath, "a (conflict from laptop on " + stamp + " 2).txt");
  EXPECT_EQ(readFile(localRoot, older), "older copy");
  EXPECT_EQ(readFile(localRoot, report.conflicts[0].conflictRelPath), "my edit");
  EXPECT_EQ(readFile(localRoot, "a.txt"), "their edit");
}

// The server's file kept as a copy beside a local folder of its name: a run
// ended after it had fetched the copy, before it sent it, leaves it under
// the first name. The next run keeps that copy and makes no second one of
// the same version; a copy of another version is another copy.
TEST_F(EngineTest, AServersFileKeptBesideAFolderByAnEndedRunIsNotCopiedAgain) {
  const auto day = std::chrono::system_clock::from_time_t(1709805600);
  const std::string first = "p (conflict from laptop on " + dateStamp(day) + ")";
  const std::string second = "p (conflict from laptop on " + dateStamp(day) + " 2)";
  struct Case {
    const char* name;
    const char* left;  // what the ended run left under the first name
    std::vector<std::string> copies;
  };
  const Case cases[] = {
      {"the same version", "the server's file", {first}},
      {"another version", "an older version", {first, second}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    const fs::path localDir = d.path() / "local", remoteDir = d.path() / "remote";
    SqliteIndexStore index(pathToUtf8(d.path() / "index.db"));
    const PairingConfig cfg{"p1", pathToUtf8(localDir), SyncDirection::twoWay, {}, "laptop"};
    writeFile(localDir, "p/x.txt", "in the folder");
    writeFile(remoteDir, "p", "the server's file");
    // Stands for what the ended run left. It is on the local side only, and the new index has no
    // row for it.
    writeFile(localDir, first, c.left);
    FolderProvider provider(remoteDir);
    SyncEngine engine(index, &sleeper, [&] { return day; });
    EventLog log;
    engine.run(cfg, provider, 4, log.sink());
    EXPECT_EQ(log.violation(), "");
    std::vector<std::string> reported;
    for (const auto& r : log.report().conflicts) reported.push_back(r.conflictRelPath);
    // One conflict is reported in either case. For the same version it names the copy already
    // there; for another version it names the one numbered 2.
    EXPECT_EQ(reported, std::vector<std::string>{c.copies.back()});
    std::map<std::string, std::string> expected{{"p/x.txt", "in the folder"}, {first, c.left}};
    // For the same version this writes the same text to the first name again, leaving two entries;
    // for another version it adds a third. The file p itself is in neither tree, since its name
    // now belongs to the folder.
    expected[c.copies.back()] = "the server's file";
    EXPECT_EQ(treeOf(localDir), expected);
    EXPECT_EQ(treeOf(remoteDir), expected);
  }
}

// The same for a name only the listing holds, hidden by a rule on the
// name or on the size: the listed entry never reaches the plan, yet its
// name is taken.
TEST_F(EngineTest, ConflictCopyNeverTakesTheNameOfAListedFileTheFiltersHide) {
  const auto day = std::chrono::system_clock::from_time_t(1709805600);
  const std::string stamp = dateStamp(day);
  const std::string taken = "a (conflict from laptop on " + stamp + ").txt";
  struct Case {
    const char* name;
    FilterRule rule;
  };
  // The size rule matches the 2000-byte file but not the short edits, so a.txt still takes part in
  // the sync.
  const Case cases[] = {
      {"by name", FilterRule::create(FilterAction::exclude, "*\\(conflict from*", FilterTarget::files)},
      {"by size", FilterRule::create(FilterAction::exclude, "*", FilterTarget::files, {.minSizeBytes = 1000})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    const fs::path localDir = d.path() / "local", remoteDir = d.path() / "remote";
    SqliteIndexStore index(pathToUtf8(d.path() / "index.db"));
    PairingConfig cfg{"p1", pathToUtf8(localDir), SyncDirection::twoWay, {c.rule}, "laptop"};
    writeFile(localDir, "a.txt", "base");
    FolderProvider provider(remoteDir);
    SyncEngine engine(index, &sleeper, [&] { return day; });
    EventLog first;
    engine.run(cfg, provider, 4, first.sink());
    // Placed after the first run and on the remote only, so neither the local walk nor the index
    // can tell the engine that the name is in use.
    writeFile(remoteDir, taken, std::string(2000, 'h'));
    writeFile(localDir, "a.txt", "my edit", 2'000'000'000);
    writeFile(remoteDir, "a.txt", "their edit", 2'000'000'000);
    EventLog log;
    engine.run(cfg, provider, 4, log.sink());
    EXPECT_EQ(log.violation(), "");
    auto report = log.report();
    ASSERT_EQ(report.conflicts.size(), 1u);
    EXPECT_EQ(report.conflicts[0].conflictRelPath, "a (conflict from laptop on " + stamp + " 2).txt");
    EXPECT_FALSE(fs::exists(localDir / taken));
    EXPECT_EQ(readFile(remoteDir, taken), std::string(2000, 'h'));
    EXPECT_EQ(readFile(localDir, report.conflicts[0].conflictRelPath), "my edit");
    // The hidden file keeps the name from being used, but it must not become a row: the index
    // would then claim a file this device never synced.
    EXPECT_FALSE(index.loadAll("p1").contains(taken));
  }
}

TEST_F(EngineTest, CancellationStopsQuietlyAndLeavesNoTemporaryFile) {
  for (int i = 0; i < 30; ++i) writeFile(remoteRoot, "f" + std::to_string(i), std::string(300'000, 'x'));
  FolderProvider provider(remoteRoot);
  // A file of 300'000 bytes takes 74 chunks of this size, so a stop has many points at which it
  // can catch a download halfway.
  provider.chunkSize = 4096;
  std::stop_source stop;
  EventLog log;
  int started = 0;
  bool afterStop = false;
  // The stop is requested from inside the sink, so every later event would
  // be one emitted after the stop. It comes at an operation's start, which
  // each transfer thread reports as it takes the next file: a download ends
  // (OpCompleted) only once the placer has flushed it, which a loaded disk
  // can hold back until every transfer is through.
  EventSink sink = [&](const SyncEvent& e) {
    // Tested before the event is counted, so the sixth start, which requests the stop itself, is
    // not taken for a late event.
    if (stop.stop_requested()) afterStop = true;
    log.sink()(e);
    if (std::holds_alternative<OpStarted>(e) && ++started == 6) stop.request_stop();
  };
  SyncEngine engine(store, &sleeper);
  engine.run(config(SyncDirection::pull), provider, 4, sink, {}, stop.get_token());
  EXPECT_FALSE(afterStop);
  EXPECT_LT(provider.downloads, 30);
  for (auto& e : fs::recursive_directory_iterator(localRoot))
    EXPECT_FALSE(pathToUtf8(e.path()).ends_with(".tarnwicker-tmp")) << e.path();
  for (const auto& name : log.names()) EXPECT_NE(name, "CycleCompleted");
}

TEST_F(EngineTest, StopWakesARetryWait) {
  writeFile(localRoot, "a.txt", "a");
  FolderProvider provider(remoteRoot);
  std::stop_source stop;
  provider.hook = [&](const std::string& op, const std::string&) {
    if (op == "upload") throw SocketError("Connection refused");
  };
  // The real sleeper: a stop request must end its 500 ms wait at once.
  SyncEngine engine(store);
  EventLog log;
  // Waits for the first attempt, so the stop falls into the upload or the wait after it and not
  // into the scan. Being declared last, the thread is joined before the provider and the stop
  // source go.
  std::jthread stopper([&] {
    while (provider.uploads == 0) std::this_thread::yield();
    stop.request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  engine.run(config(SyncDirection::push), provider, 1, log.sink(), {}, stop.get_token());
  EXPECT_LT(provider.uploads, 3);
  // The full schedule waits 500 + 1000 = 1500 ms, so a run that sat through it would go over this
  // limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1400));
}

TEST_F(EngineTest, ProgressOncePerMebibyte) {
  writeFile(localRoot, "big.bin", std::string(3'000'000, 'b'));
  FolderProvider provider(remoteRoot);
  auto log = run(SyncDirection::push, provider);
  std::vector<int64_t> progress;
  for (const auto& e : log.events())
    if (auto* p = std::get_if<OpProgress>(&e)) progress.push_back(p->bytesSoFar);
  // 3'000'000 bytes hold two whole mebibytes. The third would end at 3'145'728, so the remaining
  // 902'848 bytes bring no progress event.
  EXPECT_EQ(progress, (std::vector<int64_t>{1'048'576, 2'097'152}));
}

}  // namespace
}  // namespace tw::engine
