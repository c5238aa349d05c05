/*
 * Drives SqliteIndexStore against real database files in a temporary directory and checks what
 * survives a reopening, a claim by another place and the removal of a pairing's index. The
 * parameterized tests run once with the write-ahead log and once without; the plain ones near the
 * end leave the journal choice to the constructor's default. Many tests close one store and open a
 * second on the same path, so the assertions read what reached the disk. Others go past the store
 * with a raw SQLite connection, either to look at stored values and schema or to build a file that
 * lacks some of the tables. The SQL constants serve both as expected schema text and as the means
 * to build such files.
 */
#include "engine/src/index/sqlite_index_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>

#include "core/digest.h"
#include "core/errors.h"
#include "engine/tests/temp_dir.h"

namespace tw::engine {
namespace {

using testing::TempDir;

// SQLite keeps this text in sqlite_master, line breaks and inner comment included, and the schema
// test compares it exactly. Even a change of spacing in the store's statement shows up there.
const char* kTableSql =
    "CREATE TABLE sync_index (\n"
    "  pairing_id TEXT NOT NULL,\n"
    "  rel_path TEXT NOT NULL,\n"
    "  local_size INTEGER NOT NULL,\n"
    "  local_mtime_ms INTEGER NOT NULL, -- stores microseconds for migration compatibility\n"
    "  content_hash TEXT,\n"
    "  remote_ref TEXT,\n"
    "  last_synced_at_ms INTEGER NOT NULL,\n"
    "  PRIMARY KEY (pairing_id, rel_path)\n"
    ")";

// The pairing alone is the key, so a pairing has at most one root. SQLite integers are signed, so
// an identity with its top bit set does not fit as a positive value; the local root test covers
// that round trip.
const char* kRootTableSql =
    "CREATE TABLE local_root (\n"
    "  pairing_id TEXT NOT NULL PRIMARY KEY,\n"
    "  device INTEGER NOT NULL,\n"
    "  inode INTEGER NOT NULL\n"
    ")";

// The kind is not part of the key: one path in one pairing can be approved for a single kind of
// deletion at a time.
const char* kApprovalTableSql =
    "CREATE TABLE approved_deletion (\n"
    "  pairing_id TEXT NOT NULL,\n"
    "  rel_path TEXT NOT NULL,\n"
    "  kind TEXT NOT NULL,\n"
    "  PRIMARY KEY (pairing_id, rel_path)\n"
    ")";

const char* kLeftoverTableSql =
    "CREATE TABLE leftover (\n"
    "  pairing_id TEXT NOT NULL,\n"
    "  name TEXT NOT NULL,\n"
    "  PRIMARY KEY (pairing_id, name)\n"
    ")";

// The place may be NULL, unlike the columns of the other small tables, so a pairing with a row
// here but no named place differs from a pairing with no row.
const char* kPlaceTableSql =
    "CREATE TABLE remote_place (\n"
    "  pairing_id TEXT NOT NULL PRIMARY KEY,\n"
    "  place TEXT\n"
    ")";

// Keyed like sync_index but separate from it, so a path can be recorded as left out without having
// an index row.
const char* kLeftOutTableSql =
    "CREATE TABLE left_out_path (\n"
    "  pairing_id TEXT NOT NULL,\n"
    "  rel_path TEXT NOT NULL,\n"
    "  PRIMARY KEY (pairing_id, rel_path)\n"
    ")";

// Builds a complete row from a path alone. Tests rely on the defaults: size 10 tells a row from
// one made with size 20, and the remote reference "etag-1" tells it from one changed to "old".
IndexEntry entry(const std::string& p, int64_t size = 10,
                 std::optional<std::string> hash = "0123456789abcdef0123456789abcdef") {
  // The modification time is in microseconds (16 digits) and the last sync in milliseconds (13
  // digits). The trailing 456 would be lost if the time were cut to milliseconds on its way
  // through the store.
  return IndexEntry{p, size, 1700000000123456, std::move(hash), "etag-1", 1700000000999};
}

// GoogleTest makes a new fixture object for each test, so tests do not share a directory, while
// all stores opened within one test share one path. The parameter is true for the write-ahead log.
class SqliteIndexStoreTest : public ::testing::TestWithParam<bool> {
 protected:
  std::string file() const { return (dir.path() / "sync_index.db").string(); }
  // Each call makes another store on the same file, which is how tests reopen an index or work
  // with two stores at once.
  SqliteIndexStore open() const { return SqliteIndexStore(file(), {.writeAheadLog = GetParam()}); }
  TempDir dir;
};

// Opening is enough to create the schema, with no write needed. The list is complete and sorted by
// type and then name, so a table, index or trigger added to the store must be added here in its
// sorted position.
TEST_P(SqliteIndexStoreTest, CreatesExactlyTheTables) {
  ASSERT_FALSE(std::filesystem::exists(file()));
  { auto s = open(); }
  ASSERT_TRUE(std::filesystem::exists(file()));
  auto db = sql::Database::open(file());
  auto stmt = db.prepare("SELECT type, name, sql FROM sqlite_master ORDER BY type, name");
  std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> objects;
  while (stmt.step()) objects.emplace_back(stmt.row().text(0), stmt.row().text(1), stmt.row().optText(2));
  // The primary keys' own indexes are SQLite's, without SQL of their own.
  using Object = std::tuple<std::string, std::string, std::optional<std::string>>;
  EXPECT_EQ(objects, (std::vector<Object>{
                         {"index", "sqlite_autoindex_approved_deletion_1", std::nullopt},
                         {"index", "sqlite_autoindex_left_out_path_1", std::nullopt},
                         {"index", "sqlite_autoindex_leftover_1", std::nullopt},
                         {"index", "sqlite_autoindex_local_root_1", std::nullopt},
                         {"index", "sqlite_autoindex_remote_place_1", std::nullopt},
                         {"index", "sqlite_autoindex_sync_index_1", std::nullopt},
                         {"table", "approved_deletion", kApprovalTableSql},
                         {"table", "left_out_path", kLeftOutTableSql},
                         {"table", "leftover", kLeftoverTableSql},
                         {"table", "local_root", kRootTableSql},
                         {"table", "remote_place", kPlaceTableSql},
                         {"table", "sync_index", kTableSql},
                     }));
  // Zero is what SQLite gives a new file: the store does not number its schema through
  // user_version.
  EXPECT_EQ(db.userVersion(), 0);
}

// Noted placings and sendings outlive the process (a run killed after its
// renames or its uploads), one per path, per pairing, until cleared or the
// pairing starts afresh; a store keeps its sending file open between notes.
TEST_P(SqliteIndexStoreTest, NotesAreKeptPerPathUntilCleared) {
  // Lets one test body run against both sorts of notes. The suffix is used for the trace and also
  // to find the notes file that gets cut short below.
  struct Kind {
    const char* suffix;
    std::function<void(SqliteIndexStore&, const std::string&, const std::vector<IndexEntry>&)> note;
    std::function<std::vector<IndexEntry>(SqliteIndexStore&, const std::string&)> read;
    std::function<void(SqliteIndexStore&, const std::string&)> clear;
  };
  const Kind kinds[] = {
      {".placing-", [](SqliteIndexStore& s, const std::string& p, const std::vector<IndexEntry>& rows) { s.notePlacings(p, rows); },
       [](SqliteIndexStore& s, const std::string& p) { return s.placings(p); },
       [](SqliteIndexStore& s, const std::string& p) { s.clearPlacings(p); }},
      {".sending-",
       [](SqliteIndexStore& s, const std::string& p, const std::vector<IndexEntry>& rows) {
         // Sendings are noted one row per call, placings as a batch. The loop hides that
         // difference and makes one store append several notes in a row.
         for (const auto& row : rows) s.noteSending(p, row);
       },
       [](SqliteIndexStore& s, const std::string& p) { return s.sendings(p); },
       [](SqliteIndexStore& s, const std::string& p) { s.clearSendings(p); }},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.suffix);
    {
      auto s = open();
      auto first = entry("a");
      // Only the remote reference differs from the note for the same path that follows, so the
      // result tells which of the two won.
      first.remoteRef = "old";
      kind.note(s, "p", {first, entry("b")});
      kind.note(s, "p", {entry("a")});
      kind.note(s, "q", {entry("c")});
      s.close();
    }
    auto s = open();
    auto paths = [&](const std::string& pairing) {
      std::map<std::string, std::optional<std::string>> out;
      for (const auto& e : kind.read(s, pairing)) out[e.relPath] = e.remoteRef;
      return out;
    };
    // Four notes were written, but "a" twice for "p" and "c" for "q", so "p" reads back two paths.
    // The later note for "a" replaced the one with "old".
    EXPECT_EQ(paths("p"), (std::map<std::string, std::optional<std::string>>{{"a", entry("a").remoteRef},
                                                                             {"b", entry("b").remoteRef}}));
    // The map above shows only the remote reference; comparing a whole entry proves that size,
    // times and hash come back as well.
    EXPECT_EQ(kind.read(s, "p").front(), entry("a"));
    EXPECT_TRUE(s.loadAll("p").empty());  // noted only, no row
    // A note cut short by a crash in the middle of its write: the notes
    // before it hold.
    {
      // A second store adds its note while the first is still open, making three paths: a, b and
      // e. Its scope ends before the file is cut.
      auto other = open();
      kind.note(other, "p", {entry("e")});
      EXPECT_EQ(kind.read(other, "p").size(), 3u);
    }
    {
      // Rebuilds the name of the notes file: database path, suffix and the first 16 hex digits of
      // the pairing id's MD5. If the store named its files otherwise, file_size would throw here.
      // Taking off 3 bytes damages only the note written last, the one for "e".
      const auto noted = file() + kind.suffix + md5Hex("p").substr(0, 16);
      std::filesystem::resize_file(noted, std::filesystem::file_size(noted) - 3);
    }
    // From three paths to two: the damaged note for "e" is dropped without an error, and a and b
    // are still read.
    EXPECT_EQ(kind.read(s, "p").size(), 2u);
    kind.clear(s, "p");
    EXPECT_TRUE(kind.read(s, "p").empty());
    // Noted again after a clear: a file of its own from the start.
    kind.note(s, "p", {entry("f")});
    // Exact equality, so neither the cleared notes nor the damaged end of the former file may show
    // up again beside "f".
    EXPECT_EQ(kind.read(s, "p"), std::vector<IndexEntry>{entry("f")});
    kind.clear(s, "p");
    EXPECT_EQ(kind.read(s, "q").size(), 1u);
    // Removing a pairing's index takes its notes along, although they are kept in files beside the
    // database and not in its tables.
    s.removeAllForPairing("q");
    EXPECT_TRUE(kind.read(s, "q").empty());
  }
}

TEST_P(SqliteIndexStoreTest, ReopeningKeepsRows) {
  {
    auto s = open();
    s.upsert("p", entry("a"));
    s.close();
  }
  auto s = open();
  EXPECT_EQ(s.loadAll("p").size(), 1u);
}

// A missing hash or reference in the new entry must overwrite the old value. An update that
// skipped absent fields would keep the stale hash and pass it off as belonging to the new content.
TEST_P(SqliteIndexStoreTest, UpsertReplacesEveryValueNullsIncluded) {
  auto s = open();
  s.upsert("p", entry("a"));
  // Everything but the path differs from the first row: size 99 for 10, small times for large
  // ones, and no hash or reference where there were some.
  IndexEntry changed{"a", 99, 5, std::nullopt, std::nullopt, 7};
  s.upsert("p", changed);
  auto all = s.loadAll("p");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all.at("a"), changed);
  auto db = sql::Database::open(file());
  // Asks the database itself, so that an absent value is proven to be stored as NULL and not as
  // some text that reads back as absent. The table holds one row, so no filter is needed.
  auto stmt = db.prepare("SELECT content_hash IS NULL, remote_ref IS NULL FROM sync_index");
  ASSERT_TRUE(stmt.step());
  EXPECT_EQ(stmt.row().int64(0), 1);
  EXPECT_EQ(stmt.row().int64(1), 1);
}

