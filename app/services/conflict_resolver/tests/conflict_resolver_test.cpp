// The resolver on real conflicts made by two-way runs of the engine against
// a folder-backed remote, including remotes that fail part-way.

#include "app/services/conflict_resolver/conflict_resolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "app/services/conflict_resolver/tests/conflict_bench.h"
#include "app/services/provider_factory/provider_factory.h"
#include "app/state/tests/support/run_task.h"
#include "core/errors.h"
#include "core/text.h"

namespace tw::app {
namespace {

using data::ConflictRow;
using engine::testing::FolderProvider;
using engine::testing::readFile;
using engine::testing::writeFile;
using testing::ConflictBench;
using testing::runTask;
using testing::Tree;
using R = ConflictResolution;
namespace fs = std::filesystem;

class ConflictResolverTest : public testing::FolderRemoteTest {
 protected:
  Tree remoteTree() { return engine::testing::treeOf(remoteRoot); }

  ConflictBatchResult resolveAll(std::map<int64_t, R> choices, const std::vector<ConflictRow>& rows,
                                 std::optional<ConflictIndex> index = std::nullopt) {
    return runTask(conflictResolver.resolveAll(std::move(choices), bench.localRoot(), remote, rows, std::move(index)));
  }
  ConflictIndex index() const { return {bench.indexPath(), ConflictBench::kPairingId}; }

  // Three real conflicts: a.txt, b.txt and docs/c.txt.
  std::vector<ConflictRow> threeConflicts() {
    auto rows = bench.makeConflicts(
        remote,
        {{"a.txt", "mine A", "theirs A!"}, {"b.txt", "mine B", "theirs B!"}, {"docs/c.txt", "mine C", "theirs C!"}});
    EXPECT_EQ(rows.size(), 3u);
    return rows;
  }
};

TEST_F(ConflictResolverTest, EachResolutionOnBothSides) {
  auto rows = threeConflicts();
  ASSERT_EQ(rows.size(), 3u);
  const ConflictRow a = rows[0], b = rows[1], c = rows[2];
  ASSERT_EQ(a.relPath, "a.txt");
  // The engine's own copy name, beside the file.
  EXPECT_TRUE(a.conflictRelPath.starts_with("a (conflict from laptop on ")) << a.conflictRelPath;
  EXPECT_TRUE(c.conflictRelPath.starts_with("docs/c (conflict from laptop on ")) << c.conflictRelPath;
  EXPECT_EQ(readFile(bench.local, a.conflictRelPath), "mine A");
  EXPECT_EQ(readFile(remoteRoot, a.conflictRelPath), "mine A");

  auto result = resolveAll({{a.id, R::keepMine}, {b.id, R::keepTheirs}, {c.id, R::keepBoth}}, rows, index());
  EXPECT_TRUE(result.failures.empty());
  EXPECT_EQ(result.resolved,
            (std::vector<std::pair<int64_t, R>>{{a.id, R::keepMine}, {b.id, R::keepTheirs}, {c.id, R::keepBoth}}));
  const Tree expected{
      {"a.txt", "mine A"}, {"b.txt", "theirs B!"}, {"docs/c.txt", "theirs C!"}, {c.conflictRelPath, "mine C"}};
  EXPECT_EQ(bench.localTree(), expected);
  EXPECT_EQ(remoteTree(), expected);

  // The next two-way run finds both sides in step and makes no new conflict.
  auto next = bench.sync(remote);
  EXPECT_TRUE(next.conflicts.empty());
  EXPECT_EQ(bench.localTree(), expected);
  EXPECT_EQ(remoteTree(), expected);
}

// Keeping mine changes the file on both sides since the last run; a remote
// without content hashes cannot show the two are equal from the listing, so
// unless the index learns of it the next run compares the contents, finds
// them one and makes no copy.
TEST_F(ConflictResolverTest, KeepMineWithoutTheIndexIsSettledByContentOnTheNextRun) {
  auto rows = bench.makeConflicts(remote, {{"a.txt", "mine A", "theirs A!"}});
  ASSERT_EQ(rows.size(), 1u);
  auto result = resolveAll({{rows[0].id, R::keepMine}}, rows);
  ASSERT_TRUE(result.failures.empty());
  auto next = bench.sync(remote);
  EXPECT_TRUE(next.conflicts.empty());
  EXPECT_EQ(bench.localTree(), (Tree{{"a.txt", "mine A"}}));
}

TEST_F(ConflictResolverTest, ResolveOneAtATime) {
  auto rows = threeConflicts();
  ASSERT_EQ(rows.size(), 3u);
  remote.hook = nullptr;
  auto before = remote.calls().size();
  // keepBoth performs no operation at all.
  runTask(conflictResolver.resolve(bench.localRoot(), remote, R::keepBoth, rows[2]));
  EXPECT_EQ(remote.calls().size(), before);
  EXPECT_EQ(readFile(bench.local, rows[2].conflictRelPath), "mine C");

  runTask(conflictResolver.resolve(bench.localRoot(), remote, R::keepMine, rows[0]));
  EXPECT_EQ(readFile(bench.local, "a.txt"), "mine A");
  EXPECT_FALSE(fs::exists(bench.local / rows[0].conflictRelPath));
  EXPECT_EQ(readFile(remoteRoot, "a.txt"), "mine A");
  EXPECT_FALSE(fs::exists(remoteRoot / rows[0].conflictRelPath));
  // A fresh look at the server, the upload, then the local move, then the
  // remote delete of the copy.
  auto calls = remote.calls();
  EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()),
            (std::vector<std::string>{"list:", "upload:a.txt", "delete:" + rows[0].conflictRelPath}));

