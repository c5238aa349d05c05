// Editing where a pairing syncs: its next run must start as a first run and
// delete nothing, while edits that keep its folders keep its index.

#include <gtest/gtest.h>
#include <filesystem>
#include <variant>

#include "app/state/pairings_notifier.h"
#include "app/state/tests/support/state_fixture.h"
#include "engine/src/engine/sync_engine.h"
#include "engine/src/index/sqlite_index_store.h"
#include "engine/tests/support/folder_provider.h"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using engine::testing::FolderProvider;
using engine::testing::treeOf;
using engine::testing::writeFile;
using testing::runTask;

// Drives the sync engine directly on plain folders, with no controller between, so each test
// decides when a run happens and can count its operations.
class PairingMove : public testing::StateFixture {
 protected:
  PairingMove() : local(dir.path() / "local"), remoteRoot(dir.path() / "remote") {
    fs::create_directories(local);
    fs::create_directories(remoteRoot / "photos");
    fs::create_directories(remoteRoot / "archive");
    pairing = testing::pairingNamed("p1");
    pairing.localPath = local.string();
    pairing.remotePrefix = "photos";
    container->notifier(pairingsProvider).add(pairing);
  }

  // One run of the stored pairing against the folder its remote prefix names.
  struct Outcome {
    // Operations started, whether or not they went on to succeed.
    int deletions = 0;
    int transfers = 0;
  };
  Outcome runStored() {
    // Read afresh on every call, so an update of the pairing steers the next run: its remote
    // prefix picks "photos" or "archive" below the remote root. The direction is fixed to two-way
    // whatever the pairing stores, which leaves deletions possible on either side.
    const auto& stored = container->read(pairingsProvider).at(0);
    FolderProvider provider(remoteRoot / stored.remotePrefix);
    engine::SqliteIndexStore index(indexPath);
    engine::SyncEngine engine(index);
    Outcome out;
    engine.run(engine::PairingConfig{stored.id, stored.localPath, engine::SyncDirection::twoWay, {}, "laptop"},
               provider, 2, [&](const engine::SyncEvent& event) {
                 if (const auto* started = std::get_if<engine::OpStarted>(&event)) {
                   auto kind = started->op.kind;
                   // Every kind other than the two deletions counts as a transfer.
                   if (kind == engine::OpKind::deleteLocal || kind == engine::OpKind::deleteRemote)
                     ++out.deletions;
                   else
                     ++out.transfers;
                 }
               });
    index.close();
    return out;
  }
  // Opens the file anew for each count, so it sees what an update or a run really left on disk.
  size_t indexRows() {
    engine::SqliteIndexStore index(indexPath);
    return index.loadAll("p1").size();
  }

  fs::path local, remoteRoot;
  // Stays as first stored. Tests edit copies, so it can be saved again to undo an edit.
  data::Pairing pairing;
};

TEST_F(PairingMove, TwoWayPairingMovedToAnotherRemoteFolderDeletesNothing) {
  writeFile(local, "a.txt", "alpha");
  writeFile(local, "b.txt", "bravo");
  EXPECT_EQ(runStored().transfers, 2);
  ASSERT_EQ(indexRows(), 2u);
  writeFile(remoteRoot / "archive", "c.txt", "charlie");

  auto moved = pairing;
  moved.remotePrefix = "archive";
  // With the old rows kept, a.txt and b.txt would count as synced before yet be absent from
  // "archive". The next run would take that for a deletion there and remove both local files.
  runTask(container->notifier(pairingsProvider).update(moved));
  EXPECT_EQ(indexRows(), 0u);

  auto next = runStored();
  EXPECT_EQ(next.deletions, 0);
  EXPECT_EQ(next.transfers, 3);  // a and b up, c down: a first run merges
  auto expected = std::map<std::string, std::string>{{"a.txt", "alpha"}, {"b.txt", "bravo"}, {"c.txt", "charlie"}};
  EXPECT_EQ(treeOf(local), expected);
  EXPECT_EQ(treeOf(remoteRoot / "archive"), expected);
  EXPECT_EQ(treeOf(remoteRoot / "photos").size(), 2u);
}

TEST_F(PairingMove, OnlyFolderOrAccountChangesDropTheIndex) {
  writeFile(local, "a.txt", "alpha");
  runStored();
  struct Case {
    const char* name;
    std::function<void(data::Pairing&)> edit;
    bool dropsIndex;
  } cases[] = {
      {"name", [](data::Pairing& p) { p.name = "Renamed"; }, false},
      {"direction", [](data::Pairing& p) { p.direction = "push"; }, false},
      {"schedule",
       [](data::Pairing& p) {
         p.scheduleKind = data::ScheduleKind::interval;
         // An interval needs a value above zero, or the update would be refused.
         p.intervalMinutes = 15;
       },
       false},
      {"concurrency", [](data::Pairing& p) { p.concurrency = 8; }, false},
      {"local folder", [this](data::Pairing& p) { p.localPath = (dir.path() / "elsewhere").string(); }, true},
      {"account", [](data::Pairing& p) { p.accountId = "acc-2"; }, true},
      {"remote folder", [](data::Pairing& p) { p.remotePrefix = "archive"; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // After a case that moved the pairing this is itself a move and drops the index again, so the
    // run that follows is needed to fill it.
    runTask(container->notifier(pairingsProvider).update(pairing));  // back to the original folders
    runStored();
    auto rows = indexRows();
    // Without rows to lose, the cases that expect zero would pass without proving anything.
    ASSERT_GT(rows, 0u);
    auto edited = pairing;
    c.edit(edited);
    runTask(container->notifier(pairingsProvider).update(edited));
    EXPECT_EQ(indexRows(), c.dropsIndex ? 0u : rows);
    // The edit must be saved in full whether or not it cost the index.
    EXPECT_EQ(container->read(pairingsProvider).at(0), edited);
  }
}

}  // namespace
}  // namespace tw::app