// Both pairings hold the path "same", with sizes 10 and 20, so a query that forgot the pairing id
// would return or delete the wrong row.
TEST_P(SqliteIndexStoreTest, PairingsAreIsolated) {
  auto s = open();
  EXPECT_TRUE(s.loadAll("p").empty());
  s.upsert("p", entry("same"));
  s.upsert("q", entry("same", 20));
  s.upsert("q", entry("other"));
  EXPECT_EQ(s.loadAll("p").size(), 1u);
  EXPECT_EQ(s.loadAll("p").at("same").localSize, 10);
  EXPECT_EQ(s.loadAll("q").at("same").localSize, 20);
  s.remove("p", "same");
  EXPECT_TRUE(s.loadAll("p").empty());
  EXPECT_EQ(s.loadAll("q").size(), 2u);
  s.upsert("p", entry("x"));
  s.removeAllForPairing("q");
  EXPECT_TRUE(s.loadAll("q").empty());
  EXPECT_EQ(s.loadAll("p").size(), 1u);
  // Removing something that is not there is no error, for a single path as for a whole pairing.
  EXPECT_NO_THROW(s.remove("p", "never-there"));
  EXPECT_NO_THROW(s.removeAllForPairing("nobody"));
}

TEST_P(SqliteIndexStoreTest, KeepsEachPairingsLocalRootUntilItsIndexIsRemoved) {
  // Device and inode numbers use all 64 bits.
  const LocalRootIdentity high{UINT64_MAX, (uint64_t{1} << 63) + 5};
  {
    auto s = open();
    // A pairing without a recorded root answers with no value, which keeps it apart from a root
    // whose numbers are zero.
    EXPECT_EQ(s.localRoot("p"), std::nullopt);
    s.recordLocalRoot("p", {1, 2});
    s.recordLocalRoot("q", {3, 4});
    // A second recording for the same pairing replaces the first, so {1, 2} must be gone after
    // reopening.
    s.recordLocalRoot("p", high);
    s.upsert("p", entry("a"));
  }
  auto s = open();
  // Read as signed 64-bit numbers, these two are -1 and -9223372036854775803. They have to come
  // back as the same unsigned values.
  EXPECT_EQ(s.localRoot("p"), high);
  EXPECT_EQ(s.localRoot("q"), (LocalRootIdentity{3, 4}));
  s.removeAllForPairing("p");
  EXPECT_EQ(s.localRoot("p"), std::nullopt);
  EXPECT_TRUE(s.loadAll("p").empty());
  EXPECT_EQ(s.localRoot("q"), (LocalRootIdentity{3, 4}));
}

