// The resolution session on real conflicts made by real two-way runs of a
// pairing through the shared state: what it marks in the database, notes in
// the run history and has the shared state read again, its refusal while
// the pairing runs or previews, and its outcomes without credentials and on
// a failure.
#include "app/services/conflict_resolver/conflict_resolution_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "app/data/secrets/secrets_store.h"
#include "app/data/tests/database_probes.h"
#include "app/state/accounts_notifier.h"
#include "app/state/pairings_notifier.h"
#include "app/state/settings_notifier.h"
#include "app/services/sync_controller/sync_controller.h"
#include "app/state/sync_values.h"
#include "app/state/tests/support/folder_runner.h"
#include "app/state/tests/support/gate.h"
#include "app/state/tests/support/qt_wait.h"
#include "app/state/tests/support/state_fixture.h"
#include "engine/tests/support/folder_provider.h"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using engine::testing::FolderProvider;
using engine::testing::readFile;
using engine::testing::writeFile;
using testing::Gate;
using testing::runTask;
using Kind = ConflictResolutionOutcome::Kind;
using R = ConflictResolution;

// Sync runs and resolutions work on the same folders under remoteRoot but through separate
// providers, so a test can block or fail one kind without touching the other. The usual path is
// addPairing, makeConflicts for real rows, then session, whose outcome is compared with the files,
// the database and the container's state.
struct ConflictResolutionSessionTest : testing::StateFixture {
  // Each pairing has its own folder below this one, named by its remotePrefix.
  fs::path remoteRoot = dir.path() / "remote";
  // Run before each operation of a sync run's provider (on the worker).
  std::function<void(const std::string& op, const std::string& relPath)> runHook;
  // Run before each operation of a resolution's provider.
  std::function<void(const std::string& op, const std::string& relPath)> resolverHook;
  // Providers built for resolutions only, not for sync runs. Zero shows that a resolution ended
  // before it asked for one, and one after a batch shows that its rows shared it.
  int built = 0;
  // The device names the resolutions' providers were given.
  std::vector<std::string> deviceNames;
  // Whether the pairing counted as resolving when its provider was built.
  std::vector<bool> underWayAtBuild;

  // The runner is overridden before any pairing exists. The lambda reads runHook when it is handed
  // a provider, so a test may set the hook long after construction.
  ConflictResolutionSessionTest() {
    rebuildContainer({syncRunnerProvider.overrideWithValue(testing::folderSyncRunner(
        remoteRoot, [this](FolderProvider& p) {
          // The provider gets its own copy, so clearing runHook later does not release or change a
          // run that is already under way.
          if (runHook) p.hook = runHook;
        }))});
  }

  // Adds a pairing whose credentials and both folders exist. For "p1" that is account "acc-p1",
  // local folder local/p1 and remote folder remote/backup/p1.
  data::Pairing addPairing(const std::string& id) {
    // Awaited first, so the account and its password are stored before a pairing refers to them.
    runTask(container->notifier(accountsProvider)
                .add(testing::webdavAccount("acc-" + id), data::StringMap{{"password", "pw"}}));
    auto p = testing::pairingNamed(id, "acc-" + id);
    p.localPath = (dir.path() / "local" / id).string();
    p.remotePrefix = "backup/" + id;
    p.direction = "twoWay";
    // One transfer at a time, so conflicts are not recorded in whatever order concurrent transfers
    // happen to finish.
    p.concurrency = 1;
    fs::create_directories(p.localPath);
    fs::create_directories(remoteOf(p));
    container->notifier(pairingsProvider).add(p);
    return p;
  }
  fs::path remoteOf(const data::Pairing& p) const { return remoteRoot / p.remotePrefix; }
  bool sync(const std::string& id) { return runTask(container->notifier(syncControllerProvider(id)).syncNow()); }
  // Synced once, then changed on both sides.
  std::vector<data::ConflictRow> makeConflicts(const data::Pairing& p, const std::vector<std::string>& names) {
    // The first run gives both sides a common base; only against that base do the two later edits
    // count as a conflict. The three texts also differ in length (for a.txt 10, 18 and 12
    // characters), so each edit changes the file's size as well.
    for (const auto& n : names) writeFile(p.localPath, n, "base " + n);
    EXPECT_TRUE(sync(p.id));
    for (const auto& n : names) {
      writeFile(p.localPath, n, "mine, longer " + n);
      writeFile(remoteOf(p), n, "theirs " + n);
    }
    // A run that finds conflicts still succeeds. It leaves their text at the file's own path and
    // moves mine to the conflict copy, which is the state the tests start from.
    EXPECT_TRUE(sync(p.id));
    auto rows = db->listOpenConflicts(p.id);
    EXPECT_EQ(rows.size(), names.size());
    return rows;
  }