  // keepTheirs when the local copy is already gone: only the remote delete.
  fs::remove(bench.local / rows[1].conflictRelPath);
  before = remote.calls().size();
  runTask(conflictResolver.resolve(bench.localRoot(), remote, R::keepTheirs, rows[1]));
  calls = remote.calls();
  EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()),
            (std::vector<std::string>{"list:", "delete:" + rows[1].conflictRelPath}));
  EXPECT_EQ(readFile(bench.local, "b.txt"), "theirs B!");
  EXPECT_FALSE(fs::exists(remoteRoot / rows[1].conflictRelPath));
}

TEST_F(ConflictResolverTest, KeepMineWithoutTheLocalCopyFailsAndChangesNothing) {
  auto rows = threeConflicts();
  ASSERT_EQ(rows.size(), 3u);
  fs::remove(bench.local / rows[0].conflictRelPath);
  const auto local = bench.localTree();
  const auto remoteBefore = remoteTree();
  try {
    runTask(conflictResolver.resolve(bench.localRoot(), remote, R::keepMine, rows[0]));
    FAIL() << "keepMine succeeded without its copy";
  } catch (const FileSystemError& e) {
    EXPECT_TRUE(e.isNotFound());
    EXPECT_TRUE(std::string(e.what()).starts_with("PathNotFoundException: ")) << e.what();
  }
  EXPECT_EQ(bench.localTree(), local);
  EXPECT_EQ(remoteTree(), remoteBefore);
}

