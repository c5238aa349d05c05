/*
 * Feeds hand-made local, remote and index listings to TwoWayDiffer::compute and checks the
 * operations, index updates, removals and notes that come back, with no disk or network involved.
 * A test fills a Fixture, calls run and compares the plan, order included. The hash callback
 * answers from a map that holds only the hashes the test supplied, so a request for any other hash
 * throws and fails the test. That makes many cases also a check that size, mtime and ref were
 * enough to decide.
 */
#include "engine/src/diff/two_way_differ.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

namespace tw::engine {
namespace {

// The checksum kind is what splits the expectations below: with md5 a remote hash can prove two
// files equal without a transfer, while with none two new files of equal size end as a conflict.
const ProviderCapabilities kS3{true, ChecksumKind::md5, false};
const ProviderCapabilities kDav{false, ChecksumKind::none, true};

// State for one call of compute. The hashed list grows across runs of the same fixture and is not
// reset by run, so a count of hashes has to be checked before a second run.
struct Fixture {
  PathMap<LocalEntry> local;
  PathMap<RemoteEntry> remote;
  PathMap<IndexEntry> index;
  std::map<std::string, std::string> md5;
  std::vector<std::string> hashed;
  // Names taken on disk although they appear in none of the three listings; run offers them to the
  // differ through its last callback.
  std::set<std::string> elsewhere;