  std::unique_ptr<ConflictResolutionSession> session(const data::Pairing& p) {
    // The callback captures the pairing by value and the fixture by pointer, not the session, so
    // it stays usable if the session is destroyed while a resolution is pending.
    return std::make_unique<ConflictResolutionSession>(
        *container, p.id, p.localPath, [this, p](const data::ProviderSpec& spec) {
          ++built;
          // Read inside the build callback because the mark is gone again once the resolution has
          // ended; this is the moment that shows it was set beforehand.
          underWayAtBuild.push_back(container->read(resolutionsUnderWayProvider)->underWay(p.id));
          // Records the name a conflict copy of its own would carry.
          struct Named : FolderProvider {
            using FolderProvider::FolderProvider;
            void setDeviceName(const std::string& name) override { names->push_back(name); }
            std::vector<std::string>* names = nullptr;
          };
          auto provider = std::make_unique<Named>(remoteRoot / spec.remotePrefix);
          // setDeviceName writes through this pointer without a null check, so it must be set
          // before the provider is handed over.
          provider->names = &deviceNames;
          // Copied at build time: a changed resolverHook takes effect with the next resolution's
          // provider, not with one already built.
          if (resolverHook) provider->hook = resolverHook;
          return std::unique_ptr<engine::RemoteProvider>(std::move(provider));
        });
  }

  // The first note of each report that has any. Reports of plain sync runs without notes drop out,
  // so what remains can be compared with the resolutions' notes.
  std::vector<std::string> notesOfReports(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& r : db->listReports(id))
      if (!r.notes.empty()) out.push_back(r.notes.front());
    return out;
  }
  // Reads the container's counts rather than the database, so a correct value after a resolution
  // shows that the shared state was read again. A pairing without an entry counts as zero.
  int64_t openCount(const std::string& id) {
    const auto& counts = container->read(conflictsProvider);
    auto it = counts.find(id);
    return it == counts.end() ? 0 : it->second;
  }
  bool underWay(const std::string& id) { return container->read(resolutionsUnderWayProvider)->underWay(id); }
};

