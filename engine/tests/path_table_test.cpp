/*
 * Checks the table that merges a local walk, a remote listing and the saved index into one row per
 * path, and the compact form in which it holds hashes. Entries go in through the add calls,
 * `finishPending` merges what was queued, and the tests then read rows back by order, by lookup or
 * as entries. The walk and the listing may arrive in either order and have to give the same rows.
 * The last test runs both differs on hashes of unusual form, since a change in how hashes compare
 * would show up as needless or missing transfers.
 */
#include "engine/src/model/path_table.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "engine/src/diff/differ.h"
#include "engine/src/diff/two_way_differ.h"

namespace tw::engine {
namespace {

// Lowercase, the only letter case `md5FromHex` accepts. The upper-case literals further down hold
// the same digits, so those checks differ from this one in case alone.
constexpr const char* kMd5 = "d41d8cd98f00b204e9800998ecf8427e";

// The parser has to be strict because the packed form cannot remember how the text was written: if
// upper case were accepted, it would come back as lower case and no longer be the text the server
// gave.
TEST(Md5Hex, RoundTripsAndRefusesEverythingElse) {
  auto digest = md5FromHex(kMd5);
  ASSERT_TRUE(digest);
  // The first two digits, "d4", make byte 0 and the last two, "7e", make byte 15, so a swapped
  // byte or digit order fails here even if the round trip hides it.
  EXPECT_EQ((*digest)[0], 0xd4);
  EXPECT_EQ((*digest)[15], 0x7e);
  EXPECT_EQ(md5ToHex(*digest), kMd5);
  EXPECT_EQ(md5ToHex(*md5FromHex("00000000000000000000000000000000")), "00000000000000000000000000000000");
  EXPECT_EQ(md5ToHex(*md5FromHex("ffffffffffffffffffffffffffffffff")), "ffffffffffffffffffffffffffffffff");
  // Several of these are exactly 32 characters long, so a length check alone would let them
  // through: the upper-case one, the one starting with "g", the one with a space inside, and the
  // last, which is 31 digits and a NUL byte. The explicit length 32 is what keeps that NUL in the
  // string.
  for (std::string bad : {std::string(""), std::string("D41D8CD98F00B204E9800998ECF8427E"),
                          std::string("d41d8cd98f00b204e9800998ecf8427"), std::string(kMd5) + "0",
                          std::string("g41d8cd98f00b204e9800998ecf8427e"), std::string("\"") + kMd5 + "\"",
                          std::string("d41d8cd98f00b204e9800998ecf8427e-2").substr(0, 32) + "-2",
                          std::string("d41d8cd98f00b204e980 998ecf8427e"),
                          std::string("d41d8cd98f00b204e9800998ecf8427\0", 32)})
    EXPECT_FALSE(md5FromHex(bad)) << bad;
}

// Every hash and ref comes back out of the table as the text that went in,
// whether it is an MD5 (kept as 16 bytes) or anything else a server or an
// old database may hold.
TEST(PathTable, HashesAndRefsComeBackAsGiven) {
  // Absent and empty are separate values here and have to stay so. Only the lowercase entry can be
  // packed as an MD5; the others must be kept as text.
  const std::vector<std::optional<std::string>> hashes = {
      std::nullopt, std::string(kMd5), std::string("D41D8CD98F00B204E9800998ECF8427E"),
      std::string("9b2cf535f27731c974343645a3985328-2"), std::string(""), std::string("x")};
  // The 5000-character ref makes sure that no short length limit cuts a ref.
  const std::vector<std::optional<std::string>> refs = {std::nullopt, std::string(""), std::string("\"1a-5e8f\""),
                                                        std::string(5000, 'r')};
  for (const auto& hash : hashes) {
    for (const auto& ref : refs) {
      PathTable table;
      table.addLocal({LocalEntry{"a", 1, 2}});
      // A remote entry's ref is a plain string, so where `ref` is absent the listing gets "listed"
      // and only the index row goes without one.
      table.addRemote(RemoteEntry{"a", 3, 4, hash, ref.value_or("listed")});
      table.finishPending();
      table.addIndex(IndexEntry{"a", 5, 6, hash, ref, 7});
      table.finishPending();
      ASSERT_EQ(table.rows().size(), 1u);
      const PathRow& row = table.rows()[0];
      EXPECT_EQ(row.localEntry(), (LocalEntry{"a", 1, 2}));
      // The remote time 4 that went in is not kept by the row, so the entry comes back without
      // one. The same goes for the index entry's last field below: 7 goes in, 0 comes out.
      EXPECT_EQ(row.remoteEntry(), (RemoteEntry{"a", 3, std::nullopt, hash, ref.value_or("listed")}));
      EXPECT_EQ(row.indexEntry(), (IndexEntry{"a", 5, 6, hash, ref, 0}));
      // Holds for the absent hash too: two missing hashes compare as equal.
      EXPECT_EQ(row.remoteHash == row.indexHash, true);
      // An index row without a ref never matches the listing's "listed", whereas an empty ref on
      // both sides does count as the same ref.
      EXPECT_EQ(row.indexRefIsRemoteRef(), ref.has_value());
      if (hash) {
        EXPECT_TRUE(row.indexHash.equalsText(*hash));
      }
    }
  }
}

// Each pair is compared twice, row field against row field and row field against plain text,
// because the two sides of a comparison may be held in different forms: packed bytes for the
// lowercase MD5, text for its upper-case twin.
TEST(PathTable, HashesCompareAsTheirTexts) {
  struct Case {
    std::optional<std::string> a, b;
    bool equal;
  } cases[] = {
      {std::string(kMd5), std::string(kMd5), true},
      {std::string(kMd5), std::string("D41D8CD98F00B204E9800998ECF8427E"), false},
      {std::string("D41D8CD98F00B204E9800998ECF8427E"), std::string("D41D8CD98F00B204E9800998ECF8427E"), true},
      {std::string("etag-2"), std::string("etag-2"), true},
      {std::string("etag-2"), std::string("etag-3"), false},
      {std::string(kMd5), std::string("00000000000000000000000000000000"), false},
  };
  for (const auto& c : cases) {
    PathTable table;
    table.addRemote(RemoteEntry{"p", 1, std::nullopt, c.a, "r"});
    table.addIndex(IndexEntry{"p", 1, 1, c.b, "r", 0});
    table.finishPending();
    ASSERT_EQ(table.rows().size(), 1u);
    const PathRow& row = table.rows()[0];
    EXPECT_EQ(row.remoteHash == row.indexHash, c.equal) << *c.a << " " << *c.b;
    EXPECT_EQ(row.remoteHash.equalsText(*c.b), c.equal) << *c.a << " " << *c.b;
  }
}

TEST(PathTable, RowsInUtf16OrderOnePerPathLastListingWins) {
  PathTable table;
  // U+10000 (a surrogate pair in UTF-16) orders before U+E000 there, after it by bytes.
  table.addLocal({LocalEntry{"b", 1, 1}, LocalEntry{"\xee\x80\x80", 2, 2}, LocalEntry{"a/x", 3, 3}});
  // "b" meets a row the walk already made, while "c" is new to the table. Both are listed twice
  // before a single `finishPending`, so the later listing has to win within one batch as well.
  table.addRemote(RemoteEntry{"c", 10, std::nullopt, std::nullopt, "old"});
  table.addRemote(RemoteEntry{"b", 11, std::nullopt, std::nullopt, "old"});
  table.addRemote(RemoteEntry{"\xf0\x90\x80\x80", 12, std::nullopt, std::nullopt, "r"});
  table.addRemote(RemoteEntry{"c", 13, std::nullopt, std::nullopt, "new"});
  table.addRemote(RemoteEntry{"b", 14, std::nullopt, std::nullopt, "new"});
  table.addRemote(RemoteEntry{"0", 15, std::nullopt, std::nullopt, "r"});
  table.finishPending();
  table.addIndex(IndexEntry{"a", 1, 1, std::nullopt, std::nullopt, 0});
  // The ref equals that of the second listing of "c", so the check on `indexRefIsRemoteRef` below
  // fails if the first listing survives.
  table.addIndex(IndexEntry{"c", 1, 1, std::nullopt, "new", 0});
  table.addIndex(IndexEntry{"z", 1, 1, std::nullopt, std::nullopt, 0});
  table.finishPending();

  std::vector<std::string> paths;
  for (const auto& row : table.rows()) paths.emplace_back(row.path());
  EXPECT_EQ(paths, (std::vector<std::string>{"0", "a", "a/x", "b", "c", "z", "\xf0\x90\x80\x80", "\xee\x80\x80"}));
  const PathRow* b = table.find("b");
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->hasLocal() && b->hasRemote() && !b->hasIndex());
  EXPECT_EQ(b->remoteSize, 14);
  EXPECT_EQ(b->remoteRef(), "new");
  const PathRow* c = table.find("c");
  ASSERT_TRUE(c);
  EXPECT_TRUE(!c->hasLocal() && c->hasRemote() && c->hasIndex());
  EXPECT_EQ(c->remoteSize, 13);
  EXPECT_TRUE(c->indexRefIsRemoteRef());
  EXPECT_FALSE(table.contains("y"));
  EXPECT_EQ(table.countLocal(), 3u);
  // Six listings, but "b" and "c" came twice, which leaves four paths.
  EXPECT_EQ(table.countRemote(), 4u);