TEST_P(SqliteIndexStoreTest, KeepsEachPairingsApprovedDeletionsUntilReplacedOrItsIndexIsRemoved) {
  using Set = std::set<ApprovedDeletion>;
  // Compares as a set, so the test does not depend on the order in which the store lists the
  // approvals.
  auto read = [](SqliteIndexStore& s, const std::string& pairingId) {
    auto list = s.approvedDeletions(pairingId);
    return Set(list.begin(), list.end());
  };
  // The first path has a space and a two-byte UTF-8 character. "c.txt" is approved here for a
  // local deletion and below for "q" for a remote one, so mixed-up pairings would be noticed.
  const Set p{{"a b/\xC3\xBC.txt", OpKind::deleteRemote}, {"c.txt", OpKind::deleteLocal}};
  {
    auto s = open();
    EXPECT_TRUE(s.approvedDeletions("p").empty());
    s.replaceApprovedDeletions("p", {{"old.txt", OpKind::deleteRemote}});
    // Replaces the whole list and does not add to it: "old.txt" from the call before must be gone.
    s.replaceApprovedDeletions("p", std::vector<ApprovedDeletion>(p.begin(), p.end()));
    s.replaceApprovedDeletions("q", {{"c.txt", OpKind::deleteRemote}});
  }
  auto s = open();
  EXPECT_EQ(read(s, "p"), p);
  EXPECT_EQ(read(s, "q"), (Set{{"c.txt", OpKind::deleteRemote}}));
  s.removeAllForPairing("q");
  EXPECT_TRUE(s.approvedDeletions("q").empty());
  EXPECT_EQ(read(s, "p"), p);
  // An empty list is a valid replacement and clears the pairing's approvals.
  s.replaceApprovedDeletions("p", {});
  EXPECT_TRUE(s.approvedDeletions("p").empty());
}

