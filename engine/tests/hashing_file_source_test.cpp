/*
 * Checks that HashingFileSource computes the MD5 of a file while its bytes are being read out, and
 * that it fails when the file does not have the announced length. Each openRead starts a fresh
 * stream at byte 0 and clears the source's digest; only the newest stream may set it again, on
 * reaching the announced length. Progress and whole-stream callbacks run from within the reads.
 * The last test covers localPathFor, which joins a relative path to a root and refuses paths that
 * could leave it.
 */
#include "engine/src/apply/hashing_file_source.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "core/digest.h"
#include "core/errors.h"
#include "engine/src/util/hash.h"
#include "engine/tests/temp_dir.h"

namespace tw::engine {
namespace {

using testing::TempDir;

// The MD5 of zero bytes.
const std::string kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";

// Asks the md5sum command for the digest, as a check independent of the code under test. The path
// goes between single quotes, so it must not contain one itself. Returns an empty string if the
// pipe cannot be opened.
std::string md5sumOf(const std::filesystem::path& file) {
  std::string cmd = "md5sum '" + file.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "";
  char buf[64] = {};
  // The digest is the first 32 hex characters of the output; the file name after it is left
  // unread.
  std::size_t n = std::fread(buf, 1, 32, p);
  ::pclose(p);
  return std::string(buf, n);
}

std::string randomBytes(std::size_t n) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(42);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Reads the whole stream with the given buffer size.
std::string drain(ByteReader& r, std::size_t chunk = 64 * 1024) {
  // The buffer size caps each read. A read of 0 bytes ends the loop, and an exception passes
  // through to the caller, which is how the length tests notice a failure.
  std::string out, buf(chunk, '\0');
  while (std::size_t n = r.read(buf)) out.append(buf.data(), n);
  return out;
}

TEST(HashingFileSource, MatchesMd5sumOnAFileLargerThanOneChunk) {
  TempDir d;
  // The extra 17 bytes make the last piece a short one: with 64 KiB buffers the file takes 48 full
  // ones and a remainder.
  const std::string content = randomBytes(3 * 1024 * 1024 + 17);
  auto file = d.write("big.bin", content);
  // Collects running totals, not the size of each piece, so the values may never fall and the last
  // must equal the file size.
  std::vector<int64_t> progress;
  auto src = HashingFileSource::forFile(file, "big.bin", [&](int64_t n) { progress.push_back(n); });
  EXPECT_EQ(src->length(), static_cast<int64_t>(content.size()));
  EXPECT_EQ(src->relPath(), "big.bin");
  auto reader = src->openRead();
  EXPECT_EQ(drain(*reader), content);
  const std::string expected = md5sumOf(file);
  // Makes sure md5sum really gave a digest before anything is compared with it.
  ASSERT_EQ(expected.size(), 32u);
  EXPECT_EQ(src->md5(), expected);
  EXPECT_EQ(md5OfFile(file), expected);
  ASSERT_GT(progress.size(), 1u);
  EXPECT_EQ(progress.back(), static_cast<int64_t>(content.size()));
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST(HashingFileSource, EveryReadStartsOver) {
  TempDir d;
  const std::string content = randomBytes(200000);
  auto file = d.write("f", content);
  HashingFileSource src(file, "f", static_cast<int64_t>(content.size()));
  auto first = src.openRead();
  EXPECT_EQ(drain(*first), content);
  ASSERT_TRUE(src.md5().has_value());
  // A second read clears the digest until it completes, and starts at byte 0.
  auto second = src.openRead();
  EXPECT_FALSE(src.md5().has_value());
  std::string buf(1000, '\0');
  ASSERT_EQ(second->read(buf), 1000u);
  EXPECT_EQ(buf, content.substr(0, 1000));
  second.reset();  // cancelled before its end
  EXPECT_FALSE(src.md5().has_value());
  // An older stream finishing late does not set the digest of a newer one.
  auto older = src.openRead();
  // Opening this stream takes the digest away from the older one, even though neither has read a
  // byte yet.
  auto newer = src.openRead();
  drain(*older);
  EXPECT_FALSE(src.md5().has_value());
  drain(*newer);
  EXPECT_EQ(src.md5(), md5Hex(content));
}

TEST(HashingFileSource, DigestIsReadyWhenTheAnnouncedLengthWasHandedOut) {
  TempDir d;
  auto file = d.write("f", "hello world");
  // 11 is the byte count of "hello world". The read that reaches it sets the digest, with no need
  // for a further read that returns 0.
  HashingFileSource src(file, "f", 11);
  auto r = src.openRead();
  std::string buf(11, '\0');
  ASSERT_EQ(r->read(buf), 11u);  // a transport that knows the length stops here
  EXPECT_EQ(src.md5(), md5Hex("hello world"));
}

// The whole stream is heard of before its last bytes go out, once per
// stream that reaches the end; a hearer that throws fails that read and
// every later one, never a clean end.
TEST(HashingFileSource, AWholeStreamIsHeardOfBeforeItsLastBytesGoOut) {
  TempDir d;
  auto file = d.write("f", "hello world");
  std::vector<std::string> heard;
  bool refuse = false;
  int64_t handedOut = 0;
  // The digest callback records the progress total known at that moment. Reads of 6 and 5 bytes
  // make up the 11, so it must still see 6: it runs inside the second read, before progress moves
  // to 11.
  HashingFileSource src(file, "f", 11, [&](int64_t bytes) { handedOut = bytes; }, {}, [&](const std::string& md5) {
    heard.push_back(std::to_string(handedOut) + " " + md5);
    if (refuse) throw FileSystemError("Cannot write file", "notes", ENOSPC);
  });
  std::string buf(6, '\0');
  auto r = src.openRead();
  ASSERT_EQ(r->read(buf), 6u);
  EXPECT_TRUE(heard.empty());
  ASSERT_EQ(r->read(buf), 5u);
  EXPECT_EQ(heard, std::vector<std::string>{"6 " + md5Hex("hello world")});  // before the last 5 were handed out
  EXPECT_EQ(r->read(buf), 0u);
  EXPECT_EQ(heard.size(), 1u);
  // The same source is read again, now with a callback that throws after it has recorded the
  // digest.
  refuse = true;
  auto again = src.openRead();
  ASSERT_EQ(again->read(buf), 6u);
  EXPECT_THROW(again->read(buf), FileSystemError);
  EXPECT_THROW(again->read(buf), FileSystemError);
  // Two and not three: the last read repeats the failure without calling the callback again.
  EXPECT_EQ(heard.size(), 2u);
}

TEST(HashingFileSource, EmptyFile) {
  TempDir d;
  auto file = d.write("e", "");
  int calls = 0;
  auto src = HashingFileSource::forFile(file, "e", [&](int64_t) { ++calls; });
  auto r = src->openRead();
  EXPECT_EQ(src->md5(), kEmptyMd5);  // known before any read
  std::string buf(10, '\0');
  EXPECT_EQ(r->read(buf), 0u);
  // Progress is reported for bytes only, so an empty file reports none.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(src->md5(), kEmptyMd5);
  EXPECT_EQ(md5OfFile(file), kEmptyMd5);
}

TEST(HashingFileSource, LengthMismatchFailsWithAFileError) {
  TempDir d;
  auto file = d.write("f", std::string(5000, 'a'));
  struct Case {
    // The file holds 5000 bytes, so no row is right: 4999 and 1 announce too few, 5001 one too
    // many, 0 an empty body, and -1 is no length at all.
    int64_t announced;
  } cases[] = {{4999}, {5001}, {0}, {-1}, {1}};
  for (const auto& c : cases) {
    HashingFileSource src(file, "f", c.announced);
    bool failed = false;
    try {
      auto r = src.openRead();
      try {
        // 700 does not divide 5000: seven full buffers take 4900 bytes and leave 100, so the end
        // falls inside a buffer and not on its edge.
        drain(*r, 700);
      } catch (const FileSystemError&) {
        failed = true;
        // Later reads keep failing rather than looking like a clean end.
        std::string buf(10, '\0');
        EXPECT_THROW(r->read(buf), FileSystemError);
      }
    } catch (const FileSystemError&) {
      failed = true;  // an announced empty body is checked at open
    }
    EXPECT_TRUE(failed) << c.announced;
    EXPECT_FALSE(src.md5().has_value()) << c.announced;
  }
}

TEST(HashingFileSource, AFileThatGrowsWhileReadFails) {
  TempDir d;
  auto file = d.write("f", std::string(100, 'a'));
  HashingFileSource src(file, "f", 100);
  auto r = src.openRead();
  std::string buf(50, '\0');
  ASSERT_EQ(r->read(buf), 50u);
  { std::ofstream(file, std::ios::app) << "more"; }
  // The stream has 50 of its 100 announced bytes left, but the file now holds 104, so it must fail
  // instead of passing off the first 100 as the whole file.
  EXPECT_THROW(drain(*r), FileSystemError);
  EXPECT_FALSE(src.md5().has_value());
}

TEST(HashingFileSource, MissingFileIsNotFound) {
  TempDir d;
  // Constructing with a given length does not touch the missing file; the failure comes from
  // openRead.
  HashingFileSource src(d.path() / "gone", "gone", 3);
  try {
    src.openRead();
    FAIL();
  } catch (const FileSystemError& e) {
    EXPECT_TRUE(e.isNotFound());
  }
  // Fails already at creation, because forFile has to take the length from the file.
  EXPECT_THROW(HashingFileSource::forFile(d.path() / "gone", "gone"), FileSystemError);
  try {
    md5OfFile(d.path() / "gone");
    FAIL();
  } catch (const FileSystemError& e) {
    EXPECT_NE(std::string(e.what()).find("PathNotFoundException"), std::string::npos) << e.what();
  }
  EXPECT_THROW(md5OfFile(d.path()), FileSystemError);  // a folder cannot be read
}

TEST(LocalPathFor, JoinsByStringAndNeverLeavesTheRoot) {
  struct Case {
    const char* root;
    const char* rel;
    const char* expected;  // nullptr: refused
  } cases[] = {
      {"/srv/data", "a/b.txt", "/srv/data/a/b.txt"},
      {"/srv/data/", "a/b.txt", "/srv/data/a/b.txt"},
      {"/srv/data", "a//b", "/srv/data/a/b"},
      {"/srv/data", "/a/", "/srv/data/a"},
      {"/srv/data", "D:x", "/srv/data/D:x"},
      {"/srv/data", "C:/x", "/srv/data/C:/x"},
      {"/srv/./data", "a", "/srv/./data/a"},  // the root is used unchanged
      {"/", "a", "/a"},
      {"/srv/data", "a..b/...", "/srv/data/a..b/..."},
      {"/srv/data", "ü/𝄞.txt", "/srv/data/ü/𝄞.txt"},
      {"/srv/data", "", "/srv/data"},
      {"/srv/data", "../x", nullptr},
      {"/srv/data", "a/../../x", nullptr},
      {"/srv/data", "..", nullptr},
      {"/srv/data", "a/./b", nullptr},
      {"/srv/data", "a\\..\\b", nullptr},
  };
  for (const auto& c : cases) {
    if (!c.expected) {
      // A "." or ".." segment is refused wherever it stands, even where the result would stay
      // inside the root, and a backslash counts as a separator in this check. Empty segments are
      // merely dropped, so "a//b" becomes "a/b".
      EXPECT_THROW(localPathFor(c.root, c.rel), ArgumentError) << c.rel;
      continue;
    }
    auto p = localPathFor(c.root, c.rel);
    EXPECT_EQ(pathToUtf8(p), c.expected) << c.rel;
    auto normal = pathToUtf8(p.lexically_normal());
    // The root is normalised too, because the join keeps it unchanged: "/srv/./data/a" normalises
    // to "/srv/data/a", which does not begin with "/srv/./data".
    auto root = pathToUtf8(pathFromUtf8(c.root).lexically_normal());
    // rfind from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(normal.rfind(root, 0), 0u) << normal << " outside " << root;
  }
}

}  // namespace
}  // namespace tw::engine