  // "b" has a local and a remote side, "z" only an index side: a match drops the whole row,
  // whichever sides it has. Lookups afterwards must still find the rows that moved up.
  table.eraseIf([](const PathRow& row) { return row.path() == "b" || row.path() == "z"; }, [](const PathRow&) {});
  EXPECT_FALSE(table.contains("b"));
  EXPECT_FALSE(table.contains("z"));
  EXPECT_TRUE(table.contains("c"));
  EXPECT_TRUE(table.contains("\xee\x80\x80"));
}

// Everything a row holds, to compare tables built in different orders.
std::string rowText(const PathRow& row) {
  std::string out(row.path());
  // A side that is absent adds no text, and an absent hash or index ref prints as "-", so it
  // differs from an empty one. The index's mtime is not printed, so a difference there would go
  // unnoticed.
  out += " sides=" + std::to_string(row.sides);
  if (row.hasLocal()) out += " local=" + std::to_string(row.localSize) + "/" + std::to_string(row.localMtime);
  if (row.hasRemote())
    out += " remote=" + std::to_string(row.remoteSize) + "/" + std::string(row.remoteRef()) + "/" +
           row.remoteHash.hex().value_or("-");
  if (row.hasIndex())
    out += " index=" + std::to_string(row.indexSize) + "/" + row.indexHash.hex().value_or("-") + "/" +
           (row.hasIndexRef() ? std::string(row.indexRef()) : "-");
  return out;
}

// Keeps the table's order, so comparing two of these lists checks the sorting as well as the
// contents.
std::vector<std::string> rowTexts(const PathTable& table) {
  std::vector<std::string> out;
  for (const auto& row : table.rows()) out.push_back(rowText(row));
  return out;
}

// The listing may fill the table before the walk's rows come in: the rows
// are then those of the walk first, path by path, in either order.
TEST(PathTable, ListedRowsFirstGiveTheRowsOfTheWalkFirst) {
  // For a hidden entry only the path is used; its size and ref are never handed to the table.
  struct Listed {
    std::string path;
    bool hidden;
    int64_t size;
    const char* ref;
  };
  struct Case {
    const char* name;
    std::vector<LocalEntry> local;
    std::vector<Listed> listed;
  };
  const std::string pair = "\xf0\x90\x80\x80";  // a surrogate pair in UTF-16, before U+E000 there
  const std::string high = "\xee\x80\x80";
  std::vector<Case> cases = {
      {"both sides alike", {{"a", 1, 1}, {"b/c", 2, 2}}, {{"b/c", false, 20, "r1"}, {"a", false, 10, "r2"}}},
      {"walk only, listing only, both",
       {{"z", 1, 1}, {"m", 2, 2}, {high, 3, 3}, {"b", 4, 4}},
       {{pair, false, 5, "p"}, {"m", false, 6, "m"}, {"0", false, 7, "0"}, {"zz", false, 8, "zz"}}},
      {"repeated listing, the later wins, hidden marks stay",
       {{"d", 1, 1}, {"h", 2, 2}},
       {{"d", false, 1, "old"},
        {"e", true, 0, ""},
        {"d", false, 2, "new"},
        {"e", false, 3, "e"},
        {"h", true, 0, ""},
        {"f", false, 4, "f"},
        {"f", true, 0, ""}}},
      {"nothing walked", {}, {{"q", false, 1, "q"}, {"p", true, 0, ""}}},
      {"nothing listed", {{"q", 1, 1}, {"p", 2, 2}}, {}},
  };
  // Enough paths to grow the rows' block several times, half of them on both sides.
  Case many{"thousands of paths", {}, {}};
  // Of the 6000 numbers, 4000 are walked, 3000 listed (600 of them hidden) and 2000 are both. For
  // example, 10 is walked and listed as hidden, 9 is in neither list.
  for (int i = 0; i < 6000; ++i) {
    const std::string path = "d" + std::to_string(i % 37) + "/f" + std::to_string(i);
    if (i % 3 != 0) many.local.push_back({path, i, i});
    if (i % 2 == 0) many.listed.push_back({path, i % 10 == 0, i, "r"});
  }
  cases.push_back(many);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto listInto = [&](PathTable& table) {
      for (const auto& l : c.listed) {
        if (l.hidden)
          table.addListedHidden(l.path);
        else
          table.addRemote(RemoteEntry{l.path, l.size, std::nullopt, std::nullopt, l.ref});
      }
      table.finishPending();
    };
    // "only-index" is on no other side in any case, so each table also has to take in a row that
    // comes from the index alone.
    auto indexInto = [&](PathTable& table) {
      table.addIndex(IndexEntry{"b", 4, 4, std::string(kMd5), "r2", 0});
      table.addIndex(IndexEntry{"only-index", 1, 1, std::nullopt, std::nullopt, 0});
      table.finishPending();
    };
    PathTable walkFirst;
    walkFirst.addLocal(c.local);
    listInto(walkFirst);
    indexInto(walkFirst);
    // The listing is merged before any local row exists, so `addLocal` has to weave the walk into
    // rows that are already sorted.
    PathTable listingFirst;
    listInto(listingFirst);
    EXPECT_EQ(listingFirst.countLocal(), 0u);
    listingFirst.addLocal(c.local);
    indexInto(listingFirst);

    EXPECT_EQ(rowTexts(listingFirst), rowTexts(walkFirst));
    // The walk's files packed one by one, as the walk meets them, then sorted.
    PathTable packed;
    listInto(packed);
    SortedLocalFiles files;
    // Added back to front, so the result cannot depend on the order in which the files were met.
    for (auto it = c.local.rbegin(); it != c.local.rend(); ++it) files.add(it->relPath, it->size, it->mtime);
    files.sort();
    EXPECT_EQ(files.size(), c.local.size());
    // The move hands the files over, which is why their count is checked before it.
    packed.addLocal(std::move(files));
    indexInto(packed);
    EXPECT_EQ(rowTexts(packed), rowTexts(walkFirst));
    const auto rows = listingFirst.rows();
    // Strictly less, so this also proves that no path has two rows.
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_TRUE(utf16Less(rows[i - 1].path(), rows[i].path())) << i;
    EXPECT_EQ(listingFirst.countLocal(), c.local.size());
    for (const auto& l : c.local) EXPECT_TRUE(listingFirst.contains(l.relPath)) << l.relPath;
    // Covers hidden entries too: a hidden mark alone is enough to give a path its row.
    for (const auto& l : c.listed) EXPECT_TRUE(listingFirst.contains(l.path)) << l.path;
  }

