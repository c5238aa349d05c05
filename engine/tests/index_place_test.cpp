// The index is read only for the remote place it was written for: rows of
// another place, or rows a run wrote after its index was removed, count as
// absent (a first run, which deletes nothing), while an index from before
// places were recorded is adopted.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "core/sqlite.h"
#include "engine/src/engine/sync_engine.h"
#include "engine/src/index/sqlite_index_store.h"
#include "engine/src/util/hash.h"
#include "engine/tests/support/engine_run.h"
#include "engine/tests/support/event_log.h"
#include "engine/tests/support/folder_provider.h"

namespace tw::engine {
namespace {

namespace fs = std::filesystem;
using testing::EventLog;
using testing::FolderProvider;
using testing::TempDir;
using testing::treeOf;
using testing::writeFile;
using Tree = std::map<std::string, std::string>;

class IndexPlace : public ::testing::Test {
 protected:
  IndexPlace() : local(dir.path() / "local"), remotes(dir.path() / "remote") {
    fs::create_directories(local);
    fs::create_directories(remotes / "first");
    fs::create_directories(remotes / "other");
  }

  std::string indexFile() const { return pathToUtf8(dir.path() / "sync_index.db"); }

  // One two-way run of pairing "p" against remotes/<folder>, its place named
  // after the folder, on a store of its own. The remote states MD5s, so a
  // first run finds the files both sides hold alike in step.
  EventLog run(const std::string& folder) {
    SqliteIndexStore store(indexFile());
    FolderProvider provider(remotes / folder, /*md5Hashes=*/true);
    return testing::runChecked(
        store, PairingConfig{"p", pathToUtf8(local), SyncDirection::twoWay, {}, "laptop", folder}, provider, 2);
  }

  TempDir dir;
  fs::path local, remotes;
};

TEST_F(IndexPlace, RowsOfAnotherPlaceOrWrittenAfterTheirRemovalAreAbsent) {
  const Tree four{{"a.txt", "alpha"}, {"b.txt", "bravo"}, {"c.txt", "charlie"}, {"d.txt", "delta"}};
  // Rows of the first run written again, as a run under way when its index
  // was removed writes them.
  const auto writtenLate = [this] {
    SqliteIndexStore store(indexFile());
    auto rows = store.loadAll("p");
    store.removeAllForPairing("p");
    for (const auto& [path, row] : rows) store.upsert("p", row);
  };
  const auto fromBeforePlaces = [this] { sql::Database::open(indexFile()).exec("DROP TABLE remote_place"); };
  struct Case {
    const char* name;
    std::function<void()> between;
    const char* folder;
    int deletions;
    Tree localAfter;
  } cases[] = {
      // The index is read: the local deletion reaches the remote.
      {"its own place", [] {}, "first", 1, {{"b.txt", "bravo"}, {"c.txt", "charlie"}, {"d.txt", "delta"}}},
      {"an index from before places",
       fromBeforePlaces,
       "first",
       1,
       {{"b.txt", "bravo"}, {"c.txt", "charlie"}, {"d.txt", "delta"}}},
      // Absent: c and d, missing from the other folder, are not taken for
      // deleted there; a, missing locally, comes back.
      {"another place", [] {}, "other", 0, {{"b.txt", "bravo"}, {"c.txt", "charlie"}, {"d.txt", "delta"}}},
      {"written after removal, another place",
       writtenLate,
       "other",
       0,
       {{"b.txt", "bravo"}, {"c.txt", "charlie"}, {"d.txt", "delta"}}},
      {"written after removal, its own place", writtenLate, "first", 0, four},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.path() / "sync_index.db");
    for (const char* f : {"local", "remote/first", "remote/other"}) {
      fs::remove_all(dir.path() / f);
      fs::create_directories(dir.path() / f);
    }
    for (const auto& [path, content] : four) writeFile(local, path, content);
    writeFile(remotes / "other", "b.txt", "bravo");
    ASSERT_EQ(run("first").report().filesTransferred, 4);

    c.between();
    fs::remove(local / "a.txt");
    auto log = run(c.folder);
    EXPECT_EQ(log.report().filesDeleted, c.deletions);
    EXPECT_EQ(treeOf(local), c.localAfter);
    EXPECT_EQ(treeOf(remotes / c.folder), c.localAfter);
    // The rows are now the place's own: the next run has nothing to do.
    auto next = run(c.folder);
    EXPECT_EQ(next.report().filesTransferred, 0);
    EXPECT_EQ(next.report().filesDeleted, 0);
    SqliteIndexStore store(indexFile());
    EXPECT_TRUE(store.rowsBelongTo("p", c.folder));
    EXPECT_EQ(store.loadAll("p").size(), c.localAfter.size());
  }
}

// A preview reads as a run does and records nothing: the rows of another
// place stay as they were, for that place.
TEST_F(IndexPlace, APreviewOfAnotherPlaceLeavesTheIndexAlone) {
  writeFile(local, "a.txt", "alpha");
  writeFile(local, "b.txt", "bravo");
  run("first");
  SqliteIndexStore store(indexFile());
  FolderProvider provider(remotes / "other", /*md5Hashes=*/true);
  SyncEngine engine(store);
  EventLog log;
  engine.run(PairingConfig{"p", pathToUtf8(local), SyncDirection::twoWay, {}, "laptop", "other"}, provider, 2,
             log.sink(), RunOptions{.previewOnly = true});
  const auto events = log.events();  // a copy: kept while `ready` points into it
  const auto* ready = std::get_if<PlanReady>(&events.back());
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ(ready->plan.deleteCount(), 0);
  EXPECT_EQ(ready->plan.ops.size(), 2u);  // both uploaded to the other folder
  EXPECT_TRUE(store.rowsBelongTo("p", "first"));
  EXPECT_EQ(store.loadAll("p").size(), 2u);
}

}  // namespace
}  // namespace tw::engine