TEST_F(ConflictResolutionSessionTest, OneResolutionActsMarksTheRowNotesItAndReloadsTheState) {
  auto p = addPairing("p1");
  auto rows = makeConflicts(p, {"a.txt"});
  ASSERT_EQ(openCount(p.id), 1);
  // Taken after the conflicts were made, so the increase checked below comes from the resolution
  // and not from the earlier runs.
  const int64_t revision = container->read(activityRevisionProvider);
  auto s = session(p);
  EXPECT_FALSE(s->refused());
  auto outcome = runTask(s->resolve(rows[0], R::keepMine));
  EXPECT_EQ(outcome.kind, Kind::done);
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(built, 1);
  EXPECT_EQ(deviceNames, std::vector<std::string>{container->read(settingsProvider).deviceName});
  EXPECT_EQ(underWayAtBuild, std::vector<bool>{true});
  EXPECT_FALSE(underWay(p.id));
  // Keep mine puts the conflict copy's text at the file's own path and removes the copy.
  EXPECT_EQ(readFile(remoteOf(p), "a.txt"), "mine, longer a.txt");
  EXPECT_FALSE(fs::exists(fs::path(p.localPath) / rows[0].conflictRelPath));
  // The mark is a pair: the resolution's stored name and the time it was resolved. Both are
  // empty-able, hence the separate checks.
  const auto mark = data::testing::conflictResolutionOf(db->connection(), rows[0].id);
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->first, std::optional<std::string>("keepMine"));
  EXPECT_TRUE(mark->second.has_value());
  EXPECT_EQ(notesOfReports(p.id), std::vector<std::string>{"resolved 1 conflict"});
  EXPECT_EQ(openCount(p.id), 0);
  EXPECT_GT(container->read(activityRevisionProvider), revision);
  // Both sides changed since the last run, so this run checks that keep mine left the file in
  // step: a second conflict copy would show up as an open row.
  EXPECT_TRUE(sync(p.id));
  EXPECT_TRUE(db->listOpenConflicts(p.id).empty());
}

TEST_F(ConflictResolutionSessionTest, ABatchMarksWhatItResolvedListsWhatFailedAndNotesHowMany) {
  auto p = addPairing("p1");
  auto rows = makeConflicts(p, {"a.txt", "b.txt", "c.txt", "d.txt"});
  // Only keep mine uploads.
  resolverHook = [](const std::string& op, const std::string&) {
    // Two lines on purpose: only the first may reach the failure list.
    if (op == "upload") throw std::runtime_error("disk is full\nsecond line");
  };
  // d.txt has no choice and is left alone.
  std::map<int64_t, R> choices{{rows[0].id, R::keepBoth}, {rows[1].id, R::keepMine}, {rows[2].id, R::keepTheirs}};
  auto s = session(p);
  auto outcome = runTask(s->resolveAll(
      [choices](int64_t id) -> std::optional<R> {
        auto it = choices.find(id);
        if (it == choices.end()) return std::nullopt;
        return it->second;
      },
      s->openConflicts()));
  // A failed row does not fail the batch. The kind says that the batch ran, and the result says
  // how each row ended.
  EXPECT_EQ(outcome.kind, Kind::done);
  EXPECT_EQ(outcome.result.resolved,
            (std::vector<std::pair<int64_t, R>>{{rows[0].id, R::keepBoth}, {rows[2].id, R::keepTheirs}}));
  ASSERT_EQ(outcome.result.failures.size(), 1u);
  EXPECT_EQ(outcome.result.failures.at("b.txt"), "disk is full");
  EXPECT_EQ(built, 1);
  EXPECT_FALSE(underWay(p.id));
  const auto a = data::testing::conflictResolutionOf(db->connection(), rows[0].id);
  const auto c = data::testing::conflictResolutionOf(db->connection(), rows[2].id);
  ASSERT_TRUE(a && c);
  EXPECT_EQ(a->first, std::optional<std::string>("keepBoth"));
  EXPECT_EQ(c->first, std::optional<std::string>("keepTheirs"));
  // Both at the one time of the batch.
  EXPECT_EQ(a->second, c->second);
  EXPECT_TRUE(a->second.has_value());
  std::vector<std::string> open;
  for (const auto& row : db->listOpenConflicts(p.id)) open.push_back(row.relPath);
  // b.txt failed and d.txt had no choice, so two of the four rows stay open and the note counts
  // only the other two.
  EXPECT_EQ(open, (std::vector<std::string>{"b.txt", "d.txt"}));
  EXPECT_EQ(notesOfReports(p.id), std::vector<std::string>{"resolved 2 conflicts"});
  EXPECT_EQ(openCount(p.id), 2);
}

