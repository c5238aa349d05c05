// One AppDatabase serving two threads, as the desktop uses it: the event
// loop's reads and writes while a worker records finished runs. Every call
// holds the object's lock, so a transaction of one thread never takes in a
// statement of the other, and nothing is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/data/app_database.h"
#include "app/data/tests/test_support.h"

namespace tw::data {
namespace {

using testing::TempDir;

engine::SyncReport runWithConflicts(int64_t startedAtMs, int conflicts) {
  engine::SyncReport r;
  r.pairingId = "p";
  r.startedAtMs = startedAtMs;
  r.status = engine::SyncStatus::ok;
  for (int i = 0; i < conflicts; ++i)
    r.conflicts.push_back({"f" + std::to_string(i), "f" + std::to_string(i) + ".conflict", "laptop"});
  return r;
}

TEST(AppDatabaseThreads, ARunRecordedOnAWorkerTakesTurnsWithTheLoopsCalls) {
  TempDir dir;
  AppDatabase db = AppDatabase::open(dir.file("tarnwicker.db"), testing::fakeHost);
  constexpr int kRuns = 60;
  std::atomic<bool> done{false};
  std::exception_ptr workerFailure;
  std::thread worker([&] {
    try {
      for (int i = 0; i < kRuns; ++i) db.recordRun("p", runWithConflicts(1000 + i, 2));
    } catch (...) {
      workerFailure = std::current_exception();
    }
    done = true;
  });
  // The loop's side: reads, a single write and a write in a transaction.
  int rounds = 0;
  AppSettings settings = db.loadSettings();
  while (!done || rounds < 5) {
    EXPECT_NO_THROW({
      EXPECT_LE(db.listReports("p", 100).size(), static_cast<size_t>(kRuns));
      (void)db.openConflictCounts();
      settings.deviceName = "device " + std::to_string(rounds);
      db.saveSettings(settings);
      db.deletePairing("none");
    });
    ++rounds;
  }
  worker.join();
  if (workerFailure) {
    try {
      std::rethrow_exception(workerFailure);
    } catch (const std::exception& e) {
      FAIL() << "the worker's write failed: " << e.what();
    }
  }
  EXPECT_EQ(db.listReports("p", 100).size(), static_cast<size_t>(kRuns));
  EXPECT_EQ(db.openConflictCounts(), (std::map<std::string, int64_t>{{"p", 2 * kRuns}}));
  EXPECT_EQ(db.listOpenConflicts("p").front().relPath, "f0");
}

}  // namespace
}  // namespace tw::data
