/*
 * Drives the sync controller against a real application database, with its runner swapped for one
 * that plays back a scripted list of worker messages or runs the real worker on a folder-backed
 * remote. Both ways go through runSyncInIsolate, so the events reach the controller along the same
 * path. A test adds a pairing, changes files on one side or both, waits for a run or preview, then
 * compares the status, the stored reports and the files. The fixture's call counters and recorded
 * statuses are never reset, so within a test they add up over its runs.
 */
#include "app/services/sync_controller/sync_controller.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QObject>

#include <filesystem>
#include <mutex>
#include <thread>

#include "app/data/secrets/secrets_store.h"
#include "app/state/accounts_notifier.h"
#include "app/state/home_folder.h"
#include "app/state/pairings_notifier.h"
#include "app/state/sync_values.h"
#include "app/state/tests/support/linked_home.h"
#include "app/state/tests/support/state_fixture.h"
#include "core/errors.h"
#include "core/sqlite.h"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using engine::testing::FolderProvider;
using engine::testing::writeFile;
using testing::runTask;

engine::SyncOp op(engine::OpKind kind, const std::string& path) {
  engine::SyncOp o;
  o.kind = kind;
  o.relPath = path;
  return o;
}

// Status kinds as short texts, for comparing what a run published.
std::string describe(const PairingStatus& s) {
  // The two texts tell a pairing without a stored report ("idle") from one that has a newest
  // report ("idle:report"), so "idle" after a refusal also shows that no report came in.
  if (auto* idle = std::get_if<StatusIdle>(&s)) return idle->lastReport ? "idle:report" : "idle";
  // Done count, total, then the path if one is set: one of three done with b under way reads
  // "syncing 1/3 b", and "syncing 1/3" between two files.
  if (auto* sy = std::get_if<StatusSyncing>(&s))
    return "syncing " + std::to_string(sy->done) + "/" + std::to_string(sy->total) +
           (sy->currentPath ? " " + *sy->currentPath : "");
  if (std::holds_alternative<StatusAttention>(s)) return "attention";
  // Reached once the other kinds are ruled out; a status kind added later without a branch above
  // would make this std::get throw std::bad_variant_access.
  return "error:" + std::get<StatusError>(s).message;
}

struct SyncControllerTest : testing::StateFixture {
  fs::path remoteRoot = dir.path() / "remote";
  std::vector<WorkerMessage> scriptedMessages;  // used when set
  // Counts previews as well as runs. A request the controller turns down before it starts a worker
  // leaves this unchanged, which is how tests tell an early refusal from a failed run.
  int runnerCalls = 0;
  std::vector<bool> previewFlags;
  // Applied to the new provider made for each run, so a hook set once in a test also holds for its
  // later runs.
  std::function<void(FolderProvider&)> configureProvider;

  SyncControllerTest() {
    // The lambda reads the fixture's members at each call, not here, so a test may set the script
    // or the provider hook after construction, and change them between runs.
    rebuildContainer({syncRunnerProvider.overrideWithValue(SyncRunner([this](SyncRunRequest request) {
      ++runnerCalls;
      previewFlags.push_back(request.previewOnly);
      if (!scriptedMessages.empty()) {
        // The worker's function holds its own copy, so a test can refill the script for its next
        // run without touching what an earlier worker was given.
        auto messages = scriptedMessages;
        request.isolateMain = [messages](WorkerMailbox& box, std::stop_token) {
          for (const auto& m : messages) box.post(m);
        };
      } else {
        // Taken from the request before it gets its main function and is moved into the runner;
        // the closure below holds values and no reference to this call's locals.
        SyncWorkerArgs args{request.pairing,
                            request.remote,
                            request.indexDbPath,
                            request.previewOnly,
                            request.approvedDeleteCount,
                            request.concurrency,
                            request.environment};
        // The remote prefix is the folder's name under the remote root, which is why tests look
        // for uploaded files in remoteRoot / p.remotePrefix.
        auto root = remoteRoot / request.remote.remotePrefix;
        auto configure = configureProvider;
        request.isolateMain = [args, root, configure](WorkerMailbox& box, std::stop_token stop) {
          syncWorkerMain(args, box, stop, [&](const data::ProviderSpec&, const ProviderEnvironment&) {
            auto p = std::make_unique<FolderProvider>(root);
            if (configure) configure(*p);
            return p;
          });
        };
      }
      return runSyncInIsolate(std::move(request));
    }))});
  }