// "Keep all mine" after the other device edited one file again and the user
// another: those two stay open, untouched, and are counted; the pairing's
// own run right after brings their later versions to both sides, and then
// the choice goes ahead.
TEST_F(ConflictResolutionSessionTest, ABatchLeavesTheConflictsThatMovedOnOpenUntilARunBringsThemInStep) {
  auto p = addPairing("p1");
  auto rows = makeConflicts(p, {"a.txt", "b.txt", "c.txt"});
  // Sorted by path so that the indexes below are a.txt, b.txt and c.txt whatever order the
  // database returns.
  std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) { return x.relPath < y.relPath; });
  ASSERT_TRUE(rows[0].file && rows[0].copy) << "the run's record carries the versions into the database";
  // One later edit on each side: a.txt on the remote and c.txt locally. Neither matches the
  // version recorded with its row any more, while b.txt is unchanged and can go ahead.
  writeFile(remoteOf(p), "a.txt", "theirs, later a.txt");
  writeFile(p.localPath, "c.txt", "mine, later c.txt", 1'800'000'000);
  auto keepMine = [](int64_t) -> std::optional<R> { return R::keepMine; };
  auto s = session(p);
  auto outcome = runTask(s->resolveAll(keepMine, s->openConflicts()));
  EXPECT_EQ(outcome.kind, Kind::done);
  std::vector<int64_t> changed = outcome.result.changed;
  // The batch reports changed rows in the order openConflicts gave them, which need not be the
  // path order used here, so both lists are sorted before comparing.
  std::sort(changed.begin(), changed.end());
  std::vector<int64_t> expectedChanged{rows[0].id, rows[2].id};
  std::sort(expectedChanged.begin(), expectedChanged.end());
  EXPECT_EQ(changed, expectedChanged);
  EXPECT_EQ(outcome.result.resolved, (std::vector<std::pair<int64_t, R>>{{rows[1].id, R::keepMine}}));
  EXPECT_TRUE(outcome.result.failures.empty());
  // The refusal comes before anything is written, so both later edits are still in place.
  EXPECT_EQ(readFile(remoteOf(p), "a.txt"), "theirs, later a.txt");
  EXPECT_EQ(readFile(p.localPath, "c.txt"), "mine, later c.txt");
  EXPECT_EQ(db->listOpenConflicts(p.id).size(), 2u);
  EXPECT_EQ(notesOfReports(p.id).front(), "resolved 1 conflict");

  // The pairing's own run, started just after.
  ASSERT_TRUE(sync(p.id));
  // Since the conflict only one side of each file has moved on, so the run simply copies the later
  // version across. The rows stay open, but the index now holds these versions as in step, which
  // lets the second attempt pass the check.
  EXPECT_EQ(readFile(p.localPath, "a.txt"), "theirs, later a.txt");
  EXPECT_EQ(readFile(remoteOf(p), "c.txt"), "mine, later c.txt");
  EXPECT_EQ(db->listOpenConflicts(p.id).size(), 2u);
  auto again = runTask(s->resolveAll(keepMine, s->openConflicts()));
  EXPECT_EQ(again.kind, Kind::done);
  EXPECT_TRUE(again.result.changed.empty());
  EXPECT_EQ(again.result.resolved.size(), 2u);
  EXPECT_TRUE(db->listOpenConflicts(p.id).empty());
  // Mine is the conflict copy's text, not whatever the local file holds now: c.txt ends as "mine,
  // longer c.txt" on both sides, replacing "mine, later c.txt".
  for (const char* name : {"a.txt", "c.txt"}) {
    EXPECT_EQ(readFile(p.localPath, name), std::string("mine, longer ") + name);
    EXPECT_EQ(readFile(remoteOf(p), name), std::string("mine, longer ") + name);
  }
}