  // The marks of the third case, looked at one by one.
  PathTable table;
  table.addRemote(RemoteEntry{"d", 1, std::nullopt, std::nullopt, "old"});
  table.addListedHidden("e");
  table.addRemote(RemoteEntry{"d", 2, std::nullopt, std::nullopt, "new"});
  // Listing "e" after its hidden mark must add the remote side without clearing the mark.
  table.addRemote(RemoteEntry{"e", 3, std::nullopt, std::nullopt, "e"});
  table.addListedHidden("h");
  table.finishPending();
  table.addListedHidden("d");  // after the sort: marks the sorted row
  table.finishPending();
  table.addLocal({LocalEntry{"h", 2, 2}, LocalEntry{"d", 1, 1}});
  ASSERT_EQ(table.rows().size(), 3u);
  const PathRow* d = table.find("d");
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->hasLocal() && d->hasRemote() && d->listedHidden());
  EXPECT_EQ(d->remoteRef(), "new");
  const PathRow* e = table.find("e");
  ASSERT_TRUE(e);
  EXPECT_TRUE(!e->hasLocal() && e->hasRemote() && e->listedHidden());
  EXPECT_EQ(e->remoteSize, 3);
  const PathRow* h = table.find("h");
  ASSERT_TRUE(h);
  // A hidden mark is no remote side: "h" was only marked, never listed with an entry.
  EXPECT_TRUE(h->hasLocal() && !h->hasRemote() && h->listedHidden());
}