  // The account goes in before the pairing that names it, and the local folder is made before the
  // pairing is added. Ids derive from the pairing's: "p1" belongs to "acc-p1" and syncs local/p1,
  // so two pairings of one test do not share a folder.
  data::Pairing addPairing(const std::string& id, const std::string& direction = "push", bool withSecrets = true) {
    runTask(container->notifier(accountsProvider)
                .add(testing::webdavAccount("acc-" + id),
                     withSecrets ? data::StringMap{{"password", "pw"}} : data::StringMap{}));
    // Removes the entry under the account's key, whatever adding it with an empty map stored, so
    // that the account exists but its credentials do not.
    if (!withSecrets) runTask(secrets->remove(data::SecretsStore::key("acc-" + id)));
    auto p = testing::pairingNamed(id, "acc-" + id);
    p.localPath = (dir.path() / "local" / id).string();
    p.direction = direction;
    p.concurrency = 1;
    fs::create_directories(p.localPath);
    container->notifier(pairingsProvider).add(p);
    return p;
  }

  SyncController& controller(const std::string& id) { return container->notifier(syncControllerProvider(id)); }

  // Every status the controller publishes from now on.
  std::vector<std::string>& recordStatuses(const std::string& id) {
    auto& c = controller(id);
    // Each status is turned into text as it is published, because a later event replaces the
    // state. Call this before the run starts: earlier changes are not recorded.
    QObject::connect(&c, &ChangeNotifier::changed, &c, [this, &c] { published.push_back(describe(c.state())); });
    return published;
  }
  std::vector<std::string> published;

  int64_t rows(const std::string& table) {
    // The table name is joined into the text because SQL cannot bind an identifier as a parameter.
    // COUNT(*) yields one row even for an empty table, so a single step is enough.
    auto st = db->connection().prepare("SELECT COUNT(*) FROM " + table);
    st.step();
    return st.row().int64(0);
  }
};

// Eleven messages give eight statuses. The failed b counts as done but gets no status of its own:
// "1/3 b" is followed directly by "2/3 c", while a completed file first shows its new count
// without a path ("1/3").
TEST_F(SyncControllerTest, EventsMoveTheStatusAsTheyArrive) {
  addPairing("p1");
  engine::SyncPlan plan;
  plan.ops = {op(engine::OpKind::upload, "a"), op(engine::OpKind::upload, "b"), op(engine::OpKind::upload, "c")};
  engine::SyncReport report;
  report.pairingId = "p1";
  report.startedAtMs = 42;
  // A partly failed run still ends as idle with its report; the error status is for a run that
  // failed as a whole.
  report.status = engine::SyncStatus::partial;
  using E = engine::SyncEvent;
  scriptedMessages = {E{engine::ScanStarted{}},
                      E{engine::ScanCompleted{}},
                      E{engine::PlanReady{plan}},
                      E{engine::OpStarted{plan.ops[0]}},
                      E{engine::OpCompleted{plan.ops[0]}},
                      E{engine::OpStarted{plan.ops[1]}},
                      E{engine::OpFailed{plan.ops[1]}},
                      E{engine::OpStarted{plan.ops[2]}},
                      E{engine::OpCompleted{plan.ops[2]}},
                      E{engine::CycleCompleted{report}},
                      WorkerDone{}};
  auto& seen = recordStatuses("p1");
  EXPECT_TRUE(runTask(controller("p1").syncNow()));
  EXPECT_EQ(seen, (std::vector<std::string>{"syncing 0/0", "syncing 0/3", "syncing 0/3 a", "syncing 1/3",
                                            "syncing 1/3 b", "syncing 2/3 c", "syncing 3/3", "idle:report"}));
  EXPECT_EQ(db->listReports("p1").size(), 1u);
  EXPECT_FALSE(controller("p1").busy());
}