// A remote that fails part of the way: whatever has happened, both versions
// still exist somewhere and the row is reported, not resolved.
TEST_F(ConflictResolverTest, RemoteFailingPartWayLosesNothing) {
  auto rows = threeConflicts();
  ASSERT_EQ(rows.size(), 3u);
  const ConflictRow a = rows[0], b = rows[1], c = rows[2];
  remote.hook = [&](const std::string& op, const std::string& relPath) {
    // a: the remote delete after the local move; b: keepTheirs' remote
    // delete; c: keepMine's upload.
    if (op == "delete" && (relPath == a.conflictRelPath || relPath == b.conflictRelPath))
      throw SocketError("Connection reset by peer\nwhile deleting");
    if (op == "upload" && relPath == "docs/c.txt") throw SocketError("Connection refused");
  };
  auto result = resolveAll({{a.id, R::keepMine}, {b.id, R::keepTheirs}, {c.id, R::keepMine}}, rows);
  EXPECT_TRUE(result.resolved.empty());
  ASSERT_EQ(result.failures.size(), 3u);
  EXPECT_EQ(result.failures.at("a.txt"), "SocketException: Connection reset by peer");
  EXPECT_EQ(result.failures.at("b.txt"), "SocketException: Connection reset by peer");
  EXPECT_EQ(result.failures.at("docs/c.txt"), "SocketException: Connection refused");
  std::vector<std::string> order;
  for (const auto& [path, text] : result.failures) order.push_back(path);
  EXPECT_EQ(order, (std::vector<std::string>{"a.txt", "b.txt", "docs/c.txt"}));

  // a: the chosen version is in place on both sides; the remote copy stays.
  EXPECT_EQ(readFile(bench.local, "a.txt"), "mine A");
  EXPECT_FALSE(fs::exists(bench.local / a.conflictRelPath));
  EXPECT_EQ(readFile(remoteRoot, "a.txt"), "mine A");
  EXPECT_EQ(readFile(remoteRoot, a.conflictRelPath), "mine A");
  // b: the local copy is gone as chosen, the remote one remains.
  EXPECT_EQ(readFile(bench.local, "b.txt"), "theirs B!");
  EXPECT_FALSE(fs::exists(bench.local / b.conflictRelPath));
  EXPECT_EQ(readFile(remoteRoot, b.conflictRelPath), "mine B");
  // c: the upload failed before anything changed.
  EXPECT_EQ(readFile(bench.local, "docs/c.txt"), "theirs C!");
  EXPECT_EQ(readFile(bench.local, c.conflictRelPath), "mine C");
  EXPECT_EQ(readFile(remoteRoot, "docs/c.txt"), "theirs C!");
  EXPECT_EQ(readFile(remoteRoot, c.conflictRelPath), "mine C");

  // Once the remote answers again the same choices finish b and c.
  remote.hook = nullptr;
  auto retry = resolveAll({{b.id, R::keepTheirs}, {c.id, R::keepMine}}, rows);
  EXPECT_TRUE(retry.failures.empty());
  EXPECT_EQ(retry.resolved, (std::vector<std::pair<int64_t, R>>{{b.id, R::keepTheirs}, {c.id, R::keepMine}}));
  EXPECT_EQ(readFile(remoteRoot, "docs/c.txt"), "mine C");
  EXPECT_FALSE(fs::exists(remoteRoot / b.conflictRelPath));
  EXPECT_FALSE(fs::exists(remoteRoot / c.conflictRelPath));
}

TEST_F(ConflictResolverTest, BatchSkipsRowsWithoutAChoiceAndReadsChoicesAsItGoes) {
  auto rows = threeConflicts();
  ASSERT_EQ(rows.size(), 3u);
  std::map<int64_t, R> choices{{rows[0].id, R::keepTheirs}, {rows[2].id, R::keepBoth}};
  // The user changes the last row's choice while the first one is resolved;
  // one row at a time, so the last starts after that.
  remote.hook = [&](const std::string& op, const std::string&) {
    if (op == "delete") choices[rows[2].id] = R::keepTheirs;
  };
  auto lookup = [&](int64_t id) -> std::optional<R> {
    auto it = choices.find(id);
    return it == choices.end() ? std::nullopt : std::optional<R>(it->second);
  };
  auto result = runTask(conflictResolver.resolveAll(lookup, bench.localRoot(), remote, rows, std::nullopt, 1));
  EXPECT_TRUE(result.failures.empty());
  EXPECT_EQ(result.resolved,
            (std::vector<std::pair<int64_t, R>>{{rows[0].id, R::keepTheirs}, {rows[2].id, R::keepTheirs}}));
  // b.txt had no choice: both its versions stay.
  EXPECT_EQ(readFile(bench.local, rows[1].conflictRelPath), "mine B");
  EXPECT_EQ(readFile(remoteRoot, rows[1].conflictRelPath), "mine B");
  EXPECT_FALSE(fs::exists(bench.local / rows[2].conflictRelPath));
}