// One resolution refused the same way: a failure with the refusal's text,
// nothing marked.
TEST_F(ConflictResolutionSessionTest, OneResolutionOverALaterVersionFailsWithTheRefusal) {
  auto p = addPairing("p1");
  auto rows = makeConflicts(p, {"a.txt"});
  // The edit is to the copy, not to the file itself. Keep theirs would delete that copy, so its
  // version has to be checked as well.
  writeFile(remoteOf(p), rows[0].conflictRelPath, "their edit of the copy");
  auto s = session(p);
  auto outcome = runTask(s->resolve(rows[0], R::keepTheirs));
  EXPECT_EQ(outcome.kind, Kind::failed);
  EXPECT_EQ(outcome.failure, "Bad state: changed since the conflict was found; sync again to see both versions");
  EXPECT_EQ(readFile(remoteOf(p), rows[0].conflictRelPath), "their edit of the copy");
  EXPECT_TRUE(fs::exists(fs::path(p.localPath) / rows[0].conflictRelPath));
  EXPECT_EQ(db->listOpenConflicts(p.id).size(), 1u);
  EXPECT_FALSE(underWay(p.id));
}

TEST_F(ConflictResolutionSessionTest, ABatchThatResolvesNothingWritesNoNote) {
  auto p = addPairing("p1");
  auto rows = makeConflicts(p, {"a.txt"});
  // Keep mine needs an upload, so its single row fails and the batch ends with nothing resolved.
  resolverHook = [](const std::string& op, const std::string&) {
    if (op == "upload") throw std::runtime_error("refused");
  };
  auto s = session(p);
  auto outcome = runTask(s->resolveAll([](int64_t) -> std::optional<R> { return R::keepMine; }, rows));
  EXPECT_EQ(outcome.kind, Kind::done);
  EXPECT_TRUE(outcome.result.resolved.empty());
  EXPECT_EQ(outcome.result.failures.size(), 1u);
  EXPECT_TRUE(notesOfReports(p.id).empty());
  EXPECT_EQ(db->listOpenConflicts(p.id).size(), 1u);
}

TEST_F(ConflictResolutionSessionTest, RefusedWhileThePairingRunsOrPreviews) {
  auto p = addPairing("p1");
  auto rows = makeConflicts(p, {"a.txt"});
  // One pass with a sync run and one with a preview, since either must keep a resolution out.
  for (bool previewing : {false, true}) {
    auto gate = std::make_shared<Gate>();
    // Holds the worker inside the listing, which a run and a preview both do. The hook shares
    // ownership of the gate, so the gate lives as long as any copy of the hook.
    runHook = [gate](const std::string& op, const std::string&) {
      if (op != "list") return;
      gate->reached = true;
      gate->opened.wait();
    };
    auto& controller = container->notifier(syncControllerProvider(p.id));
    // Kept in optionals so the started task stays pending while the session is tried, and can be
    // awaited at the end of the pass.
    std::optional<QCoro::Task<bool>> run;
    std::optional<QCoro::Task<std::optional<engine::SyncPlan>>> preview;
    if (previewing)
      preview.emplace(controller.preview());
    else
      run.emplace(controller.syncNow());
    // Without this wait the session could be tried before the worker has reached the remote.
    TW_WAIT(gate->reached.load());
    auto s = session(p);
    EXPECT_TRUE(s->refused()) << previewing;
    EXPECT_EQ(runTask(s->resolve(rows[0], R::keepBoth)).kind, Kind::refused) << previewing;
    EXPECT_EQ(runTask(s->resolveAll([](int64_t) -> std::optional<R> { return R::keepBoth; }, rows)).kind,
              Kind::refused)
        << previewing;
    EXPECT_EQ(built, 0);
    EXPECT_FALSE(underWay(p.id));
    EXPECT_EQ(db->listOpenConflicts(p.id).size(), 1u);
    // Cleared before the release so that later providers are not held; the blocked one keeps its
    // own copy and is let go by the gate.
    runHook = nullptr;
    gate->release();
    if (run) {
      EXPECT_TRUE(runTask(std::move(*run)));
    }
    // Awaited before the next pass, which otherwise would start with the pairing still busy.
    if (preview) runTask(std::move(*preview));
  }
  auto s = session(p);
  EXPECT_FALSE(s->refused());
  EXPECT_EQ(runTask(s->resolve(rows[0], R::keepBoth)).kind, Kind::done);
}