TEST_F(SyncControllerTest, ARealRunUploadsAndRecordsItsReport) {
  auto p = addPairing("p1");
  writeFile(p.localPath, "a.txt", "alpha");
  writeFile(p.localPath, "dir/b.txt", "beta");
  EXPECT_TRUE(runTask(controller("p1").syncNow()));
  auto& status = std::get<StatusIdle>(controller("p1").state());
  ASSERT_TRUE(status.lastReport);
  EXPECT_EQ(status.lastReport->filesTransferred, 2);
  EXPECT_EQ(engine::testing::readFile(remoteRoot / p.remotePrefix, "dir/b.txt"), "beta");
  EXPECT_EQ(db->listReports("p1").size(), 1u);
  runTask(controller("p1").whenIdle());  // already idle: completes at once
  EXPECT_EQ(previewFlags, std::vector<bool>{false});
}

// The report's commit waits on disk flushes, so it runs on a worker; the
// status says the run is over only once the report is stored.
TEST_F(SyncControllerTest, TheReportIsCommittedOffTheEventLoopBeforeTheStatusSaysTheRunIsOver) {
  auto p = addPairing("p1");
  writeFile(p.localPath, "a.txt", "alpha");
  // The hook runs on whichever thread commits, hence the mutex around the list of thread ids.
  struct Commits {
    std::mutex mutex;
    std::vector<std::thread::id> threads;
  } commits;
  // Installed after the pairing is added, so the commits of that setup are not counted. The hook
  // must return 0: any other value makes SQLite turn the commit into a rollback.
  sqlite3_commit_hook(
      db->connection().handle(),
      [](void* data) {
        auto* c = static_cast<Commits*>(data);
        std::lock_guard lock(c->mutex);
        c->threads.push_back(std::this_thread::get_id());
        return 0;
      },
      &commits);
  std::vector<size_t> reportsSeenWhenIdle;
  QObject context;
  // Counts the stored reports at the moment the status becomes idle. Were the status published
  // before the commit, this would note 0 instead of 1.
  container->listen(syncControllerProvider("p1"), &context, [&] {
    if (std::holds_alternative<StatusIdle>(controller("p1").state()))
      reportsSeenWhenIdle.push_back(db->listReports("p1").size());
  });
  EXPECT_TRUE(runTask(controller("p1").syncNow()));
  // The hook points at a local variable, so it is taken off before that goes out of scope and
  // before the fixture uses the connection again.
  sqlite3_commit_hook(db->connection().handle(), nullptr, nullptr);
  // One commit for the whole recording: a second transaction in the run would show here as a
  // second entry.
  ASSERT_EQ(commits.threads.size(), 1u);
  EXPECT_NE(commits.threads.front(), std::this_thread::get_id());
  EXPECT_EQ(reportsSeenWhenIdle, std::vector<size_t>{1});
}

// Twenty files are in step, then twelve are removed locally, so the plan would delete 12 of 20 and
// is held. The held run's report gives 12 as filesDeleted although f0 is still on the remote:
// there it is the planned count. After approval eight files remain.
TEST_F(SyncControllerTest, AHeldPlanIsRecordedAndTheApprovalDeletesExactlyItsCount) {
  auto p = addPairing("p1");
  for (int i = 0; i < 20; ++i) writeFile(p.localPath, "f" + std::to_string(i), "x");
  ASSERT_TRUE(runTask(controller("p1").syncNow()));
  for (int i = 0; i < 12; ++i) fs::remove(fs::path(p.localPath) / ("f" + std::to_string(i)));
  ASSERT_TRUE(runTask(controller("p1").syncNow()));
  auto* attention = std::get_if<StatusAttention>(&controller("p1").state());
  ASSERT_NE(attention, nullptr);
  EXPECT_EQ(attention->plan.deleteCount(), 12);
  auto reports = db->listReports("p1");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].status, engine::SyncStatus::attention);
  EXPECT_EQ(reports[0].filesDeleted, 12);
  EXPECT_EQ(reports[0].filesTransferred, 0);
  EXPECT_TRUE(fs::exists(remoteRoot / p.remotePrefix / "f0"));

  // Copied out first, because `attention` points into the controller's state, which the next run
  // replaces.
  auto approved = attention->plan.deleteCount();
  ASSERT_TRUE(runTask(controller("p1").syncNow(approved)));
  ASSERT_EQ(describe(controller("p1").state()), "idle:report");
  auto& idle = std::get<StatusIdle>(controller("p1").state());
  EXPECT_EQ(idle.lastReport->filesDeleted, 12);
  EXPECT_EQ(engine::testing::treeOf(remoteRoot / p.remotePrefix).size(), 8u);
}