TEST_P(SqliteIndexStoreTest, KeepsEachPairingsLeftOutPathsUntilDroppedOrItsIndexGoes) {
  using Set = std::set<std::string>;
  auto read = [](SqliteIndexStore& s, const std::string& pairingId) {
    auto list = s.leftOutPaths(pairingId);
    return Set(list.begin(), list.end());
  };
  {
    auto s = open();
    EXPECT_TRUE(s.leftOutPaths("p").empty());
    // Claimed before any path is recorded, because a claim by a place other than the recorded one
    // drops the list. The later claim for "A" keeps it only since "A" is on record from here.
    s.claimFor("p", "A");
    s.claimFor("q", "A");
    s.updateLeftOutPaths("p", {"videos/a.mp4", "a b/\xC3\xBC.psd", "videos/b.mp4"}, {});
    // The second argument adds and the third drops. From a.mp4, the .psd with a space and b.mp4,
    // adding a.mp4 and c.psd and dropping b.mp4 leaves three paths. Dropping a path that was not
    // recorded does nothing.
    s.updateLeftOutPaths("p", {"videos/a.mp4", "c.psd"}, {"videos/b.mp4", "never.txt"});  // twice is once
    s.updateLeftOutPaths("q", {"q.txt"}, {});
  }
  auto s = open();
  EXPECT_EQ(read(s, "p"), (Set{"videos/a.mp4", "a b/\xC3\xBC.psd", "c.psd"}));
  EXPECT_EQ(read(s, "q"), (Set{"q.txt"}));
  s.claimFor("p", "A");  // its own place: they stay
  EXPECT_EQ(read(s, "p").size(), 3u);
  s.claimFor("p", "B");  // another place's index starts with nothing left out
  EXPECT_TRUE(s.leftOutPaths("p").empty());
  s.removeAllForPairing("q");
  EXPECT_TRUE(s.leftOutPaths("q").empty());
}