TEST(ConflictFailureText, FirstLineThenAtMost160Characters) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::string s160(160, 's');
  std::string e170;
  for (int i = 0; i < 170; ++i) e170 += "\u00E9";
  std::string e160;
  for (int i = 0; i < 160; ++i) e160 += "\u00E9";
  const Case cases[] = {
      {"first line\nsecond line", "first line"},
      {"windows line\r\nnext", "windows line"},
      {std::string(200, 'x'), std::string(160, 'x')},
      {s160, s160},
      {s160 + "\n" + std::string(300, 'y'), s160},
      {e170, e160},  // characters, not bytes
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(conflictFailureText(c.text), c.expected);
  }
  EXPECT_EQ(conflictFailureText(std::make_exception_ptr(StateError("gone"))), "Bad state: gone");
}

TEST_F(ConflictResolverTest, FailureTextsAreCutAndALaterFailureOfAPathReplacesTheEarlier) {
  auto rows = threeConflicts();
  ASSERT_EQ(rows.size(), 3u);
  std::atomic<int> attempt{0};
  remote.hook = [&](const std::string& op, const std::string&) {
    if (op != "delete") return;
    if (++attempt == 1) throw std::runtime_error(std::string(200, 'x'));
    throw std::runtime_error("second failure\n" + std::string(50, 'z'));
  };
  // Two rows of the same file, as a stale database might hold.
  std::vector<ConflictRow> twice{rows[0], {rows[0].id + 100, rows[0].relPath, rows[1].conflictRelPath}};
  twice[1].file = rows[0].file;
  twice[1].copy = rows[1].copy;
  auto result = resolveAll({{twice[0].id, R::keepTheirs}, {twice[1].id, R::keepTheirs}}, twice);
  EXPECT_TRUE(result.resolved.empty());
  ASSERT_EQ(result.failures.size(), 1u);
  EXPECT_EQ(result.failures.at("a.txt"), "second failure");
  EXPECT_EQ(attempt, 2);
}

// Rows come from the database: paths that are not plain relative paths, that
// reach into the metadata folder or whose copy is the file itself are
// refused before any file or remote operation.
TEST_F(ConflictResolverTest, UnsafeRowsTouchNothing) {
  auto rows = threeConflicts();
  ASSERT_EQ(rows.size(), 3u);
  writeFile(bench.dir.path(), "outside.txt", "keep me");
  writeFile(remoteRoot, ".tarnwicker/format", "1\n");
  const auto localBefore = bench.localTree();
  const auto remoteBefore = remoteTree();
  const std::vector<ConflictRow> bad{
      {1, "a.txt", "../outside.txt"},
      {2, "a.txt", "/etc/hostname"},
      {3, "a.txt", ".tarnwicker/format"},
      {4, "a.txt", "docs/./c.txt"},
      {5, "a.txt", "docs\\c.txt"},
      {6, "a.txt", "a.txt"},
      {7, "../outside.txt", rows[0].conflictRelPath},
      {8, "", rows[0].conflictRelPath},
      {9, "a.txt", "report.pdf.tarnwicker-tmp"},
  };
  auto callsBefore = remote.calls().size();
  for (R choice : {R::keepTheirs, R::keepMine}) {
    std::map<int64_t, R> choices;
    for (const auto& row : bad) choices[row.id] = choice;
    auto result = resolveAll(choices, bad);
    EXPECT_TRUE(result.resolved.empty());
    for (const auto& [path, text] : result.failures)
      EXPECT_TRUE(text.starts_with("Bad state: Refusing a conflict")) << path << ": " << text;
  }
  EXPECT_EQ(remote.calls().size(), callsBefore);
  EXPECT_EQ(readFile(bench.dir.path(), "outside.txt"), "keep me");
  EXPECT_EQ(bench.localTree(), localBefore);
  EXPECT_EQ(remoteTree(), remoteBefore);
  EXPECT_EQ(readFile(remoteRoot, ".tarnwicker/format"), "1\n");
  // keepBoth touches nothing, so it stays resolved even for such a row.
  auto both = resolveAll({{1, R::keepBoth}}, bad);
  EXPECT_EQ(both.resolved, (std::vector<std::pair<int64_t, R>>{{1, R::keepBoth}}));
}