// Approved deletions the storage refuses: the next run is no new hold, so
// its upload goes ahead and the refusals are recorded as failures of their
// files.
TEST_F(SyncControllerTest, AnApprovedDeletionTheStorageRefusesIsAFileFailureInTheNextRun) {
  configureProvider = [](FolderProvider& provider) {
    // Throws for deletions alone, so uploads in the same run still succeed. The "Bad state: " in
    // the stored message comes from StateError, not from this text.
    provider.hook = [](const std::string& op, const std::string& relPath) {
      if (op == "delete") throw StateError("Permission denied: " + relPath);
    };
  };
  auto p = addPairing("p1");
  for (int i = 0; i < 20; ++i) writeFile(p.localPath, "f" + std::to_string(i), "x");
  ASSERT_TRUE(runTask(controller("p1").syncNow()));
  for (int i = 0; i < 12; ++i) fs::remove(fs::path(p.localPath) / ("f" + std::to_string(i)));
  ASSERT_TRUE(runTask(controller("p1").syncNow()));
  ASSERT_EQ(describe(controller("p1").state()), "attention");
  ASSERT_TRUE(runTask(controller("p1").syncNow(12)));
  ASSERT_EQ(describe(controller("p1").state()), "idle:report");
  EXPECT_EQ(std::get<StatusIdle>(controller("p1").state()).lastReport->failures.size(), 12u);

  writeFile(p.localPath, "new.txt", "made since");
  // Runs without an approved count, yet the twelve outstanding deletions are tried again instead
  // of being held: twelve failures beside one transfer make the report partial.
  ASSERT_TRUE(runTask(controller("p1").syncNow()));
  ASSERT_EQ(describe(controller("p1").state()), "idle:report");
  const auto report = db->listReports("p1")[0];
  EXPECT_EQ(report.status, engine::SyncStatus::partial);
  EXPECT_EQ(report.filesTransferred, 1);
  EXPECT_EQ(report.failures.size(), 12u);
  EXPECT_EQ(report.failures[0].message, "Bad state: Permission denied: " + report.failures[0].relPath);
  EXPECT_TRUE(fs::exists(remoteRoot / p.remotePrefix / "new.txt"));
  EXPECT_TRUE(fs::exists(remoteRoot / p.remotePrefix / "f0"));
}

TEST_F(SyncControllerTest, MissingCredentialsAreAFailedRunWithTheFixedText) {
  addPairing("p1", "push", false);
  EXPECT_TRUE(runTask(controller("p1").syncNow()));
  EXPECT_EQ(describe(controller("p1").state()), "error:Account not found or credentials missing");
  auto reports = db->listReports("p1");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].status, engine::SyncStatus::failed);
  ASSERT_EQ(reports[0].failures.size(), 1u);
  // An empty path marks a failure of the run as a whole, not of one file.
  EXPECT_EQ(reports[0].failures[0].relPath, "");
  EXPECT_EQ(reports[0].failures[0].message, "Account not found or credentials missing");
  EXPECT_EQ(runnerCalls, 0);
  // A preview stores nothing for the same cause.
  EXPECT_EQ(runTask(controller("p1").preview()), std::nullopt);
  EXPECT_EQ(db->listReports("p1").size(), 1u);
}