// A place named anew keeps its rows, its root and its approvals; only the
// exact former place is renamed, never another one or rows without a place.
TEST_P(SqliteIndexStoreTest, APlaceRenamedKeepsEverythingOfIt) {
  auto s = open();
  EXPECT_FALSE(s.renamePlace("p", "A", "B"));  // nothing recorded yet
  s.claimFor("p", "A");
  s.upsert("p", entry("a"));
  s.recordLocalRoot("p", {1, 2});
  s.replaceApprovedDeletions("p", {{"a", OpKind::deleteRemote}});
  EXPECT_FALSE(s.renamePlace("p", "C", "B"));
  // Renaming a place to itself answers false, as nothing changes; the rows still belong to "A"
  // afterwards.
  EXPECT_FALSE(s.renamePlace("p", "A", "A"));
  EXPECT_TRUE(s.rowsBelongTo("p", "A"));
  EXPECT_TRUE(s.renamePlace("p", "A", "B"));
  EXPECT_TRUE(s.rowsBelongTo("p", "B"));
  EXPECT_FALSE(s.rowsBelongTo("p", "A"));
  // After the rename "B" is the recorded place, so this claim is one by the pairing's own place
  // and clears nothing. The three checks below would fail if the rename had left "A" on record.
  s.claimFor("p", "B");
  EXPECT_EQ(s.loadAll("p").size(), 1u);
  EXPECT_EQ(s.localRoot("p"), (LocalRootIdentity{1, 2}));
  EXPECT_EQ(s.approvedDeletions("p").size(), 1u);
  // Rows written after the index was removed belong to no place.
  s.removeAllForPairing("p");
  s.upsert("p", entry("late"));
  // Removing the index also removed the recorded place, so there is no "B" left to rename,
  // although a row exists again.
  EXPECT_FALSE(s.renamePlace("p", "B", "C"));
  EXPECT_FALSE(s.rowsBelongTo("p", "C"));
}

// Rows count for the place they were written for; a claim by another place
// clears them (and the root) first, and rows that appear after the index was
// removed count for no place.
TEST_P(SqliteIndexStoreTest, KeepsLeftoversUntilGoneOrTheIndexIsResetOrClaimedElsewhere) {
  using Set = std::set<std::string>;
  // Read into a set, so the order of the names does not matter to the checks.
  auto leftovers = [](SqliteIndexStore& s, const std::string& id) {
    auto names = s.leftovers(id);
    return Set(names.begin(), names.end());
  };
  {
    auto s = open();
    s.claimFor("p", "here");
    s.updateLeftovers("p", {"a.tmp", "b.tmp"}, {});
    // Adds and drops in one call: a and b, plus a and c, less b, leaves a and c.
    s.updateLeftovers("p", {"a.tmp", "c.tmp"}, {"b.tmp"});
    s.updateLeftovers("q", {"q.tmp"}, {});
  }
  auto s = open();
  EXPECT_EQ(leftovers(s, "p"), (Set{"a.tmp", "c.tmp"}));
  s.claimFor("p", "here");
  EXPECT_EQ(leftovers(s, "p"), (Set{"a.tmp", "c.tmp"}));
  // Names of another place's files mean nothing in this one.
  s.claimFor("p", "elsewhere");
  EXPECT_EQ(leftovers(s, "p"), Set{});
  s.removeAllForPairing("q");
  EXPECT_EQ(leftovers(s, "q"), Set{});
}

