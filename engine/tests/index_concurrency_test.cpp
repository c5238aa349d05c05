#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/sqlite.h"
#include "engine/src/index/sqlite_index_store.h"
#include "engine/tests/temp_dir.h"

namespace tw::engine {
namespace {

using testing::TempDir;

IndexEntry entry(int i) {
  return IndexEntry{"f" + std::to_string(i), i, i, std::nullopt, "r", 1};
}

// Sync workers of several pairings write the shared file at once; SQLite's
// locking and the busy timeout serialise them without a lost row.
TEST(SqliteIndexStoreConcurrency, WorkersOfSeveralPairingsWriteAtOnce) {
  for (bool wal : {true, false}) {
    TempDir dir;
    auto path = (dir.path() / "sync_index.db").string();
    { SqliteIndexStore create(path, {.writeAheadLog = wal}); }
    const int kRows = wal ? 400 : 16;  // a rollback-journal commit flushes the disk
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w)
      workers.emplace_back([&, w] {
        SqliteIndexStore store(path, {.writeAheadLog = wal});
        for (int i = 0; i < kRows; ++i) store.upsert("pairing-" + std::to_string(w), entry(i));
        for (int i = 0; i < kRows; i += 2) store.remove("pairing-" + std::to_string(w), "f" + std::to_string(i));
      });
    for (auto& t : workers) t.join();
    SqliteIndexStore reader(path, {.writeAheadLog = wal});
    for (int w = 0; w < 3; ++w) EXPECT_EQ(reader.loadAll("pairing-" + std::to_string(w)).size(), kRows / 2u) << wal;
  }
}

// A write waits for another connection's lock instead of failing at once.
TEST(SqliteIndexStoreConcurrency, AWriteWaitsForALockHeldElsewhere) {
  TempDir dir;
  auto path = (dir.path() / "sync_index.db").string();
  SqliteIndexStore store(path);
  auto other = sql::Database::open(path);
  other.exec("BEGIN IMMEDIATE");
  other.exec("INSERT INTO sync_index VALUES ('q', 'x', 1, 1, NULL, NULL, 1)");
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    other.exec("COMMIT");
  });
  EXPECT_NO_THROW(store.upsert("p", entry(1)));
  release.join();
  EXPECT_EQ(store.loadAll("q").size(), 1u);
  EXPECT_EQ(store.loadAll("p").size(), 1u);
}

}  // namespace
}  // namespace tw::engine