// HOME is a link: a pairing on the folder it leads to (stored by an older
// version, or its folder made a link since) is the home folder all the same,
// refused at each run and preview before anything is read or sent.
TEST_F(SyncControllerTest, ARunOnTheHomeFolderReachedByItsOtherPathIsRefused) {
  testing::LinkedHome home(dir.path() / "home", testing::LinkedHome::HomeIs::link);
  ASSERT_EQ(container->read(homeFolderProvider), home.link);
  runTask(container->notifier(accountsProvider).add(testing::webdavAccount("acc-p1"), {{"password", "pw"}}));
  auto p = testing::pairingNamed("p1", "acc-p1");
  // The folder's real path with a trailing slash differs as text from the link that
  // homeFolderProvider gives, so comparing the two strings would miss that they are the same
  // folder.
  p.localPath = home.real + "/";
  container->notifier(pairingsProvider).add(p);
  writeFile(home.real, "notes.txt", "private");
  EXPECT_TRUE(runTask(controller("p1").syncNow()));
  const std::string refusal = "The local folder must not be the home folder itself";
  EXPECT_NE(describe(controller("p1").state()).find(refusal), std::string::npos) << describe(controller("p1").state());
  auto reports = db->listReports("p1");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].status, engine::SyncStatus::failed);
  ASSERT_EQ(reports[0].failures.size(), 1u);
  EXPECT_NE(reports[0].failures[0].message.find(refusal), std::string::npos);
  EXPECT_EQ(runTask(controller("p1").preview()), std::nullopt);
  EXPECT_EQ(runnerCalls, 0);
  EXPECT_FALSE(fs::exists(remoteRoot / p.remotePrefix / "notes.txt"));
}

TEST_F(SyncControllerTest, RefusalsStoreNothing) {
  auto p = addPairing("p1");
  writeFile(p.localPath, "a.txt", "alpha");
  auto gate = container->read(syncAdmissionGateProvider);
  gate->suspend();
  EXPECT_FALSE(runTask(controller("p1").syncNow()));
  EXPECT_EQ(runTask(controller("p1").preview()), std::nullopt);
  gate->resume();
  // Unknown pairing.
  EXPECT_FALSE(runTask(controller("nope").syncNow()));
  // Paused: no run, but a preview.
  container->notifier(pairingsProvider).pause("p1");
  EXPECT_FALSE(runTask(controller("p1").syncNow()));
  auto plan = runTask(controller("p1").preview());
  ASSERT_TRUE(plan);
  // The paused pairing's preview plans the upload of a.txt, but the status stays "idle" and no
  // activity row is written.
  EXPECT_EQ(plan->transferCount(), 1);
  EXPECT_EQ(describe(controller("p1").state()), "idle");
  EXPECT_EQ(rows("activity"), 0);
  EXPECT_EQ(previewFlags, std::vector<bool>{true});
}

TEST_F(SyncControllerTest, ARunWhileAPreviewIsUnderWayIsRefused) {
  auto p = addPairing("p1");
  writeFile(p.localPath, "a.txt", "alpha");
  // A QCoro task starts at the call and runs to its first suspension, so the controller is already
  // busy before anything waits on the preview.
  auto previewTask = controller("p1").preview();
  EXPECT_TRUE(controller("p1").busy());
  EXPECT_FALSE(runTask(controller("p1").syncNow()));
  runTask(controller("p1").whenIdle());
  EXPECT_FALSE(controller("p1").busy());
  auto plan = runTask(std::move(previewTask));
  ASSERT_TRUE(plan);
  EXPECT_EQ(rows("activity"), 0);
}

