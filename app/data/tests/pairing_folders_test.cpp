// The folders a pairing may link, as the rules answer them and as a setup
// document refuses them on import.
#include "app/data/pairing_folders.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/data/setup_document.h"
#include "app/data/tests/test_support.h"
#include "core/errors.h"
#include "core/json.h"

namespace tw::data {
namespace {

using P = LocalFolderProblem;

TEST(PairingFolders, LocalFolderRules) {
  const struct {
    const char* path;
    std::optional<P> problem;
  } cases[] = {
      {"", P::notAbsolute},
      {".", P::notAbsolute},
      {"./", P::notAbsolute},
      {"Photos", P::notAbsolute},
      {"../../etc", P::notAbsolute},
      {"/srv/../etc", P::notAbsolute},
      {"/srv/./data", P::notAbsolute},
      {"/", P::fileSystemRoot},
      {"///", P::fileSystemRoot},
      {"/home/ada", P::homeFolder},
      {"/home/ada/", P::homeFolder},
      {"//home//ada", P::homeFolder},
      {"/home/ada/Photos", std::nullopt},
      {"/home", std::nullopt},
      {"/home/adam", std::nullopt},
      {"/srv/a b/..x/Été", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(localFolderProblem(c.path, "/home/ada"), c.problem) << c.path;
  // Without a home folder only that rule is skipped.
  EXPECT_EQ(localFolderProblem("/home/ada", ""), std::nullopt);
  EXPECT_EQ(localFolderProblem(".", ""), P::notAbsolute);
  EXPECT_EQ(localFolderProblem("/", ""), P::fileSystemRoot);
  // A home folder written with a trailing slash is the same folder.
  EXPECT_EQ(localFolderProblem("/home/ada", "/home/ada/"), P::homeFolder);
}

TEST(PairingFolders, RemoteFolderDotPieces) {
  for (const char* dotted : {".", "..", "../bob", "a/./b", "a/..", " /photos/.. ", "//./"})
    EXPECT_TRUE(hasDotSegment(dotted)) << dotted;
  for (const char* plain : {"", "/", "photos/2026", "..x", "a..", ".hidden/x", "a /. b"})
    EXPECT_FALSE(hasDotSegment(plain)) << plain;
}

// A document of one account and one pairing with the given folders.
std::string document(const std::string& localPath, const std::string& remotePrefix) {
  ordered_json pairing = {{"id", "p"},
                          {"name", "Ada's \"Docs\""},
                          {"localPath", localPath},
                          {"accountId", "a"},
                          {"remotePrefix", remotePrefix},
                          {"direction", "push"},
                          {"scheduleKind", "manual"},
                          {"intervalMinutes", nullptr},
                          {"paused", false},
                          {"concurrency", 4},
                          {"filters", ordered_json::array()}};
  ordered_json account = {{"id", "a"}, {"label", "Home"}, {"kind", "webdav"}, {"settings", ordered_json::object()}};
  ordered_json root = {
      {"format", "tarnwicker-setup"},       {"version", 2},          {"exportedAt", "2024-05-01T10:00:00.000Z"},
      {"settings", ordered_json::object()}, {"accounts", {account}}, {"pairings", {pairing}}};
  return json::dump(root);
}

using testing::parseError;

TEST(PairingFolders, SetupImportRefusesThemNamingThePairing) {
  const std::string named = R"( (pairing "Ada's \"Docs\""))";
  const struct {
    const char* localPath;
    const char* remotePrefix;
    std::string message;
  } cases[] = {
      {".", "docs", "pairing.localPath must be an absolute path" + named},
      {"", "docs", "pairing.localPath must be an absolute path" + named},
      {"../../etc", "docs", "pairing.localPath must be an absolute path" + named},
      {"/", "docs", "pairing.localPath must not be the file system root" + named},
      {"/srv/docs", "../bob", R"(pairing.remotePrefix must not hold "." or ".." segments)" + named},
      {"/srv/docs", "docs/./x", R"(pairing.remotePrefix must not hold "." or ".." segments)" + named},
      {"/srv/docs", "docs", "parsed"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseError(document(c.localPath, c.remotePrefix)), c.message) << c.localPath << " " << c.remotePrefix;
}

// Parsing knows no home folder; applying checks the device's own.
TEST(PairingFolders, TheHomeFolderIsRefusedWithTheDevicesOwn) {
  auto doc = SetupDocument::parse(document("/home/ada/", "docs"));
  EXPECT_NO_THROW(doc.checkFolders("/home/bob"));
  try {
    doc.checkFolders("/home/ada");
    ADD_FAILURE() << "the home folder was accepted";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.message(), R"(pairing.localPath must not be the home folder itself (pairing "Ada's \"Docs\""))");
  }
}

#ifndef _WIN32
// The home folder and the top are told by what they are: with the home
// folder's path a link, the folder it leads to is the home folder too, and
// the other way round; so is a link to either made elsewhere.
TEST(PairingFolders, FoldersReachedThroughLinksAreTheFoldersTheyReach) {
  namespace fs = std::filesystem;
  testing::TempDir dir;
  const std::string real = dir.file("users/ada");
  const std::string link = dir.file("home-ada");
  fs::create_directories(real + "/Photos");
  fs::create_directory_symlink(real, link);
  fs::create_directory_symlink(real, real + "/Photos/back-home");
  fs::create_directory_symlink("/", dir.file("top"));
  const struct {
    std::string home;
    std::string path;
    std::optional<P> problem;
  } cases[] = {
      {link, real, P::homeFolder},
      {link, real + "/", P::homeFolder},
      {link, dir.file("users//ada//"), P::homeFolder},
      {link, link + "/", P::homeFolder},
      {link, real + "/Photos/back-home", P::homeFolder},
      {link, real + "/Photos", std::nullopt},
      {link, link + "/Photos", std::nullopt},
      {link, real + "/Photos/..", P::notAbsolute},
      {link, link + "/Photos/../", P::notAbsolute},
      {link, real + "/missing", std::nullopt},
      {real, link, P::homeFolder},
      {real, link + "/", P::homeFolder},
      {real + "/", link, P::homeFolder},
      {link + "/", real, P::homeFolder},
      {real, real + "/Photos/back-home/", P::homeFolder},
      {real, link + "/Photos", std::nullopt},
      {real, dir.file("users"), std::nullopt},
      {real, dir.file("top"), P::fileSystemRoot},
      {"", dir.file("top/"), P::fileSystemRoot},
      {"", link, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("home " + c.home + ", folder " + c.path);
    EXPECT_EQ(localFolderProblem(c.path, c.home), c.problem);
    // A setup document naming the folder is refused on import the same way.
    std::string refusal = "accepted";
    try {
      SetupDocument::parse(document(c.path, "docs")).checkFolders(c.home);
    } catch (const FormatError& e) {
      refusal = e.message();
    }
    if (!c.problem)
      EXPECT_EQ(refusal, "accepted");
    else if (*c.problem == P::homeFolder)
      EXPECT_EQ(refusal, R"(pairing.localPath must not be the home folder itself (pairing "Ada's \"Docs\""))");
    else
      EXPECT_NE(refusal, "accepted");
  }
}
#endif

}  // namespace
}  // namespace tw::data
