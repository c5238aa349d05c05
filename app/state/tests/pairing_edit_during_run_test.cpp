// A pairing edited or removed while its run is under way: the edit waits for
// the run before the index goes, so no row of the old folders survives it
// and the next run deletes nothing on either side.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/data/connection_values.h"
#include "app/services/sync_controller/sync_controller.h"
#include "app/state/accounts_notifier.h"
#include "app/state/pairing_status.h"
#include "app/state/pairings_notifier.h"
#include "app/state/sync_values.h"
#include "app/state/tests/support/folder_runner.h"
#include "app/state/tests/support/gate.h"
#include "app/state/tests/support/qt_wait.h"
#include "app/state/tests/support/state_fixture.h"
#include "core/sqlite.h"
#include "engine/src/index/sqlite_index_store.h"
#include "engine/tests/support/folder_provider.h"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using engine::testing::FolderProvider;
using engine::testing::treeOf;
using engine::testing::writeFile;
using testing::Gate;
using testing::runTask;
using Tree = std::map<std::string, std::string>;

const Tree kSix{{"1.txt", "one"},  {"2.txt", "two"},  {"3.txt", "three"},
                {"4.txt", "four"}, {"5.txt", "five"}, {"6.txt", "six"}};

class PairingEditDuringRun : public testing::StateFixture {
 protected:
  PairingEditDuringRun() {
    rebuildContainer({syncRunnerProvider.overrideWithValue(testing::folderSyncRunner(
        remoteRoot, [this](FolderProvider& p) { p.hook = [this](const auto& op, const auto&) { onOp(op); }; }))});
    runTask(container->notifier(accountsProvider).add(testing::webdavAccount("acc-1"), {{"password", "pw"}}));
    pairing = testing::pairingNamed("p1");
    pairing.localPath = (dir.path() / "local").string();
    pairing.remotePrefix = "photos";
    pairing.concurrency = 1;  // one upload after another
    for (const char* folder : {"local", "local-2", "remote/photos", "remote/archive"})
      fs::create_directories(dir.path() / folder);
    for (const auto& [path, content] : kSix) writeFile(pairing.localPath, path, content);
    container->notifier(pairingsProvider).add(pairing);
  }

  // On the worker's threads: holds the second upload at the gate while one
  // is set.
  void onOp(const std::string& op) {
    if (op == "upload" && gate && ++uploads == 2) {
      gate->reached = true;
      gate->opened.wait();
    }
  }

  PairingsNotifier& pairings() { return container->notifier(pairingsProvider); }
  SyncController& controller() { return container->notifier(syncControllerProvider(pairing.id)); }
  bool syncNow() { return runTask(controller().syncNow()); }

  // Runs the first sync, calls `change` when it is at its second upload,
  // lets it go on, and answers the change's task once both have ended.
  void changeAtSecondUpload(const std::function<QCoro::Task<>()>& change) {
    gate = std::make_shared<Gate>();
    auto run = controller().syncNow();
    TW_WAIT(gate->reached.load());
    auto edit = change();
    // The edit waits for the run, the pairing's runs held meanwhile. (An
    // edit that does not wait ends here first, and the run goes on writing
    // rows after it.)
    auto& holds = *container->read(resolutionsUnderWayProvider);
    TW_WAIT(edit.isReady() || holds.underWay(pairing.id));
    EXPECT_FALSE(edit.isReady());
    EXPECT_TRUE(holds.underWay(pairing.id));
    gate->release();
    EXPECT_TRUE(runTask(std::move(run)));
    runTask(std::move(edit));
    gate.reset();
    EXPECT_FALSE(holds.underWay(pairing.id));
  }

  // The report of the pairing's last run.
  engine::SyncReport lastReport() {
    auto report = db->lastReport(pairing.id);
    EXPECT_TRUE(report.has_value());
    return report.value_or(engine::SyncReport{});
  }

  // The pairing's rows in every table of the index file.
  int64_t rowsOf(const std::string& pairingId) {
    auto db = sql::Database::open(indexPath);
    int64_t rows = 0;
    for (const char* table : {"sync_index", "local_root", "remote_place"}) {
      auto count = db.prepare(std::string("SELECT COUNT(*) FROM ") + table + " WHERE pairing_id = ?");
      count.bindAll(pairingId);
      if (count.step()) rows += count.row().int64(0);
    }
    return rows;
  }

  fs::path remoteRoot = dir.path() / "remote";
  data::Pairing pairing;
  std::shared_ptr<Gate> gate;
  std::atomic<int> uploads{0};
};