  // Leave the hash out where the differ should not need it: the path then has no entry in md5 and
  // hashing it throws.
  void L(const std::string& p, int64_t size, int64_t mtime, std::string hash = "") {
    local[p] = {p, size, mtime};
    if (!hash.empty()) md5[p] = hash;
  }
  void R(const std::string& p, int64_t size, std::string ref, std::optional<std::string> hash = {}) {
    remote[p] = {p, size, std::nullopt, std::move(hash), std::move(ref)};
  }
  // The closing 1 is the old stamp of the row. Since run passes 900, a row written by the differ
  // can be told from one set up here.
  void I(const std::string& p, int64_t size, int64_t mtime, std::optional<std::string> hash,
         std::optional<std::string> ref) {
    index[p] = {p, size, mtime, std::move(hash), std::move(ref), 1};
  }
  // Date and device name are fixed, which makes the conflict names predictable: "a.txt" becomes "a
  // (conflict from laptop on 2024-03-07).txt".
  TwoWayDiffResult run(const ProviderCapabilities& caps = kDav) {
    return TwoWayDiffer::compute(
        caps, "2024-03-07", "laptop",
        [this](const std::string& p) {
          // Recorded before the lookup, so a hash request that fails is counted too.
          hashed.push_back(p);
          return md5.at(p);
        },
        index, local, 900, remote, [this](const std::string& p) { return elsewhere.contains(p); });
  }
};

// One path through every state pair. Index entry: size 5, mtime 100, hash "h", ref "r".
TEST(TwoWayDiffer, StatePairs) {
  // The labels give the local state first, then the remote one. The flag removed stands for an
  // index removal of exactly "p", resurrected for exactly one note that an edit beat a deletion.
  struct Row {
    const char* label;
    std::function<void(Fixture&)> setup;
    ProviderCapabilities caps;
    std::vector<OpKind> ops;
    int indexUpdates;
    bool removed;
    bool resurrected;
  };
  auto indexed = [](Fixture& f) { f.I("p", 5, 100, "h", "r"); };
  const Row rows[] = {
      {"unchanged/unchanged", [&](Fixture& f) { indexed(f); f.L("p", 5, 100); f.R("p", 5, "r"); }, kDav, {}, 0,
       false, false},
      {"unchanged/unchanged, ref moved but hash equal",
       [&](Fixture& f) { indexed(f); f.L("p", 5, 100); f.R("p", 5, "r2", "h"); }, kS3, {}, 1, false, false},
      {"touched, hash confirms", [&](Fixture& f) { indexed(f); f.L("p", 5, 200, "h"); f.R("p", 5, "r"); }, kDav, {},
       1, false, false},
      {"changed/unchanged", [&](Fixture& f) { indexed(f); f.L("p", 6, 100); f.R("p", 5, "r"); }, kDav,
       {OpKind::upload}, 0, false, false},
      {"deleted/unchanged", [&](Fixture& f) { indexed(f); f.R("p", 5, "r"); }, kDav, {OpKind::deleteRemote}, 0,
       false, false},
      {"unchanged/changed", [&](Fixture& f) { indexed(f); f.L("p", 5, 100); f.R("p", 5, "r2"); }, kDav,
       {OpKind::download}, 0, false, false},
      {"unchanged/deleted", [&](Fixture& f) { indexed(f); f.L("p", 5, 100); }, kDav, {OpKind::deleteLocal}, 0,
       false, false},
      {"changed/changed, different", [&](Fixture& f) { indexed(f); f.L("p", 6, 100); f.R("p", 7, "r2"); }, kDav,
       {OpKind::conflict}, 0, false, false},
      {"changed/changed, equal on S3",
       [&](Fixture& f) { indexed(f); f.L("p", 6, 100, "n"); f.R("p", 6, "r2", "n"); }, kS3, {}, 1, false, false},
      {"deleted/changed", [&](Fixture& f) { indexed(f); f.R("p", 5, "r2"); }, kDav, {OpKind::download}, 0, false,
       true},
      {"changed/deleted", [&](Fixture& f) { indexed(f); f.L("p", 6, 100); }, kDav, {OpKind::upload}, 0, false, true},
      {"deleted/deleted", [&](Fixture& f) { indexed(f); }, kDav, {}, 0, true, false},
      {"added/absent", [&](Fixture& f) { f.L("p", 5, 100); }, kDav, {OpKind::upload}, 0, false, false},
      {"absent/added", [&](Fixture& f) { f.R("p", 5, "r"); }, kDav, {OpKind::download}, 0, false, false},
      {"added/added on WebDAV", [&](Fixture& f) { f.L("p", 5, 100, "n"); f.R("p", 5, "r"); }, kDav,
       {OpKind::conflict}, 0, false, false},
      {"added/added equal on S3", [&](Fixture& f) { f.L("p", 5, 100, "n"); f.R("p", 5, "n", "n"); }, kS3, {}, 1,
       false, false},
      // The run that wrote the row could not tell which version the server
      // took: the server's file may be another device's upload of the name.
      {"unchanged/server's version unknown",
       [&](Fixture& f) { f.I("p", 5, 100, "h", std::nullopt); f.L("p", 5, 100); f.R("p", 7, "r2"); }, kDav,
       {OpKind::conflict}, 0, false, false},
      {"touched without recorded hash", [&](Fixture& f) {
         // Size 5 still matches but mtime moved from 100 to 200, and the row has no hash that
         // could confirm the content as unchanged. The file therefore counts as edited and is
         // uploaded.
         f.I("p", 5, 100, std::nullopt, "r"); f.L("p", 5, 200, "h"); f.R("p", 5, "r"); }, kDav, {OpKind::upload}, 0,
       false, false},
  };
  // A new fixture for each row keeps listings and hashes of one state pair out of the next.
  for (const auto& row : rows) {
    Fixture f;
    row.setup(f);
    auto r = f.run(row.caps);
    std::vector<OpKind> kinds;
    for (const auto& op : r.plan.ops) kinds.push_back(op.kind);
    EXPECT_EQ(kinds, row.ops) << row.label;
    EXPECT_EQ(static_cast<int>(r.indexUpdates.size()), row.indexUpdates) << row.label;
    EXPECT_EQ(r.indexRemovals == std::vector<std::string>{"p"}, row.removed) << row.label;
    EXPECT_EQ(r.notes == std::vector<std::string>{"resurrected (edit beat deletion): p"}, row.resurrected)
        << row.label;
    // The differ has to decide the guard itself, even for an empty plan, because a plan without
    // one falls back to a rule over the combined deletions and a single destination count.
    ASSERT_TRUE(r.plan.deleteGuard.has_value()) << row.label;
  }
}

// Equal size with a newer mtime forces one hash. As it matches the row, nothing is transferred,
// but the row takes mtime 200 and stamp 900 so that the next comparison can do without hashing.
TEST(TwoWayDiffer, IndexUpdateCarriesNewMtimeAndHash) {
  Fixture f;
  f.I("p", 5, 100, "h", "r");
  f.L("p", 5, 200, "h");
  f.R("p", 5, "r");
  auto r = f.run();
  ASSERT_EQ(r.indexUpdates.size(), 1u);
  EXPECT_EQ(r.indexUpdates[0], (IndexEntry{"p", 5, 200, "h", "r", 900}));
  EXPECT_EQ(f.hashed, std::vector<std::string>{"p"});
}

// Each of the first four candidate names is blocked by a different source, so leaving out any one
// of these lookups would yield a lower number than 5. The unnumbered name is the first attempt and
// the numbers begin at 2.
TEST(TwoWayDiffer, ConflictNameSkipsEveryTakenName) {
  Fixture f;
  f.L("docs/a.txt", 10, 1);
  f.R("docs/a.txt", 15, "r");
  f.R("docs/a (conflict from laptop on 2024-03-07).txt", 1, "x");       // remote
  f.I("docs/a (conflict from laptop on 2024-03-07 2).txt", 1, 1, {}, {});  // index only
  f.elsewhere.insert("docs/a (conflict from laptop on 2024-03-07 3).txt");  // excluded by a filter, on disk
  f.R("docs/a (conflict from laptop on 2024-03-07 4).txt/kept.txt", 1, "k");  // a folder of that name
  auto r = f.run();
  const SyncOp* conflict = nullptr;
  for (const auto& op : r.plan.ops)
    if (op.kind == OpKind::conflict) conflict = &op;
  // Stops the test here when no conflict was planned, as the lines below dereference the pointer.
  ASSERT_NE(conflict, nullptr);
  EXPECT_EQ(conflict->conflictRelPath, "docs/a (conflict from laptop on 2024-03-07 5).txt");
  // A conflict between two files counts both of them: 10 bytes local plus 15 remote.
  EXPECT_EQ(conflict->bytes, 25);
}

// A file on one side where the other keeps a folder: the folder keeps the
// path when the plan leaves files in it, and the file becomes a conflict
// copy; a folder the plan empties gives way to the file.
TEST(TwoWayDiffer, AFileWhereTheOtherSideKeepsAFolderIsAConflict) {
  // d/a.txt and d/b.txt were in step; index entries of size 5, mtime 100.
  auto synced = [](Fixture& f) {
    // There is no row for "d" itself, so a file that later appears at that path counts as newly
    // added.
    f.I("d/a.txt", 5, 100, "h", "ra");
    f.I("d/b.txt", 5, 100, "h", "rb");
  };
  struct Case {
    const char* label;
    std::function<void(Fixture&)> setup;
    std::vector<std::pair<OpKind, std::string>> ops;
    std::vector<std::string> notes;
  };
  const std::string copy = "d (conflict from laptop on 2024-03-07)";
  const Case cases[] = {
      {"remote folder replaced by a file, a file in it edited here",
       [&](Fixture& f) {
         // Size 6 against the row's 5 makes a.txt an edit that survives its remote deletion, so
         // the folder stays and "d" has to move aside. The unchanged b.txt is still deleted.
         synced(f);
         f.R("d", 9, "rd");
         f.L("d/a.txt", 6, 200);
         f.L("d/b.txt", 5, 100);
       },
       {{OpKind::conflict, "d"}, {OpKind::upload, "d/a.txt"}, {OpKind::deleteLocal, "d/b.txt"}},
       {"resurrected (edit beat deletion): d/a.txt"}},
      {"local folder replaced by a file, a file in it edited there",
       [&](Fixture& f) {
         synced(f);
         f.L("d", 9, 300);
         f.R("d/a.txt", 6, "ra2");
         f.R("d/b.txt", 5, "rb");
       },
       {{OpKind::conflict, "d"}, {OpKind::download, "d/a.txt"}, {OpKind::deleteRemote, "d/b.txt"}},
       {"resurrected (edit beat deletion): d/a.txt"}},
      {"a new local file beside a new remote folder",
       [&](Fixture& f) {
         // Nothing is indexed, so new.txt is an addition to download. It needs a folder at "d",
         // where the local file stands.
         f.L("d", 9, 300);
         f.R("d/new.txt", 3, "rn");
       },
       {{OpKind::conflict, "d"}, {OpKind::download, "d/new.txt"}},
       {}},
      {"a remote file edited where the local side made a folder of it",
       [&](Fixture& f) {
         // Here "d" has a row and its ref moved from rd to rd2. With no local folder this would be
         // a plain download of a remote edit over a local deletion; new.txt keeps the folder alive
         // and turns it into a conflict.
         f.I("d", 9, 100, "h", "rd");
         f.R("d", 9, "rd2");
         f.L("d/new.txt", 3, 300);
       },
       {{OpKind::conflict, "d"}, {OpKind::upload, "d/new.txt"}},
       {}},
      {"remote folder replaced by a file, the local folder unchanged",
       [&](Fixture& f) {
         // Both local files match their rows and are gone remotely, so the plan empties the folder
         // and "d" needs no conflict copy. The download is still listed before the deletions that
         // free its path.
         synced(f);
         f.R("d", 9, "rd");
         f.L("d/a.txt", 5, 100);
         f.L("d/b.txt", 5, 100);
       },
       {{OpKind::download, "d"}, {OpKind::deleteLocal, "d/a.txt"}, {OpKind::deleteLocal, "d/b.txt"}},
       {}},
      {"local folder replaced by a file, the remote folder unchanged",
       [&](Fixture& f) {
         synced(f);
         f.L("d", 9, 300);
         f.R("d/a.txt", 5, "ra");
         f.R("d/b.txt", 5, "rb");
       },
       {{OpKind::upload, "d"}, {OpKind::deleteRemote, "d/a.txt"}, {OpKind::deleteRemote, "d/b.txt"}},
       {}},
      // Names that sort between "d" and "d/..." are no folder of d.
      {"siblings that only share the start of the name",
       [&](Fixture& f) {
         // Space and dot sort before the slash, so both names fall between "d" and "d/". Only
         // paths that begin with "d/" make a folder of "d"; a bare prefix test would report a
         // conflict here.
         f.L("d", 9, 300);
         f.R("d b/x", 1, "r1");
         f.R("d.txt", 1, "r2");
       },
       {{OpKind::upload, "d"}, {OpKind::download, "d b/x"}, {OpKind::download, "d.txt"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Fixture f;
    c.setup(f);
    auto r = f.run();
    std::vector<std::pair<OpKind, std::string>> ops;
    for (const auto& op : r.plan.ops) {
      ops.emplace_back(op.kind, op.relPath);
      if (op.kind == OpKind::conflict) {
        EXPECT_EQ(op.conflictRelPath, copy);
        // One side has a folder at "d", so only the single file of 9 bytes counts, unlike a
        // conflict between two files, which adds both sizes.
        EXPECT_EQ(op.bytes, 9);
      }
    }
    EXPECT_EQ(ops, c.ops);
    EXPECT_EQ(r.notes, c.notes);
  }
}

// A new local file d beside a remote folder d, where the server also lists
// a copy of d that may hold the file's bytes: another device moved this
// device's upload of d aside before this device recorded it. The conflict
// names that copy; its download is the executor's to make only where the
// bytes differ.
TEST(TwoWayDiffer, ALocalFileBesideARemoteFolderNamesACopyThatMayHoldIt) {
  // Device and date differ from those passed by run, so the copy has to be recognised by the form
  // of its name and not by equality with the name this run would choose.
  const std::string copy = "d (conflict from Desk on 2024-03-01)";
  struct Case {
    const char* label;
    ProviderCapabilities caps;
    std::function<void(Fixture&)> setup;
    std::optional<std::string> existingCopy;
    std::vector<std::pair<OpKind, std::string>> ops;
  };
  auto beside = [](Fixture& f) {
    f.L("d", 9, 300, "hd");
    f.R("d/new.txt", 3, "rn");
  };
  // An adopted copy gets no download of its own, because the conflict refers to it. A copy set
  // apart is fetched like any other new remote file.
  const std::vector<std::pair<OpKind, std::string>> adopted{{OpKind::conflict, "d"}, {OpKind::download, "d/new.txt"}};
  const std::vector<std::pair<OpKind, std::string>> apart{
      {OpKind::conflict, "d"}, {OpKind::download, copy}, {OpKind::download, "d/new.txt"}};
  const Case cases[] = {
      {"the copy's hash is the file's", kS3, [&](Fixture& f) { beside(f); f.R(copy, 9, "rc", "hd"); }, copy, adopted},
      {"another hash", kS3, [&](Fixture& f) { beside(f); f.R(copy, 9, "rc", "other"); }, std::nullopt, apart},
      {"no hash to compare: the length decides", kDav, [&](Fixture& f) { beside(f); f.R(copy, 9, "rc"); }, copy,
       adopted},
      {"another length", kDav, [&](Fixture& f) { beside(f); f.R(copy, 8, "rc"); }, std::nullopt, apart},
      {"a later attempt's name", kS3,
       [&](Fixture& f) {
         // The trailing number of a repeated attempt still belongs to the form of a copy's name.
         beside(f);
         f.R("d (conflict from Desk on 2024-03-01 3)", 9, "rc", "hd");
       },
       "d (conflict from Desk on 2024-03-01 3)", adopted},
      {"a copy this device holds too", kS3,
       [&](Fixture& f) {
         // A copy already present locally needs no adoption. Both sides agree on size and hash, so
         // it causes no operation either.
         beside(f);
         f.R(copy, 9, "rc", "hd");
         f.L(copy, 9, 300, "hd");
       },
       std::nullopt, {{OpKind::conflict, "d"}, {OpKind::download, "d/new.txt"}}},
      {"a copy the index knows (deleted here)", kS3,
       [&](Fixture& f) {
         // Row and remote ref agree while the local file is missing, which reads as a deletion
         // made here. It is carried out remotely, and adopting the copy would contradict it.
         beside(f);
         f.R(copy, 9, "rc", "hd");
         f.I(copy, 9, 100, "hd", "rc");
       },
       std::nullopt, {{OpKind::conflict, "d"}, {OpKind::download, "d/new.txt"}, {OpKind::deleteRemote, copy}}},
      {"a name that is no copy of d", kS3,
       [&](Fixture& f) {
         // The name lacks the date part, so the file is treated as unrelated and downloaded
         // although its size and hash equal those of "d".
         beside(f);
         f.R("d (conflict from Desk)", 9, "rc", "hd");
       },
       std::nullopt,
       {{OpKind::conflict, "d"}, {OpKind::download, "d (conflict from Desk)"}, {OpKind::download, "d/new.txt"}}},
      {"no remote folder: no conflict", kS3,
       [&](Fixture& f) {
         // Without a remote file below "d/" the path is free, so "d" is uploaded normally and the
         // copy is not consulted.
         f.L("d", 9, 300, "hd");
         f.R(copy, 9, "rc", "hd");
       },
       std::nullopt, {{OpKind::upload, "d"}, {OpKind::download, copy}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Fixture f;
    c.setup(f);
    auto r = f.run(c.caps);
    std::vector<std::pair<OpKind, std::string>> ops;
    for (const auto& op : r.plan.ops) {
      ops.emplace_back(op.kind, op.relPath);
      if (op.kind != OpKind::conflict) continue;
      EXPECT_EQ(op.conflictRelPath, "d (conflict from laptop on 2024-03-07)");
      const std::string* existing = r.plan.existingCopyOf(op.relPath);
      // existingCopyOf returns a null pointer when the conflict names no copy; turning it into an
      // optional lets the texts be compared instead of addresses.
      EXPECT_EQ(existing ? std::optional<std::string>(*existing) : std::nullopt, c.existingCopy);
    }
    EXPECT_EQ(ops, c.ops);
    // Looking for a copy may cost one hash at most, which matters because hashing reads the whole
    // file.
    EXPECT_LE(f.hashed.size(), 1u);
  }
}

TEST(TwoWayDiffer, DeleteGuardJudgesEachSideAlone) {
  // Local deletions arise from remote deletions of unchanged local files and
  // are judged against the local file count; remote deletions likewise.
  struct Case {
    // Two rows tell separate judgement from a pooled one. Pooled, 9 and 9 deletions would be 18 of
    // 18 and trip, yet neither side reaches 10. Pooled, 10 of 100 and 10 of 30 would be 20 of 130
    // and pass, yet the remote side alone trips.
    int localDeletes, localOthers, remoteDeletes, remoteOthers;
    bool guard;
  } cases[] = {
      {10, 30, 0, 0, false},  // 10 of 40
      {10, 29, 0, 0, true},   // 10 of 39
      {9, 0, 9, 0, false},
      {10, 90, 10, 20, true},  // the remote side trips it: 10 of 30
      {10, 90, 10, 30, false},
      {0, 0, 9, 0, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    for (int i = 0; i < c.localDeletes; ++i) {
      std::string p = "l" + std::to_string(i);
      // Size and mtime match the row, so the file is unchanged without a hash, and its absence
      // from the remote listing makes it a local deletion.
      f.I(p, 1, 1, {}, "r");
      f.L(p, 1, 1);
    }
    // Files without a row become uploads. They add no deletion but enlarge the local count that
    // the deletions are measured against.
    for (int i = 0; i < c.localOthers; ++i) f.L("n" + std::to_string(i), 1, 1);
    for (int i = 0; i < c.remoteDeletes; ++i) {
      std::string p = "r" + std::to_string(i);
      f.I(p, 1, 1, {}, "r");
      f.R(p, 1, "r");
    }
    for (int i = 0; i < c.remoteOthers; ++i) f.R("m" + std::to_string(i), 1, "r");
    auto r = f.run();
    EXPECT_EQ(r.plan.tripsDeleteGuard(), c.guard)
        << c.localDeletes << "/" << f.local.size() << " local, " << c.remoteDeletes << "/" << f.remote.size();
  }
}

// The name "0" sorts before all the others but must come after both transfers, so plain path order
// would fail. Among the deletions path order alone counts, whichever side they act on.
TEST(TwoWayDiffer, TransfersBeforeDeletionsEachInPathOrder) {
  Fixture f;
  f.I("a", 1, 1, {}, "r");
  f.R("a", 1, "r");  // local deleted -> deleteRemote
  f.L("b", 1, 1);    // added -> upload
  f.R("c", 1, "r");  // added -> download
  f.I("0", 1, 1, {}, "r");
  f.L("0", 1, 1);  // remote deleted -> deleteLocal
  auto r = f.run();
  std::vector<std::pair<OpKind, std::string>> got;
  for (const auto& op : r.plan.ops) got.emplace_back(op.kind, op.relPath);
  EXPECT_EQ(got, (std::vector<std::pair<OpKind, std::string>>{{OpKind::upload, "b"},
                                                             {OpKind::download, "c"},
                                                             {OpKind::deleteLocal, "0"},
                                                             {OpKind::deleteRemote, "a"}}));
  // Each side lists two files: "0" and "b" locally, "a" and "c" remotely.
  EXPECT_EQ(r.plan.destinationCount, 2);
}

// The local hash is needed twice, against "old" in the row to see the edit and against "new" on
// the server to see that both sides agree. The single entry in hashed shows that the first result
// is reused.
TEST(TwoWayDiffer, HashesAtMostOncePerPathAndPassesHashErrorsOn) {
  Fixture f;
  f.I("p", 5, 100, "old", "r");
  f.L("p", 5, 200, "new");  // touched and changed
  f.R("p", 5, "r2", "new");  // changed remotely to the same content
  auto r = f.run(kS3);
  EXPECT_TRUE(r.plan.ops.empty());
  EXPECT_EQ(f.hashed.size(), 1u);
  // With the map emptied the callback throws, and the exception has to leave compute instead of
  // being taken for a changed or unchanged file.
  f.md5.clear();
  EXPECT_ANY_THROW(f.run(kS3));
}

}  // namespace
}  // namespace tw::engine
