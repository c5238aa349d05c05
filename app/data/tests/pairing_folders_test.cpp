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

// Checks the lexical rules against a fixed home folder, "/home/ada". A dot piece yields
// notAbsolute even behind a leading slash, so "/srv/../etc" gets the same answer as "Photos".
// Repeated and trailing slashes collapse before comparing: "//home//ada" is the home folder and
// "///" is the top. "/home/adam" guards against matching the home folder as a bare string prefix,
// and "/home" shows that a folder above it stays allowed. Spaces, non-ASCII letters and a name
// such as "..x" are ordinary.
TEST(PairingFolders, LocalFolderRules) {
  const struct {
    const char* path;
    // Empty when the folder may be linked; otherwise the one problem expected.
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
  // The path is streamed into the failure text because the loop shares one expectation, which
  // alone would not tell which row broke.
  for (const auto& c : cases) EXPECT_EQ(localFolderProblem(c.path, "/home/ada"), c.problem) << c.path;
  // Without a home folder only that rule is skipped.
  EXPECT_EQ(localFolderProblem("/home/ada", ""), std::nullopt);
  EXPECT_EQ(localFolderProblem(".", ""), P::notAbsolute);
  EXPECT_EQ(localFolderProblem("/", ""), P::fileSystemRoot);
  // A home folder written with a trailing slash is the same folder.
  EXPECT_EQ(localFolderProblem("/home/ada", "/home/ada/"), P::homeFolder);
}

// A piece counts only when the whole text between two slashes is "." or "..", wherever it stands
// in the prefix.
TEST(PairingFolders, RemoteFolderDotPieces) {
  // In " /photos/.. " the outer spaces have to go before splitting. Left in place, the last piece
  // would be ".. " with a space and would slip past the comparison.
  for (const char* dotted : {".", "..", "../bob", "a/./b", "a/..", " /photos/.. ", "//./"})
    EXPECT_TRUE(hasDotSegment(dotted)) << dotted;
  // Spaces inside the prefix stay part of the names: "a /. b" splits into "a " and ". b", and
  // neither is a dot piece. The empty prefix and "/" hold no pieces to object to.
  for (const char* plain : {"", "/", "photos/2026", "..x", "a..", ".hidden/x", "a /. b"})
    EXPECT_FALSE(hasDotSegment(plain)) << plain;
}

// A document of one account and one pairing with the given folders.
std::string document(const std::string& localPath, const std::string& remotePrefix) {
  // Only the two folders vary, so a differing outcome between rows comes from them. The accountId
  // matches the id of the account built below. The name carries double quotes on purpose: it lets
  // the callers check how a refusal quotes a pairing's name.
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
  // The braces around account and pairing make arrays of one element. The overlap import test
  // depends on that when it reads pairings[0] and pushes a second pairing behind it.
  ordered_json root = {
      {"format", "tarnwicker-setup"},       {"version", 2},          {"exportedAt", "2024-05-01T10:00:00.000Z"},
      {"settings", ordered_json::object()}, {"accounts", {account}}, {"pairings", {pairing}}};
  return json::dump(root);
}

using testing::parseError;

// Compares the full message, so the field name, the wording and the pairing's name are all pinned.
// Each refused row has one bad folder beside a good one, which keeps the expected message
// unambiguous; the last row has two good folders and must parse.
TEST(PairingFolders, SetupImportRefusesThemNamingThePairing) {
  // A raw string, so the backslashes belong to the expected text: the quotes within the pairing's
  // name come out escaped inside the quotes around it. The leading space joins it to the message
  // before.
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
  // The home folder with a trailing slash gets through parsing, since no home folder is given
  // there. One parsed document is then checked against two homes: it passes for "/home/bob" and is
  // refused for "/home/ada".
  auto doc = SetupDocument::parse(document("/home/ada/", "docs"));
  EXPECT_NO_THROW(doc.checkFolders("/home/bob"));
  try {
    doc.checkFolders("/home/ada");
    // Needed because the expectation sits in the catch block: if nothing were thrown, that block
    // would be skipped and the test would pass without checking anything.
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
  // These two are only path strings so far; the directory and the link are created below.
  const std::string real = dir.file("users/ada");
  const std::string link = dir.file("home-ada");
  // Must come before the links: it also creates the parents, and the link inside Photos needs
  // Photos to exist.
  fs::create_directories(real + "/Photos");
  fs::create_directory_symlink(real, link);
  // A link that leads back up to its own ancestor. Its spelling lies inside the home folder, which
  // is allowed, yet it resolves to the home folder itself, which is not. Comparing spellings alone
  // would get this row wrong.
  fs::create_directory_symlink(real, real + "/Photos/back-home");
  fs::create_directory_symlink("/", dir.file("top"));
  // Rows pair a home folder with a candidate, with the link on either side or on both. Dot pieces
  // are judged by spelling before the disk counts: Photos/.. would resolve to the home folder but
  // is reported as notAbsolute. A missing folder below the home is allowed. With an empty home,
  // the link to the home folder passes while the link to the top is still refused.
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
    // Parsing and the home check share one try block because either may refuse the folder, and the
    // test asks only whether import as a whole does.
    try {
      SetupDocument::parse(document(c.path, "docs")).checkFolders(c.home);
    } catch (const FormatError& e) {
      refusal = e.message();
    }
    // The exact text is required for the home folder only. For the other problems it is enough
    // that the import was refused, whichever message it gave.
    if (!c.problem)
      EXPECT_EQ(refusal, "accepted");
    else if (*c.problem == P::homeFolder)
      EXPECT_EQ(refusal, R"(pairing.localPath must not be the home folder itself (pairing "Ada's \"Docs\""))");
    else
      EXPECT_NE(refusal, "accepted");
  }
}
#endif

#ifndef _WIN32
// Two pairings overlap when one local folder is the other or lies inside
// it, as the disk resolves them: through a link, with a trailing slash, or
// a folder that does not exist yet below one that does.
TEST(PairingFolders, LocalFoldersOverlapAsTheyResolveOnDisk) {
  namespace fs = std::filesystem;
  testing::TempDir dir;
  const std::string work = dir.file("Work");
  // Workshop begins with the same letters as Work, so a prefix comparison that ignored the slash
  // boundary would report an overlap between them.
  fs::create_directories(work + "/shared/deep");
  fs::create_directories(dir.file("Workshop"));
  fs::create_directory_symlink(work, dir.file("work-link"));
  fs::create_directory_symlink(work + "/shared", dir.file("shared-link"));
  // Being the same folder implies overlapping, but not the reverse, so the two answers are listed
  // apart. Example: shared-link/deep resolves to Work/shared/deep and work-link/shared to
  // Work/shared; the first lies inside the second, giving overlap true and same false. For
  // Work/not-yet/there the existing part is resolved and the missing rest still counts as inside
  // Work.
  const struct {
    std::string a, b;
    bool overlap;
    bool same;
  } cases[] = {
      {work, work, true, true},
      {work, work + "/", true, true},
      {work, dir.file("Work//"), true, true},
      {work, work + "/shared", true, false},
      {work + "/shared/", work, true, false},
      {work, work + "/shared/deep", true, false},
      {work, work + "/not-yet/there", true, false},
      {dir.file("work-link"), work, true, true},
      {dir.file("work-link") + "/shared", work + "/shared", true, true},
      {dir.file("shared-link"), work, true, false},
      {work, dir.file("shared-link"), true, false},
      {dir.file("shared-link") + "/deep", dir.file("work-link") + "/shared", true, false},
      {dir.file("missing"), dir.file("missing/inner"), true, false},
      {dir.file("missing/"), dir.file("missing"), true, true},
      // Neighbours, however alike their names.
      {work, dir.file("Workshop"), false, false},
      {work + "/shared", work + "/shared-other", false, false},
      {work, dir.file("work"), false, false},
      {dir.file("shared-link"), dir.file("Workshop"), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " against " + c.b);
    // Both questions are asked in both orders, since the answer must not depend on which folder is
    // the outer one.
    EXPECT_EQ(localFoldersOverlap(c.a, c.b), c.overlap);
    EXPECT_EQ(localFoldersOverlap(c.b, c.a), c.overlap);
    EXPECT_EQ(sameLocalFolder(c.a, c.b), c.same);
    EXPECT_EQ(sameLocalFolder(c.b, c.a), c.same);
  }
}
#endif

// On one storage (the same connection as the providers read it, under one
// account or two) a remote folder overlaps itself, the folders inside it
// and those above it; on other storage nothing overlaps.
TEST(PairingFolders, RemoteFoldersOverlapOnOneStorage) {
  // The reference connection. The WebDAV accounts after it each vary its address or its user, to
  // show which differences still mean the same storage.
  const Account dav("d", "Home", ProviderKind::webdav,
                    {{"baseUrl", "https://dav.example.com/files/ann"}, {"username", "ann"}});
  // Same storage as the first account: the scheme and host differ only in letter case, 443 is the
  // default port of https, and the trailing slash adds nothing to the path.
  const Account davAgain("d2", "Home again", ProviderKind::webdav,
                         {{"baseUrl", "HTTPS://Dav.Example.com:443/files/ann/"}, {"username", "ann"}});
  const Account davAbove("d3", "Everything", ProviderKind::webdav,
                         {{"baseUrl", "https://dav.example.com/files"}, {"username", "ann"}});
  // Same address, different user name: this counts as other storage, so equal folders do not
  // overlap.
  const Account davBob("d4", "Bob", ProviderKind::webdav,
                       {{"baseUrl", "https://dav.example.com/files/ann"}, {"username", "bob"}});
  const Account davElsewhere("d5", "Other", ProviderKind::webdav,
                             {{"baseUrl", "https://other.example.com/files/ann"}, {"username", "ann"}});
  const Account davEscaped("d6", "Escaped", ProviderKind::webdav,
                            {{"baseUrl", "https://dav.example.com/files"}, {"username", "ann"}});
  // The space is escaped in this address but written plainly in a folder name. "ann b/r08" below
  // /files and "r08" below /files/ann%20b must therefore meet at one place, which requires
  // comparing them in a single form.
  const Account davEscapedInner("d7", "Escaped inner", ProviderKind::webdav,
                                {{"baseUrl", "https://dav.example.com/files/ann%20b"}, {"username", "ann"}});
  const Account ssh("s", "NAS", ProviderKind::sftp, {{"host", "nas"}, {"username", "ann"}, {"basePath", "/srv"}});
  // Port 22 is what SFTP uses when none is given, and the host differs only in case, so this is
  // the same server as the account above. With base path "/", the folder "srv/docs" is /srv/docs,
  // and "docs/2026" below the other's /srv is /srv/docs/2026, inside it.
  const Account sshRoot("s2", "NAS root", ProviderKind::sftp,
                        {{"host", "NAS"}, {"port", "22"}, {"username", "ann"}, {"basePath", "/"}});
  const Account sshPort("s3", "NAS 2222", ProviderKind::sftp,
                        {{"host", "nas"}, {"port", "2222"}, {"username", "ann"}, {"basePath", "/srv"}});
  const Account bucket("b", "Bucket", ProviderKind::s3, {{"endpoint", "s3.example.com"}, {"bucket", "photos"}});
  const Account bucketAgain("b2", "Bucket again", ProviderKind::s3,
                            {{"endpoint", "S3.example.com"}, {"port", "443"}, {"bucket", "photos"}});
  const Account otherBucket("b3", "Other bucket", ProviderKind::s3,
                            {{"endpoint", "s3.example.com"}, {"bucket", "backup"}});
  // The accounts are held by reference, so they must outlive the table. The last row has an empty
  // folder on both sides: each covers the whole of its storage, and still they do not overlap
  // because the storage differs.
  const struct {
    const char* name;
    const Account& a;
    const char* folderA;
    const Account& b;
    const char* folderB;
    bool overlap;
  } cases[] = {
      {"one folder", dav, "r08", dav, "r08", true},
      {"one folder spelled twice", dav, "r08", dav, "/r08/", true},
      {"inside", dav, "r08", dav, "r08/shared", true},
      {"the top holds all", dav, "", dav, "r08/shared", true},
      {"two accounts, one connection", dav, "r08", davAgain, "r08/shared", true},
      {"an address above", davAbove, "ann/r08", dav, "r08", true},
      {"an address above, another folder", davAbove, "bob", dav, "r08", false},
      {"an address above, its folder escaped", davEscaped, "ann b/r08", davEscapedInner, "r08", true},
      {"neighbours", dav, "r08", dav, "r08-old", false},
      {"case differs", dav, "r08", dav, "R08", false},
      {"another user", dav, "r08", davBob, "r08", false},
      {"another server", dav, "r08", davElsewhere, "r08", false},
      {"sftp base path above", sshRoot, "srv/docs", ssh, "docs/2026", true},
      {"sftp base path beside", sshRoot, "home", ssh, "docs", false},
      {"sftp another port", ssh, "docs", sshPort, "docs", false},
      {"s3 one bucket", bucket, "r01", bucketAgain, "r01/x", true},
      {"s3 another bucket", bucket, "r01", otherBucket, "r01", false},
      {"another kind", dav, "", bucket, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remoteFolderOf combines the account's connection with the folder, so the comparison no
    // longer depends on which account named it. Both orders are checked, as the relation is
    // symmetric.
    EXPECT_EQ(remoteFoldersOverlap(remoteFolderOf(c.a, c.folderA), remoteFolderOf(c.b, c.folderB)), c.overlap);
    EXPECT_EQ(remoteFoldersOverlap(remoteFolderOf(c.b, c.folderB), remoteFolderOf(c.a, c.folderA)), c.overlap);
  }
}

// The pairing an overlap is refused for is the first that overlaps, never
// the pairing itself (an edit is checked against the others).
TEST(PairingFolders, TheOverlappingPairingIsTheFirstOtherOne) {
  // Supplies paths only. None of the folders is created, so the local comparisons here work on
  // folders that do not exist yet.
  testing::TempDir dir;
  // Two account ids for one connection, the addresses differing by a trailing slash. A pairing
  // under "b" can thus collide with one stored under "a".
  const std::vector<Account> accounts{
      Account("a", "Home", ProviderKind::webdav, {{"baseUrl", "https://dav.example.com"}, {"username", "ann"}}),
      Account("b", "Home twice", ProviderKind::webdav, {{"baseUrl", "https://dav.example.com/"}, {"username", "ann"}})};
  const auto pairing = [&](const char* id, const char* name, const std::string& local, const char* account,
                           const char* remote) {
    Pairing p;
    p.id = id;
    p.name = name;
    p.localPath = local;
    p.accountId = account;
    p.remotePrefix = remote;
    return p;
  };
  const std::vector<Pairing> stored{pairing("p1", "Work", dir.file("Work"), "a", "r08"),
                                    pairing("p2", "Music", dir.file("Music"), "a", "music")};
  // The candidate is itself in the list and shares both folders with its stored copy; skipping the
  // entry with its own id is what leaves no overlap.
  EXPECT_EQ(overlappingPairing(stored[0], stored, accounts), std::nullopt);
  // An overlap on either side is enough: "Music/" collides by the local folder alone, "/music/" by
  // the remote one alone. The account "gone" is not in the list, so its remote folder matches
  // nothing, even though "r08" is also p1's prefix.
  const struct {
    Pairing candidate;
    std::optional<std::string> overlaps;
  } cases[] = {
      {pairing("new", "Shared", dir.file("Work/shared"), "a", "r08/shared"), "p1"},
      {pairing("new", "Shared", dir.file("Elsewhere"), "b", "r08/shared"), "p1"},
      {pairing("new", "Shared", dir.file("Music/"), "a", "other"), "p2"},
      {pairing("new", "Shared", dir.file("Elsewhere"), "a", "/music/"), "p2"},
      {pairing("new", "Shared", dir.file("Elsewhere"), "a", "r09"), std::nullopt},
      {pairing("new", "Shared", dir.file("Elsewhere"), "gone", "r08"), std::nullopt},
      // An edit of p1 into p2's folder overlaps p2, not itself.
      {pairing("p1", "Work", dir.file("Work"), "a", "music/2026"), "p2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.candidate.localPath + " " + c.candidate.remotePrefix);
    auto found = overlappingPairing(c.candidate, stored, accounts);
    // Turns the result into an optional id, so that a found pairing and no pairing go through one
    // comparison.
    EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.overlaps);
  }
  EXPECT_EQ(pairingOverlapText("Work"),
            "This pairing overlaps the pairing \"Work\": two pairings cannot share a folder or lie one inside the "
            "other.");
}

// A setup naming two pairings that overlap is refused before it is applied,
// naming both; the same pairings on separate folders pass.
TEST(PairingFolders, SetupImportRefusesOverlappingPairingsNamingBoth) {
  auto j = ordered_json::parse(document("/srv/work", "r08"));
  // A copy, not a reference: the changes below leave the first pairing as it was.
  auto second = j["pairings"][0];
  second["id"] = "p2";
  second["name"] = "Shared";
  // The local folders are kept apart so that only the remote side overlaps: "r08/shared/" lies
  // inside "r08" on the same account.
  second["localPath"] = "/srv/other";
  second["remotePrefix"] = "r08/shared/";
  j["pairings"].push_back(second);
  try {
    SetupDocument::parse(json::dump(j));
    ADD_FAILURE() << "overlapping pairings were accepted";
  } catch (const SetupPairingsOverlap& e) {
    // The later pairing is reported as the offender and the earlier one as the other. The
    // accessors give the plain names, while the message escapes the quotes in them.
    EXPECT_EQ(e.pairing(), "Shared");
    EXPECT_EQ(e.other(), "Ada's \"Docs\"");
    EXPECT_EQ(e.message(), R"(pairing "Shared" overlaps pairing "Ada's \"Docs\"": two pairings cannot share a )"
                           "folder or lie one inside the other");
  }
  // The reverse case: the remote folders are now separate and the local one lies inside the first
  // pairing's, so the refusal can come only from the local side.
  j["pairings"][1]["localPath"] = "/srv/work/shared";
  j["pairings"][1]["remotePrefix"] = "r09";
  EXPECT_THROW(SetupDocument::parse(json::dump(j)), SetupPairingsOverlap);
  // "/srv/workshop" merely begins like "/srv/work", and the remote folders are still "r08" and
  // "r09", so nothing overlaps.
  j["pairings"][1]["localPath"] = "/srv/workshop";
  EXPECT_NO_THROW(SetupDocument::parse(json::dump(j)));
}

// The folders of a pairing stay its folders through an edit of spelling.
TEST(PairingFolders, SameFoldersWhateverTheirSpelling) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.file("Work"));
  Pairing p;
  p.localPath = dir.file("Work");
  p.accountId = "a";
  p.remotePrefix = "r01";
  // Copies the base pairing and replaces just the three values that decide its folders, leaving
  // the remaining fields equal.
  const auto with = [&](const std::string& local, const char* account, const char* remote) {
    Pairing q = p;
    q.localPath = local;
    q.accountId = account;
    q.remotePrefix = remote;
    return q;
  };
  // Slashes at either end and spaces around the prefix do not make another folder.
  EXPECT_TRUE(sameFolders(p, with(dir.file("Work/"), "a", "r01/")));
  EXPECT_TRUE(sameFolders(p, with(dir.file("Work"), "a", "/r01")));
  EXPECT_TRUE(sameFolders(p, with(dir.file("Work"), "a", " r01 ")));
  // From here each line changes one of the three values for real, and any one of them is enough to
  // make the folders differ. A folder inside the old one counts as different, although it would
  // overlap.
  EXPECT_FALSE(sameFolders(p, with(dir.file("Work/x"), "a", "r01")));
  EXPECT_FALSE(sameFolders(p, with(dir.file("Work"), "b", "r01")));
  EXPECT_FALSE(sameFolders(p, with(dir.file("Work"), "a", "r01/x")));
}

}  // namespace
}  // namespace tw::data
