#include "engine/src/scan/local_scanner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "core/errors.h"
#include "engine/tests/temp_dir.h"

namespace tw::engine {
namespace {

using testing::TempDir;

std::set<std::string> paths(const LocalScanResult& r) {
  std::set<std::string> out;
  for (const auto& e : r.entries) out.insert(e.relPath);
  return out;
}
std::set<std::string> excluded(const LocalScanResult& r) {
  return {r.excluded.begin(), r.excluded.end()};
}

TEST(LocalScanner, WalksARealTreeUnderIgnoreAndFilterRules) {
  TempDir d;
  d.write("a.txt");
  d.write("docs/b.md");
  d.write("docs/deep/c.md");
  d.write(".tarnwicker/format");
  d.write(".tarnwicker-x/kept.txt");
  d.write("sub/.tarnwicker/x");  // only the top level is ignored
  d.write(".tarnwicker.txt");
  d.write("a/b.txt.tarnwicker-tmp");
  d.write("node_modules/pkg/index.js");
  d.write("src/node_modules/lib.js");
  d.write("build/out.o");
  d.write("x.log");
  d.write("weird\\name.txt");  // a name no relative path may carry
  d.write("back\\slash/inner.txt");
  d.mkdir("empty");
  std::filesystem::create_symlink(d.path() / "a.txt", d.path() / "link-to-file");
  std::filesystem::create_symlink(d.path() / "docs", d.path() / "link-to-dir");
  std::filesystem::create_symlink(d.path() / "missing", d.path() / "dangling");
  ASSERT_EQ(::mkfifo((d.path() / "pipe").c_str(), 0600), 0);

  FilterEvaluator e({FilterRule::create(FilterAction::exclude, "node_modules", FilterTarget::folders),
                     FilterRule::create(FilterAction::exclude, "build/**", FilterTarget::folders),
                     FilterRule::create(FilterAction::exclude, "*.log", FilterTarget::files)});
  auto r = scanLocalFiltered(d.str(), e);
  EXPECT_EQ(paths(r), (std::set<std::string>{"a.txt", "docs/b.md", "docs/deep/c.md", ".tarnwicker-x/kept.txt",
                                             "sub/.tarnwicker/x", ".tarnwicker.txt"}));
  EXPECT_EQ(excluded(r), (std::set<std::string>{"x.log", "weird\\name.txt", "back\\slash/inner.txt", "pipe"}));
  EXPECT_EQ(r.excluded.size(), 4u);
  // Those for their names are also told apart, so the run can say why.
  EXPECT_EQ(std::set<std::string>(r.untransferableNames.begin(), r.untransferableNames.end()),
            (std::set<std::string>{"weird\\name.txt", "back\\slash/inner.txt"}));
  // Only the executor's own temporary form counts as a download's leftover.
  EXPECT_EQ(r.downloadTemporaries, std::vector<std::string>{});
  // Links are followed nowhere, but named, so that the run leaves their paths alone.
  EXPECT_EQ(std::set<std::string>(r.links.begin(), r.links.end()),
            (std::set<std::string>{"link-to-file", "link-to-dir", "dangling"}));
  for (const auto& entry : r.entries) EXPECT_EQ(entry.size, 1) << entry.relPath;
}

// The temporary files a killed download left are named, at any depth, in
// the executor's own form only; no other file of the walk changes for them.
TEST(LocalScanner, NamesTheLeftoversOfDownloads) {
  TempDir d;
  d.write("a.txt");
  d.write("a.txt.~0123456789abcdef.tarnwicker-tmp");
  d.write("deep/er/b.bin.~fedcba9876543210.tarnwicker-tmp");
  d.write("deep/.tw-0123456789abcdef-0000000000000001.tarnwicker-tmp");
  d.write("deep/mine.tarnwicker-tmp");                        // the user's or another program's
  d.write("deep/c.~0123456789ABCDEF.tarnwicker-tmp");         // not our form
  d.write(".tarnwicker/a.~0123456789abcdef.tarnwicker-tmp");  // the metadata folder is never walked
  std::filesystem::create_symlink(d.path() / "a.txt", d.path() / "l.~0123456789abcdef.tarnwicker-tmp");
  auto r = scanLocalFiltered(d.str(), FilterEvaluator({}));
  EXPECT_EQ(paths(r), (std::set<std::string>{"a.txt"}));
  EXPECT_EQ(std::set<std::string>(r.downloadTemporaries.begin(), r.downloadTemporaries.end()),
            (std::set<std::string>{"a.txt.~0123456789abcdef.tarnwicker-tmp",
                                   "deep/er/b.bin.~fedcba9876543210.tarnwicker-tmp",
                                   "deep/.tw-0123456789abcdef-0000000000000001.tarnwicker-tmp"}));
}

// Handed to a sink, the walk gives the same files, sizes and times in the
// same order, and the same excluded paths and links; `entries` stays empty.
TEST(LocalScanner, ASinkGetsTheFilesTheEntriesWouldHold) {
  TempDir d;
  for (const char* p : {"a.txt", "docs/b.md", "docs/deep/c.md", "x.log", "weird\\name.txt", "ü/é.txt", "z"}) d.write(p);
  std::filesystem::create_symlink(d.path() / "docs", d.path() / "link-to-dir");
  FilterEvaluator e({FilterRule::create(FilterAction::exclude, "*.log", FilterTarget::files)});
  auto kept = scanLocalFiltered(d.str(), e);
  std::vector<LocalEntry> handed;
  auto sunk = scanLocalFiltered(d.str(), e, [&](std::string_view path, int64_t size, int64_t mtimeUs) {
    handed.push_back(LocalEntry{std::string(path), size, mtimeUs});
  });
  EXPECT_EQ(kept.entries.size(), 5u);
  EXPECT_EQ(handed, kept.entries);
  EXPECT_TRUE(sunk.entries.empty());
  EXPECT_EQ(sunk.excluded, kept.excluded);
  EXPECT_EQ(sunk.links, kept.links);
}

TEST(LocalScanner, FileRulesBelowAFolderListEachFileAsExcluded) {
  TempDir d;
  d.write("node_modules/a.js");
  d.write("node_modules/x/b.js");
  d.write("keep.js");
  FilterEvaluator e({FilterRule::create(FilterAction::exclude, "node_modules/**", FilterTarget::files)});
  auto r = scanLocalFiltered(d.str(), e);
  EXPECT_EQ(paths(r), (std::set<std::string>{"keep.js"}));
  EXPECT_EQ(excluded(r), (std::set<std::string>{"node_modules/a.js", "node_modules/x/b.js"}));
}

TEST(LocalScanner, RecordsSizeAndMicrosecondTimes) {
  TempDir d;
  auto file = d.write("f.bin", std::string(12345, 'z'));
  struct timeval times[2] = {{1700000000, 123456}, {1700000000, 123456}};
  ASSERT_EQ(::utimes(file.c_str(), times), 0);
  // A size bound sees the size, a time bound the time in milliseconds, rounded down.
  FilterEvaluator e(
      {FilterRule::create(FilterAction::exclude, "*", FilterTarget::files, {.modifiedAfterMs = 1700000000124})});
  auto r = scanLocalFiltered(d.str(), e);
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(r.entries[0], (LocalEntry{"f.bin", 12345, 1700000000123456}));
  FilterEvaluator e2(
      {FilterRule::create(FilterAction::exclude, "*", FilterTarget::files, {.modifiedAfterMs = 1700000000123})});
  EXPECT_EQ(scanLocalFiltered(d.str(), e2).excluded, std::vector<std::string>{"f.bin"});
}

TEST(LocalScanner, Utf8NamesAndDotsInTheRoot) {
  TempDir d;
  d.write("ü dir/ä b.txt");
  auto r = scanLocalFiltered(d.str() + "/./ü dir/..//", FilterEvaluator({}));
  EXPECT_EQ(paths(r), (std::set<std::string>{"ü dir/ä b.txt"}));
}

TEST(LocalScanner, RelativeRootIsTakenAgainstTheWorkingDirectory) {
  TempDir d;
  d.write("in/f.txt");
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(d.path());
  auto r = scanLocalFiltered("in", FilterEvaluator({}));
  std::filesystem::current_path(old);
  EXPECT_EQ(paths(r), (std::set<std::string>{"f.txt"}));
}

TEST(LocalScanner, EmptyRootGivesNothing) {
  TempDir d;
  auto r = scanLocalFiltered(d.str(), FilterEvaluator({}));
  EXPECT_TRUE(r.entries.empty());
  EXPECT_TRUE(r.excluded.empty());
}

TEST(LocalScanner, MissingRootIsANotFoundError) {
  TempDir d;
  try {
    scanLocalFiltered(d.str() + "/nope", FilterEvaluator({}));
    FAIL();
  } catch (const FileSystemError& e) {
    EXPECT_TRUE(e.isNotFound());
    EXPECT_NE(std::string(e.what()).find("PathNotFoundException"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos);
  }
}

// Root reads every folder, so under root the check runs in a child process
// that has given up its privileges.
template <class F>
void asUnprivileged(const TempDir& d, F check) {
  if (::geteuid() != 0) {
    check();
    return;
  }
  std::filesystem::permissions(d.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    check();
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the check failed in the unprivileged child (2: could not drop privileges)";
}

TEST(LocalScanner, AnUnreadableSubfolderStopsTheScan) {
  TempDir d;
  d.write("ok.txt");
  auto locked = d.mkdir("locked");
  d.write("locked/secret.txt");
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  asUnprivileged(d, [&] {
    try {
      scanLocalFiltered(d.str(), FilterEvaluator({}));
      ADD_FAILURE() << "the scan succeeded";
    } catch (const FileSystemError& e) {
      EXPECT_EQ(e.osErrno(), EACCES);
      EXPECT_NE(std::string(e.what()).find("locked"), std::string::npos) << e.what();
    }
  });
}

TEST(LocalScanner, AnExcludedUnreadableFolderIsNeverOpened) {
  TempDir d;
  d.write("ok.txt");
  auto locked = d.mkdir("locked");
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  FilterEvaluator e({FilterRule::create(FilterAction::exclude, "locked", FilterTarget::folders)});
  asUnprivileged(d, [&] { EXPECT_EQ(scanLocalFiltered(d.str(), e).entries.size(), 1u); });
}

TEST(LocalScanner, WalksDepthFirst) {
  TempDir d;
  d.write("a/1");
  d.write("a/b/2");
  d.write("a/b/c/3");
  auto r = scanLocalFiltered(d.str(), FilterEvaluator({}));
  // Whatever the directory order, a file is met after every file of a folder
  // that was entered before it and finished.
  ASSERT_EQ(r.entries.size(), 3u);
  std::vector<std::string> got;
  for (const auto& e : r.entries) got.push_back(e.relPath);
  auto pos = [&](const char* p) { return std::find(got.begin(), got.end(), p) - got.begin(); };
  // "a/b/2" and "a/b/c/3" are adjacent: the walk of "a/b" is not interrupted.
  EXPECT_EQ(std::abs(pos("a/b/2") - pos("a/b/c/3")), 1);
}

}  // namespace
}  // namespace tw::engine