TEST_F(ConflictResolutionSessionTest, WithoutCredentialsNothingIsBuiltOrMarked) {
  auto p = addPairing("p1");
  auto rows = makeConflicts(p, {"a.txt"});
  runTask(secrets->remove(data::SecretsStore::key("acc-p1")));
  // The syncs above may have left a spec in the container that was worked out with the password,
  // so it has to be computed again after the removal.
  container->invalidateFamily(remoteSpecForPairingProvider);
  auto s = session(p);
  EXPECT_EQ(runTask(s->resolve(rows[0], R::keepBoth)).kind, Kind::noSpec);
  auto batch = runTask(s->resolveAll([](int64_t) -> std::optional<R> { return R::keepBoth; }, rows));
  EXPECT_EQ(batch.kind, Kind::noSpec);
  EXPECT_TRUE(batch.result.resolved.empty());
  EXPECT_EQ(built, 0);
  // The early end must not leave the pairing marked as resolving.
  EXPECT_FALSE(underWay(p.id));
  EXPECT_EQ(db->listOpenConflicts(p.id).size(), 1u);
  EXPECT_TRUE(notesOfReports(p.id).empty());
}

TEST_F(ConflictResolutionSessionTest, AFailureIsItsFirstLineAndMarksNothing) {
  auto p = addPairing("p1");
  auto rows = makeConflicts(p, {"a.txt"});
  resolverHook = [](const std::string& op, const std::string&) {
    if (op == "upload") throw std::runtime_error("Connection refused\nat the server");
  };
  auto s = session(p);
  auto outcome = runTask(s->resolve(rows[0], R::keepMine));
  EXPECT_EQ(outcome.kind, Kind::failed);
  EXPECT_EQ(outcome.failure, "Connection refused");
  EXPECT_FALSE(underWay(p.id));
  EXPECT_EQ(db->listOpenConflicts(p.id).size(), 1u);
  EXPECT_TRUE(notesOfReports(p.id).empty());
  // The remote file is as it was, and the row can be resolved again.
  EXPECT_EQ(readFile(remoteOf(p), "a.txt"), "theirs a.txt");
  resolverHook = nullptr;
  // The row is read from the database again, and the new resolution gets a provider without the
  // failing hook.
  EXPECT_EQ(runTask(s->resolve(db->listOpenConflicts(p.id).front(), R::keepMine)).kind, Kind::done);
  EXPECT_EQ(readFile(remoteOf(p), "a.txt"), "mine, longer a.txt");
}

TEST_F(ConflictResolutionSessionTest, AResolutionRunsToItsEndWhenTheSessionHasGone) {
  auto p = addPairing("p1");
  auto rows = makeConflicts(p, {"a.txt"});
  auto gate = std::make_shared<Gate>();
  // Keep theirs deletes the conflict copy on the remote, so this stops the resolution in the
  // middle of its file work, before anything is marked.
  resolverHook = [gate](const std::string& op, const std::string&) {
    if (op != "delete") return;
    gate->reached = true;
    gate->opened.wait();
  };
  auto s = session(p);
  auto task = s->resolve(rows[0], R::keepTheirs);
  TW_WAIT(gate->reached.load());
  EXPECT_TRUE(underWay(p.id));
  // The session goes while the worker is still blocked, so the marking, the note and the clearing
  // of the under-way mark all have to happen without it.
  s.reset();
  gate->release();
  EXPECT_EQ(runTask(std::move(task)).kind, Kind::done);
  EXPECT_TRUE(db->listOpenConflicts(p.id).empty());
  EXPECT_EQ(notesOfReports(p.id), std::vector<std::string>{"resolved 1 conflict"});
  EXPECT_FALSE(underWay(p.id));
}

}  // namespace
}  // namespace tw::app