// Follows one pairing through a claim, a claim by another place, a removal and a late write, with
// "q" as the bystander that must keep its row and its place throughout.
TEST_P(SqliteIndexStoreTest, RowsBelongToThePlaceTheyWereClaimedFor) {
  auto s = open();
  EXPECT_FALSE(s.rowsBelongTo("p", "A"));  // nothing recorded yet
  s.claimFor("p", "A");
  s.upsert("p", entry("a"));
  s.recordLocalRoot("p", {1, 2});
  s.claimFor("q", "A");
  s.upsert("q", entry("q"));
  EXPECT_TRUE(s.rowsBelongTo("p", "A"));
  EXPECT_FALSE(s.rowsBelongTo("p", "B"));
  EXPECT_FALSE(s.rowsBelongTo("p", ""));

  s.claimFor("p", "A");  // its own place again: everything stays
  EXPECT_EQ(s.loadAll("p").size(), 1u);
  EXPECT_EQ(s.localRoot("p"), (LocalRootIdentity{1, 2}));

  // A claim by another place clears first and then records the new place: a row kept from "A"
  // would pass for something known about "B".
  s.claimFor("p", "B");
  EXPECT_TRUE(s.loadAll("p").empty());
  EXPECT_EQ(s.localRoot("p"), std::nullopt);
  EXPECT_TRUE(s.rowsBelongTo("p", "B"));
  EXPECT_FALSE(s.rowsBelongTo("p", "A"));
  EXPECT_EQ(s.loadAll("q").size(), 1u);  // another pairing's rows stay
  EXPECT_TRUE(s.rowsBelongTo("q", "A"));

  // A run still under way after its index went writes on.
  s.removeAllForPairing("p");
  s.upsert("p", entry("late"));
  EXPECT_FALSE(s.rowsBelongTo("p", "A"));
  EXPECT_FALSE(s.rowsBelongTo("p", "B"));
  // "B" held this pairing before, but the removal forgot that, so the claim counts as a new one
  // and the late row is cleared instead of taken over.
  s.claimFor("p", "B");
  EXPECT_TRUE(s.loadAll("p").empty());
  EXPECT_TRUE(s.rowsBelongTo("p", "B"));

  // Removing the pairing's index leaves nothing of it in any table.
  s.removeAllForPairing("p");
  auto db = sql::Database::open(file());
  // A table name cannot be a bound parameter in SQL, so it is joined into the text from this fixed
  // list.
  for (const char* table : {"sync_index", "local_root", "remote_place"}) {
    auto count = db.prepare(std::string("SELECT COUNT(*) FROM ") + table + " WHERE pairing_id = 'p'");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.row().int64(0), 0) << table;
  }
}

// A file from before places were recorded: its rows are adopted by the first
// place that reads them, once, and kept; pairings it did not hold start as
// new ones.
TEST_P(SqliteIndexStoreTest, AnIndexFromBeforePlacesIsAdoptedOnce) {
  {
    // Builds the file by hand with only two of the tables, so there is no record of a place when
    // the store first opens it.
    auto db = sql::Database::open(file());
    db.exec(kTableSql);
    db.exec(kRootTableSql);
    // "p" gets rows but no root, and "r" below gets a root but no rows: either one is enough for a
    // pairing to count as held by the file.
    db.exec("INSERT INTO sync_index VALUES ('p', 'a', 1, 1, NULL, NULL, 1), ('p', 'b', 1, 1, NULL, NULL, 1)");
    db.exec("INSERT INTO local_root VALUES ('r', 7, 8)");
  }
  {
    auto s = open();
    // Until a claim is made, the rows match whichever place asks, so both "A" and "B" are answered
    // with true. Asking does not settle it; the claim below does, and from then on "B" is refused.
    EXPECT_TRUE(s.rowsBelongTo("p", "A"));
    EXPECT_TRUE(s.rowsBelongTo("p", "B"));
    EXPECT_TRUE(s.rowsBelongTo("r", "A"));
    EXPECT_FALSE(s.rowsBelongTo("new", "A"));
    s.claimFor("p", "A");
    // The first claim takes the two rows over as they are, where a claim on rows of a different
    // known place would have cleared them.
    EXPECT_EQ(s.loadAll("p").size(), 2u);
    EXPECT_FALSE(s.rowsBelongTo("p", "B"));
  }
  // Reopening marks nothing again.
  auto s = open();
  EXPECT_TRUE(s.rowsBelongTo("p", "A"));
  EXPECT_FALSE(s.rowsBelongTo("p", "B"));
  // "r" was never claimed and so was still open to adoption. Removal ends that too: a row written
  // late is not taken for an old one.
  s.removeAllForPairing("r");
  s.upsert("r", entry("late"));
  EXPECT_FALSE(s.rowsBelongTo("r", "A"));
}