// The new folder holds one of the six files already; the old one keeps what
// the first run uploaded.
TEST_F(PairingEditDuringRun, AFolderChangedAtTheSecondUploadDeletesNothingOnTheNextRun) {
  struct Case {
    const char* name;
    std::function<void(data::Pairing&)> edit;
    fs::path newLocal, newRemote;
  } cases[] = {
      {"remote folder", [](data::Pairing& p) { p.remotePrefix = "archive"; }, "local", "remote/archive"},
      {"local folder", [this](data::Pairing& p) { p.localPath = (dir.path() / "local-2").string(); }, "local-2",
       "remote/photos"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* folder : {"local", "local-2", "remote/photos", "remote/archive"}) {
      fs::remove_all(dir.path() / folder);
      fs::create_directories(dir.path() / folder);
    }
    for (const auto& [path, content] : kSix) writeFile(pairing.localPath, path, content);
    runTask(pairings().update(pairing));  // back to the first folders, without an index
    // The folder the edit points at already holds one of the files.
    const bool remoteMoves = c.newRemote != "remote/photos";
    writeFile(dir.path() / (remoteMoves ? c.newRemote : c.newLocal), "3.txt", "three");
    uploads = 0;

    auto edited = pairing;
    c.edit(edited);
    changeAtSecondUpload([&] { return pairings().update(edited); });
    EXPECT_EQ(treeOf(remoteRoot / "photos").size(), 6u) << "the first run ends as it began";

    // A first run: it merges both sides (the file both hold, with no hash
    // to compare, may be kept twice) and deletes nothing.
    ASSERT_TRUE(syncNow());
    EXPECT_TRUE(std::holds_alternative<StatusIdle>(controller().state()));
    EXPECT_EQ(lastReport().filesDeleted, 0);
    const Tree local = treeOf(dir.path() / c.newLocal);
    for (const auto& file : kSix) EXPECT_EQ(local.count(file.first) ? local.at(file.first) : "", file.second);
    EXPECT_EQ(treeOf(dir.path() / c.newRemote), local);

    // The run after that has nothing to do.
    ASSERT_TRUE(syncNow());
    EXPECT_TRUE(std::holds_alternative<StatusIdle>(controller().state()));
    const auto after = lastReport();
    EXPECT_EQ(after.filesTransferred + after.filesDeleted, 0);
    EXPECT_TRUE(after.conflicts.empty());
    EXPECT_EQ(treeOf(dir.path() / c.newLocal), local);
    EXPECT_EQ(treeOf(dir.path() / c.newRemote), local);
  }
}

// The run's rows are recorded for the remote place its provider was built
// for, the place the phone cycle also names them by.
TEST_F(PairingEditDuringRun, RunsRecordTheirRowsForThePairingsRemotePlace) {
  ASSERT_TRUE(syncNow());
  auto spec = runTask(container->readAsync(remoteSpecForPairingProvider(pairing.id)));
  ASSERT_TRUE(spec.has_value());
  engine::SqliteIndexStore index(indexPath);
  EXPECT_TRUE(index.rowsBelongTo(pairing.id, data::remotePlaceOf(*spec)));
  EXPECT_EQ(index.loadAll(pairing.id).size(), kSix.size());
}

TEST_F(PairingEditDuringRun, APairingRemovedDuringItsRunLeavesNoRowsBehind) {
  changeAtSecondUpload([&] { return pairings().remove(pairing.id); });
  EXPECT_TRUE(pairings().reload().empty());
  EXPECT_EQ(rowsOf(pairing.id), 0);
}

// A step that fails (the index file cannot be opened) ends the hold: the
// pairing stays as it was and runs again.
TEST_F(PairingEditDuringRun, AFailedEditOrRemovalEndsTheHold) {
  ASSERT_TRUE(syncNow());
  fs::remove(indexPath);
  fs::create_directory(indexPath);
  auto moved = pairing;
  moved.remotePrefix = "archive";
  struct Case {
    const char* name;
    std::function<QCoro::Task<>()> change;
  } cases[] = {
      {"update", [&] { return pairings().update(moved); }},
      {"remove", [&] { return pairings().remove(pairing.id); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_ANY_THROW(runTask(c.change()));
    EXPECT_FALSE(container->read(resolutionsUnderWayProvider)->underWay(pairing.id));
    EXPECT_EQ(pairings().reload(), std::vector<data::Pairing>{pairing});
  }
}

}  // namespace
}  // namespace tw::app