// Rows survive growing, dropping and handing back their room.
TEST(PathTable, RowsKeepThroughGrowthEraseAndShrink) {
  PathTable table;
  for (int i = 0; i < 20000; ++i) table.addRemote(RemoteEntry{"f" + std::to_string(i), i, std::nullopt, std::nullopt, "r"});
  table.finishPending();
  ASSERT_EQ(table.rows().size(), 20000u);
  // Keeps the sizes 0, 100, up to 19900, which are 200 rows spread over the whole table, so nearly
  // every survivor has to move.
  table.eraseIf([](const PathRow& row) { return row.remoteSize % 100 != 0; }, [](const PathRow&) {});
  table.shrinkToFit();
  ASSERT_EQ(table.rows().size(), 200u);
  for (int i = 0; i < 20000; i += 100) {
    const PathRow* row = table.find("f" + std::to_string(i));
    ASSERT_TRUE(row) << i;
    EXPECT_EQ(row->remoteSize, i);
  }
  PathTable moved = std::move(table);
  EXPECT_EQ(moved.rows().size(), 200u);
  EXPECT_TRUE(moved.contains("f19900"));
  moved.clear();
  EXPECT_TRUE(moved.rows().empty());
  // A cleared table can be filled again, and a local row is found at once, without
  // `finishPending`.
  moved.addLocal({LocalEntry{"again", 1, 1}});
  EXPECT_TRUE(moved.contains("again"));
}