TEST_P(SqliteIndexStoreTest, StoresMicrosecondsAndTextIntact) {
  auto s = open();
  // Uses both ends of the signed 64-bit range, two-byte and four-byte UTF-8 characters, and both
  // kinds of quote, which would break a statement built by joining text.
  IndexEntry e{
      "ü dir/𝄞 'quote\".txt", INT64_MAX, 1700000000123456, "d41d8cd98f00b204e9800998ecf8427e", "5:17:00", INT64_MIN};
  s.upsert("p", e);
  EXPECT_EQ(s.loadAll("p").at(e.relPath), e);
  auto db = sql::Database::open(file());
  // Reads the raw column: the microseconds are stored undivided, although the column's name ends
  // in ms.
  auto stmt = db.prepare("SELECT local_mtime_ms, typeof(local_mtime_ms) FROM sync_index");
  ASSERT_TRUE(stmt.step());
  EXPECT_EQ(stmt.row().int64(0), 1700000000123456);
  EXPECT_EQ(stmt.row().text(1), "integer");
}

// One unreadable row makes the load throw instead of being skipped. A path silently missing from
// the result would look like a path the index does not know.
TEST_P(SqliteIndexStoreTest, ARowOfTheWrongTypeFailsTheWholeLoad) {
  auto s = open();
  s.upsert("p", entry("good"));
  {
    auto db = sql::Database::open(file());
    // SQLite accepts text in an INTEGER column of an ordinary table; 'ten' cannot be converted to
    // a number and stays text.
    db.exec("INSERT INTO sync_index VALUES ('p', 'bad', 'ten', 1, NULL, NULL, 1)");
  }
  EXPECT_THROW(s.loadAll("p"), TypeError);
  // The failed read leaves nothing open: writes from another connection still succeed.
  auto db = sql::Database::open(file());
  // With a rollback journal, a read left open would hold a shared lock and block this delete. The
  // short timeout lets that show as a failure after about 100 ms.
  db.setBusyTimeout(100);
  EXPECT_NO_THROW(db.exec("DELETE FROM sync_index WHERE rel_path = 'bad'"));
  EXPECT_EQ(s.loadAll("p").size(), 1u);
}

// Each store must see what the other has written, so rows cannot be answered from a copy kept in
// memory since opening.
TEST_P(SqliteIndexStoreTest, ConnectionsShareTheFile) {
  auto a = open();
  auto b = open();
  a.upsert("p", entry("from-a"));
  b.upsert("p", entry("from-b"));
  EXPECT_EQ(a.loadAll("p").size(), 2u);
  b.removeAllForPairing("p");
  EXPECT_TRUE(a.loadAll("p").empty());
}

// Reads and writes after close throw StateError, while a second close does nothing.
TEST_P(SqliteIndexStoreTest, ClosedStoreRefusesWork) {
  auto s = open();
  s.close();
  EXPECT_THROW(s.loadAll("p"), StateError);
  EXPECT_THROW(s.upsert("p", entry("a")), StateError);
  EXPECT_NO_THROW(s.close());
}

TEST_P(SqliteIndexStoreTest, JournalSettings) {
  { auto s = open(); }
  // Write-ahead mode and page size are properties of the database file, so a plain connection
  // opened after the store is gone can still read them.
  auto db = sql::Database::open(file());
  auto mode = db.prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode.step());
  EXPECT_EQ(mode.row().text(0), GetParam() ? "wal" : "delete");
  auto page = db.prepare("PRAGMA page_size");
  ASSERT_TRUE(page.step());
  EXPECT_EQ(page.row().int64(0), GetParam() ? 1024 : 4096);
}

