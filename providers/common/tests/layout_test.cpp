/*
 * Fixes the exact behaviour of the storage layout helpers that the providers share, mostly by
 * running tables of inputs against pure functions. Paths and prefixes are judged as text, so each
 * table pairs ordinary names with near misses that must not match. Strings written to a server,
 * such as the marker and the fallback refs, are compared literally, because a changed form would
 * no longer match what is already stored. The later tests cover how failures and HTTP statuses are
 * classed. The tests share no state and can run in any order.
 */
#include "providers/common/layout.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace tw::providers {
namespace {

TEST(LayoutMarker, ConstantsAreTheStoredForm) {
  EXPECT_EQ(kLayoutFolder, ".tarnwicker");
  EXPECT_EQ(kLayoutMarkerPath, ".tarnwicker/format");
  // The fatal check comes first because the two lines below index the content and would read past
  // its end if it were shorter.
  ASSERT_EQ(kLayoutMarkerContent.size(), 2u);
  EXPECT_EQ(kLayoutMarkerContent[0], '\x31');
  EXPECT_EQ(kLayoutMarkerContent[1], '\x0a');
}

struct PrefixCase {
  const char* typed;
  const char* normalised;
};

class NormalizePrefix : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(NormalizePrefix, Normalises) { EXPECT_EQ(normalizePrefix(GetParam().typed), GetParam().normalised); }

// Whitespace goes only at the ends of the whole text, and empty pieces vanish: " /Photos//2024/ "
// becomes "Photos/2024", while "a b/ c " keeps the space after its slash. Dot pieces pass through
// unchanged, since refusing them is left to requirePlainPrefix.
INSTANTIATE_TEST_SUITE_P(Cases, NormalizePrefix,
                         ::testing::Values(PrefixCase{" /Photos//2024/ ", "Photos/2024"}, PrefixCase{"", ""},
                                           PrefixCase{"/", ""}, PrefixCase{"   ", ""}, PrefixCase{"\t/\n", ""},
                                           PrefixCase{"//", ""}, PrefixCase{"a b/ c ", "a b/ c"},
                                           PrefixCase{"./x/../y", "./x/../y"}, PrefixCase{"Fotos/Été", "Fotos/Été"},
                                           PrefixCase{"a", "a"}));

TEST(RequirePlainPrefix, RefusesDotPiecesOnly) {
  for (const char* dotted : {".", "..", "../bob", "a/./b", "a/..", "x/../../y"})
    EXPECT_THROW(requirePlainPrefix(dotted), ArgumentError) << dotted;
  // Dots count only when they make up a whole piece, so "..x/a.." and ".hidden" are accepted, as
  // is the empty prefix.
  for (const char* plain : {"", "a", "a b/ c", "..x/a..", ".hidden", "Fotos/Été"})
    EXPECT_NO_THROW(requirePlainPrefix(plain)) << plain;
}

struct LayoutPathCase {
  const char* path;
  bool hidden;
};

class LayoutPathHiding : public ::testing::TestWithParam<LayoutPathCase> {};

TEST_P(LayoutPathHiding, HidesOnlyWhatIsInsideTheLayoutFolder) {
  EXPECT_EQ(isLayoutPath(GetParam().path), GetParam().hidden) << GetParam().path;
}

// A match needs the folder name and its slash at the very start, in the same case. The bare folder
// name, longer names that begin with it and the same folder deeper down therefore stay visible.
INSTANTIATE_TEST_SUITE_P(Cases, LayoutPathHiding,
                         ::testing::Values(LayoutPathCase{".tarnwicker/format", true},
                                           LayoutPathCase{".tarnwicker/notes.txt", true},
                                           LayoutPathCase{".tarnwicker/a/b", true},
                                           LayoutPathCase{".tarnwicker", false},
                                           LayoutPathCase{".tarnwickerx", false},
                                           LayoutPathCase{".tarnwicker-old.txt", false},
                                           LayoutPathCase{"a/.tarnwicker/format", false},
                                           LayoutPathCase{".Tarnwicker/format", false}, LayoutPathCase{"", false}));

TEST(FallbackRef, WritesMissingValuesAsZero) {
  EXPECT_EQ(fallbackRef(12, 784111777000), "12:784111777000");
  EXPECT_EQ(fallbackRef(std::nullopt, std::nullopt), "0:0");
  EXPECT_EQ(fallbackRef(5, std::nullopt), "5:0");
  EXPECT_EQ(fallbackRef(std::nullopt, 7), "0:7");
}

// A listed entry reaches a download without its time; its ref still tells
// whether the server named a version or the size-and-time form stands in.
TEST(FallbackRef, ItsFormIsKnownWithoutTheTime) {
  EXPECT_TRUE(isFallbackRef(fallbackRef(12, 784111777000), 12));
  // A missing time is written as 0, so "0:0" is still recognised for an entry of size 0.
  EXPECT_TRUE(isFallbackRef(fallbackRef(0, std::nullopt), 0));
  EXPECT_TRUE(isFallbackRef(fallbackRef(3, -1000), 3));
  // Refused in turn: another size, no time, a sign without digits, a trailing letter, then quoted,
  // weak and plain values that a server could have named itself.
  for (const char* ref : {"13:784111777000", "12:", "12:-", "12:7a", "\"12:5\"", "W/12:5", "abc", ""})
    EXPECT_FALSE(isFallbackRef(ref, 12)) << ref;
}

TEST(ParentFolders, TopDown) {
  // Parents come outermost first, so a caller creating them in this order never meets a missing
  // parent. The last segment is taken as the file and left out.
  EXPECT_EQ(parentFolders("a/b/c.txt"), (std::vector<std::string>{"a", "a/b"}));
  EXPECT_EQ(parentFolders("c.txt"), std::vector<std::string>{});
  EXPECT_EQ(parentFolders(".tarnwicker/format"), std::vector<std::string>{".tarnwicker"});
  EXPECT_EQ(parentFolders("x y/ü/z"), (std::vector<std::string>{"x y", "x y/ü"}));
}

TEST(SplitSegments, DropsEmptyPieces) {
  EXPECT_EQ(splitSegments("/a//b/"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(splitSegments("").empty());
  EXPECT_TRUE(splitSegments("///").empty());
}

TEST(Capabilities, PerStorageKind) {
  EXPECT_FALSE(kFolderStoreCapabilities.comparableHashes);
  EXPECT_EQ(kFolderStoreCapabilities.checksumKind, engine::ChecksumKind::none);
  EXPECT_TRUE(kFolderStoreCapabilities.storesFolders);
  EXPECT_TRUE(kObjectStoreCapabilities.comparableHashes);
  EXPECT_EQ(kObjectStoreCapabilities.checksumKind, engine::ChecksumKind::md5);
  EXPECT_FALSE(kObjectStoreCapabilities.storesFolders);
}

// Wraps an error in an exception_ptr without a throw at the call site, so the table below can hold
// different types side by side.
template <class E, class... A>
std::exception_ptr errorOf(A&&... args) {
  return std::make_exception_ptr(E(std::forward<A>(args)...));
}

TEST(TransientClasses, SharedByAllProviders) {
  struct Case {
    std::exception_ptr error;
    bool socketOrTimeout;
    bool network;
  };
  // RequestError is the row that separates the two classes: a network failure, but neither socket
  // nor time-out. The last rows check that a foreign exception, a thrown int and a null pointer
  // belong to neither.
  const Case cases[] = {
      {errorOf<SocketError>("Connection refused"), true, true},
      {errorOf<TimeoutError>("Operation timed out"), true, true},
      {errorOf<RequestError>("aborted"), false, true},
      {errorOf<StateError>("x"), false, false},
      {errorOf<FileSystemError>("Cannot open file", "/x", 2), false, false},
      {std::make_exception_ptr(std::runtime_error("x")), false, false},
      {std::make_exception_ptr(42), false, false},
      {nullptr, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isSocketOrTimeout(c.error), c.socketOrTimeout) << errorText(c.error);
    EXPECT_EQ(isNetworkFailure(c.error), c.network) << errorText(c.error);
  }
}

TEST(TransientClasses, RetryableHttpStatuses) {
  // The values sit on the edges: 499 and 600 fall just outside the retryable 5xx range, and 408
  // and 429 are the 4xx codes accepted here.
  for (int s : {408, 429, 500, 503, 599}) EXPECT_TRUE(isRetryableHttpStatus(s)) << s;
  for (int s : {200, 207, 400, 401, 403, 404, 409, 423, 499, 600}) EXPECT_FALSE(isRetryableHttpStatus(s)) << s;
}

TEST(KnownFolders, OnlyGrows) {
  KnownFolders known;
  EXPECT_FALSE(known.contains("a"));
  known.add("a");
  // Adding a name twice must leave one entry, which the size check below confirms.
  known.add("a");
  EXPECT_TRUE(known.contains("a"));
  EXPECT_FALSE(known.contains("a/b"));
  EXPECT_EQ(known.size(), 1u);
}

}  // namespace
}  // namespace tw::providers