// Hashes that are no lowercase MD5 keep comparing and being written back
// exactly as their texts did before they were held as bytes.
TEST(PathTableDiff, OddHashesKeepTheirMeaning) {
  const ProviderCapabilities s3{true, ChecksumKind::md5, false};
  const std::string upper = "D41D8CD98F00B204E9800998ECF8427E";
  const std::string multipart = "9b2cf535f27731c974343645a3985328-2";
  // Local unchanged since the index, the listing's ref moved on, the hashes
  // equal as text: no transfer, the index takes the new ref and keeps its hash.
  for (const std::string& hash : {upper, multipart, std::string(kMd5)}) {
    // Size 4 and time 10 agree with the index, so the local file counts as unchanged; only the ref
    // differs, "old" against "new".
    PathMap<LocalEntry> local{{"a", LocalEntry{"a", 4, 10}}};
    PathMap<RemoteEntry> remote{{"a", RemoteEntry{"a", 4, std::nullopt, hash, "new"}}};
    PathMap<IndexEntry> index{{"a", IndexEntry{"a", 4, 10, hash, "old", 1}}};
    // Throws if either differ asks for a file's hash, so the result must come from the stored
    // texts alone.
    auto fail = [](const std::string&) -> std::string { throw std::runtime_error("no hashing expected"); };
    auto two = TwoWayDiffer::compute(s3, "2024-01-01", "laptop", fail, index, local, 99, remote);
    EXPECT_TRUE(two.plan.ops.empty()) << hash;
    ASSERT_EQ(two.indexUpdates.size(), 1u) << hash;
    // 99 is the value passed to `compute`; it replaces the 1 in the old index entry, while the
    // hash stays letter for letter.
    EXPECT_EQ(two.indexUpdates[0], (IndexEntry{"a", 4, 10, hash, "new", 99}));
    auto one = Differ::compute(s3, SyncDirection::push, fail, index, local, 99, remote);
    EXPECT_TRUE(one.plan.ops.empty()) << hash;
  }
  // An upper-case listing never equals the local (lower-case) MD5: as before, the file moves.
  PathMap<LocalEntry> local{{"a", LocalEntry{"a", 0, 10}}};
  PathMap<RemoteEntry> remote{{"a", RemoteEntry{"a", 0, std::nullopt, upper, "r"}}};
  auto md5 = [](const std::string&) { return std::string(kMd5); };
  // With an empty index and equal sizes, the hash decides: the computed one is lowercase, the
  // listed one is not, so the file is uploaded.
  auto one = Differ::compute(s3, SyncDirection::push, md5, {}, local, 99, remote);
  ASSERT_EQ(one.plan.ops.size(), 1u);
  EXPECT_EQ(one.plan.ops[0].kind, OpKind::upload);
  // Now the texts agree: nothing moves, and the index only records the file as already in step.
  remote["a"].hash = kMd5;
  one = Differ::compute(s3, SyncDirection::push, md5, {}, local, 99, remote);
  EXPECT_TRUE(one.plan.ops.empty());
  ASSERT_EQ(one.indexUpdates.size(), 1u);
  EXPECT_EQ(one.indexUpdates[0], (IndexEntry{"a", 0, 10, std::string(kMd5), "r", 99}));
  // A local edit (new mtime) checked against an index without a hash is a change.
  PathMap<IndexEntry> noHash{{"a", IndexEntry{"a", 0, 5, std::nullopt, "r", 1}}};
  // The remote ref "r" matches the index, so only the local side has moved (time 10 against 5).
  // With no index hash to show that the content stayed the same, it is uploaded, even though the
  // remote hash now equals the local one.
  auto two = TwoWayDiffer::compute(s3, "2024-01-01", "laptop", md5, noHash, local, 99, remote);
  ASSERT_EQ(two.plan.ops.size(), 1u);
  EXPECT_EQ(two.plan.ops[0].kind, OpKind::upload);
}

}  // namespace
}  // namespace tw::engine