TEST_F(SyncControllerTest, ARunOrPreviewWhileAResolutionIsUnderWayIsRefused) {
  auto p = addPairing("p1");
  addPairing("p2");
  writeFile(p.localPath, "a.txt", "alpha");
  auto resolutions = container->read(resolutionsUnderWayProvider);
  resolutions->begin("p1");
  // Begun twice on purpose: resolutions are counted per pairing, so the first end leaves one open
  // and p1 is still refused. The single runner call seen by then is p2's.
  resolutions->begin("p1");
  EXPECT_FALSE(runTask(controller("p1").syncNow()));
  EXPECT_EQ(runTask(controller("p1").preview()), std::nullopt);
  EXPECT_TRUE(runTask(controller("p2").syncNow()));  // other pairings run
  resolutions->end("p1");
  EXPECT_FALSE(runTask(controller("p1").syncNow()));  // one still under way
  EXPECT_EQ(runnerCalls, 1);
  EXPECT_EQ(db->listReports("p1").size(), 0u);
  EXPECT_EQ(describe(controller("p1").state()), "idle");
  resolutions->end("p1");
  EXPECT_TRUE(runTask(controller("p1").syncNow()));
  EXPECT_EQ(db->listReports("p1").size(), 1u);
}

TEST_F(SyncControllerTest, AFailureKeepsItsFirstLineAtMostTwoHundredCharacters) {
  addPairing("p1");
  struct Case {
    std::string failure, stored;
  };
  std::string longLine(250, 'x');
  // "Bad state: " takes 11 of the 200 characters, so 189 of the failure's own text remain; the
  // first case is cut earlier, at its line feed.
  const Case cases[] = {
      {"listing broke\nat line 2\nat line 3", "Bad state: listing broke"},
      {longLine, "Bad state: " + std::string(189, 'x')},
      {std::string(195, 'a') + "ééééééé", "Bad state: " + std::string(189, 'a')},
  };
  for (const auto& c : cases) {
    scriptedMessages = {engine::SyncEvent{engine::ScanStarted{}}, WorkerFailure{c.failure}, WorkerDone{}};
    EXPECT_TRUE(runTask(controller("p1").syncNow()));
    EXPECT_EQ(describe(controller("p1").state()), "error:" + c.stored);
    EXPECT_EQ(db->listReports("p1")[0].failures[0].message, c.stored);
  }
  // Four characters but five bytes in UTF-8, and kept whole: the limit counts characters, and a
  // cut never splits one.
  EXPECT_EQ(firstLine("abcé", 4), "abcé");
  EXPECT_EQ(firstLine("abcéd", 4), "abcé");
}

TEST_F(SyncControllerTest, ConflictCopiesAreRecordedWithTheRunsStartTime) {
  auto p = addPairing("p1", "twoWay");
  writeFile(p.localPath, "a.txt", "one");
  writeFile(p.localPath, "b.txt", "one");
  ASSERT_TRUE(runTask(controller("p1").syncNow()));
  writeFile(p.localPath, "a.txt", "mine, longer");
  writeFile(p.localPath, "b.txt", "mine, longer");
  // Both sides now differ from the "one" of the first run, so each file becomes a conflict.
  writeFile(remoteRoot / p.remotePrefix, "a.txt", "theirs");
  writeFile(remoteRoot / p.remotePrefix, "b.txt", "theirs");
  ASSERT_TRUE(runTask(controller("p1").syncNow()));
  auto& idle = std::get<StatusIdle>(controller("p1").state());
  ASSERT_EQ(idle.lastReport->conflicts.size(), 2u);
  auto st = db->connection().prepare("SELECT created_at_ms FROM conflicts WHERE pairing_id = 'p1'");
  int n = 0;
  while (st.step()) {
    // Every conflict row carries the start time of the run that found it, equal to its report's,
    // not the moment the row was written.
    EXPECT_EQ(st.row().int64(0), idle.lastReport->startedAtMs);
    ++n;
  }
  // Without this count the loop above would pass with no rows at all.
  EXPECT_EQ(n, 2);
  EXPECT_EQ(container->read(conflictsProvider).at("p1"), 2);
}

TEST_F(SyncControllerTest, RecordErrorKeepsTheWholeText) {
  std::string text(500, 'e');
  text += "\nsecond line";
  auto state = controller("p1").recordError(text);
  // Unlike a failed run's message, this text is neither cut at its line feed nor at 200
  // characters, and nothing is stored for it.
  EXPECT_EQ(std::get<StatusError>(state).message, text);
  EXPECT_EQ(rows("activity"), 0);
}

}  // namespace
}  // namespace tw::app