// A link at the copy's path is not the engine's copy: keeping it as mine
// would upload whatever it points to, outside the pairing's folder.
TEST_F(ConflictResolverTest, KeepMineRefusesALinkInPlaceOfTheCopy) {
  auto rows = bench.makeConflicts(remote, {{"a.txt", "mine A", "theirs A!"}});
  ASSERT_EQ(rows.size(), 1u);
  writeFile(bench.dir.path(), "secret.txt", "not for the remote");
  fs::remove(bench.local / rows[0].conflictRelPath);
  fs::create_symlink(bench.dir.path() / "secret.txt", bench.local / rows[0].conflictRelPath);
  const auto remoteBefore = remoteTree();
  auto result = resolveAll({{rows[0].id, R::keepMine}}, rows);
  EXPECT_TRUE(result.resolved.empty());
  EXPECT_TRUE(result.failures.at("a.txt").starts_with("FileSystemException: Not a regular file"))
      << result.failures.at("a.txt");
  EXPECT_EQ(remoteTree(), remoteBefore);
  EXPECT_EQ(readFile(bench.local, "a.txt"), "theirs A!");
  EXPECT_TRUE(fs::is_symlink(bench.local / rows[0].conflictRelPath));
}

// A real provider whose server is not there: the resolution fails with the
// network error and the local folder keeps both versions.
TEST_F(ConflictResolverTest, UnreachableServerKeepsBothVersions) {
  auto rows = threeConflicts();
  ASSERT_EQ(rows.size(), 3u);
  data::ProviderSpec spec;
  spec.kind = data::ProviderKind::webdav;
  spec.settings["baseUrl"] = "http://127.0.0.1:9/dav/";  // nothing listens on port 9
  spec.settings["username"] = "u";
  spec.secrets["password"] = "p";
  auto provider = buildProvider(spec, {});
  const auto localBefore = bench.localTree();
  auto result = runTask(
      conflictResolver.resolveAll(std::map<int64_t, R>{{rows[0].id, R::keepMine}}, bench.localRoot(), *provider, rows));
  runTask(disposeProviderOffLoop(std::move(provider)));
  EXPECT_TRUE(result.resolved.empty());
  ASSERT_EQ(result.failures.size(), 1u);
  EXPECT_TRUE(result.failures.at("a.txt").starts_with("SocketException: ")) << result.failures.at("a.txt");
  EXPECT_LE(charCount(result.failures.at("a.txt")), 160u);
  EXPECT_EQ(bench.localTree(), localBefore);
}

TEST(ConflictResolutionNames, StoredNamesAndTextForm) {
  EXPECT_EQ(kConflictResolutionNames.name(R::keepTheirs), "keepTheirs");
  EXPECT_EQ(kConflictResolutionNames.parse("keepMine"), R::keepMine);
  EXPECT_EQ(toString(R::keepBoth), "ConflictResolution.keepBoth");
  EXPECT_EQ(static_cast<int>(R::keepTheirs), 0);
  EXPECT_EQ(static_cast<int>(R::keepBoth), 2);
}

}  // namespace
}  // namespace tw::app