TEST(SqliteIndexStore, AFileMadeElsewhereKeepsItsPagesAndWorks) {
  TempDir dir;
  auto path = (dir.path() / "sync_index.db").string();
  {
    auto db = sql::Database::open(path);
    db.exec("CREATE TABLE unrelated (x)");  // the page size is fixed from here on
  }
  // A foreign table is no reason to refuse the file: the store adds its own tables beside it and
  // works with the page size it finds.
  SqliteIndexStore s(path);
  s.upsert("p", entry("a"));
  EXPECT_EQ(s.loadAll("p").size(), 1u);
}

// Starts from a file with only the index and root tables. Opening must add what is absent without
// touching the rows, and the new approvals table must be usable at once.
TEST(SqliteIndexStore, AFileMadeBeforeTheApprovalsTableKeepsItsRowsAndGainsIt) {
  TempDir dir;
  auto path = (dir.path() / "sync_index.db").string();
  {
    auto db = sql::Database::open(path);
    db.exec(kTableSql);
    db.exec(kRootTableSql);
    db.exec("INSERT INTO sync_index VALUES ('p', 'a', 10, 1700000000123456, NULL, 'etag-1', 5)");
    db.exec("INSERT INTO local_root VALUES ('p', 1, 2)");
  }
  SqliteIndexStore s(path);
  EXPECT_EQ(s.loadAll("p").at("a"), (IndexEntry{"a", 10, 1700000000123456, std::nullopt, "etag-1", 5}));
  EXPECT_EQ(s.localRoot("p"), (LocalRootIdentity{1, 2}));
  EXPECT_TRUE(s.approvedDeletions("p").empty());
  s.replaceApprovedDeletions("p", {{"a", OpKind::deleteRemote}});
  EXPECT_EQ(s.approvedDeletions("p"), (std::vector<ApprovedDeletion>{{"a", OpKind::deleteRemote}}));
}

// A file from before the left-out paths were recorded: it gains the table,
// empty (nothing was left out as far as it knows), and keeps all it held.
TEST(SqliteIndexStore, AFileMadeBeforeTheLeftOutTableKeepsItsRowsAndGainsIt) {
  TempDir dir;
  auto path = (dir.path() / "sync_index.db").string();
  {
    auto db = sql::Database::open(path);
    db.exec(kTableSql);
    db.exec(kRootTableSql);
    db.exec(kApprovalTableSql);
    db.exec(kPlaceTableSql);
    db.exec("INSERT INTO sync_index VALUES ('p', 'a', 10, 1700000000123456, NULL, 'etag-1', 5)");
    db.exec("INSERT INTO remote_place VALUES ('p', 'A')");
    // The kind is stored as a word and must read back as OpKind::deleteLocal below, so changing
    // these words would make existing files unreadable.
    db.exec("INSERT INTO approved_deletion VALUES ('p', 'b', 'deleteLocal')");
  }
  {
    SqliteIndexStore s(path);
    EXPECT_EQ(s.loadAll("p").size(), 1u);
    EXPECT_TRUE(s.rowsBelongTo("p", "A"));
    EXPECT_EQ(s.approvedDeletions("p"), (std::vector<ApprovedDeletion>{{"b", OpKind::deleteLocal}}));
    EXPECT_TRUE(s.leftOutPaths("p").empty());
    s.updateLeftOutPaths("p", {"a"}, {});
  }
  // Opening a second time must find the added table and leave it alone; creating it afresh would
  // lose the path just recorded.
  SqliteIndexStore again(path);
  EXPECT_EQ(again.leftOutPaths("p"), std::vector<std::string>{"a"});
}

// Both failures have to come from the constructor, not from the first use. The store does not
// create absent parent directories.
TEST(SqliteIndexStore, OpeningAnUnusablePathFails) {
  TempDir dir;
  EXPECT_THROW(SqliteIndexStore((dir.path() / "no/such/dir/sync_index.db").string()), sql::SqliteError);
  // The content matters: SQLite takes an empty file for a new database, while these 4096 bytes
  // have no valid header.
  auto notDb = dir.write("garbage.db", std::string(4096, 'g'));
  EXPECT_THROW(SqliteIndexStore(notDb.string()), sql::SqliteError);
}

// The generator gives the two variants readable names, so a failing test ends in /Wal or /Rollback
// instead of /0 or /1.
INSTANTIATE_TEST_SUITE_P(Journal, SqliteIndexStoreTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Wal" : "Rollback"; });

}  // namespace
}  // namespace tw::engine
