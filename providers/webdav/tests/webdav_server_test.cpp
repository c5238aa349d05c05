// The WebDAV provider against real servers on loopback: Apache httpd with
// mod_dav (no ETag on PUT, so the follow-up PROPFIND runs; quoted charset),
// `rclone serve webdav` (ETags on PUT) and nginx with its DAV modules (MKCOL
// and DELETE of a collection only on a URI ending in "/", no ETag on PUT).
// Started by tests/servers/apache_webdav.sh, rclone_webdav.sh and
// nginx_webdav.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "core/errors.h"
#include "providers/webdav/tests/webdav_server_fixture.h"
#include "providers/webdav/webdav_provider.h"

namespace tw::providers {
namespace {

using webdav_test::randomBytes;
using webdav_test::ServerFolderTest;

class WebDavServer : public ServerFolderTest {
 protected:
  void SetUp() override { openFolders(GetParam() + "_WEBDAV", GetParam() + " WebDAV", "t", "tw-webdav-local"); }
  void TearDown() override {
    if (!local_.empty()) std::filesystem::remove_all(local_);
  }

  static std::string auth(const std::string& user, const std::string& password) {
    return "Basic " + webdav::base64(user + ":" + password);
  }

  std::unique_ptr<WebDavProvider> provider(std::string prefix = "", std::string password = "",
                                           std::string url = "") {
    return std::make_unique<WebDavProvider>(WebDavConfig::make(url.empty() ? env_.url : url, env_.user,
                                                               password.empty() ? env_.password : password,
                                                               prefix.empty() ? root_ : prefix));
  }

  static std::string download(WebDavProvider& p, const std::string& relPath) {
    std::string out;
    p.openDownload(relPath, [&](std::string_view chunk) { out.append(chunk); }, {});
    return out;
  }

  // The stored file on the server's disk, when the test can see it.
  std::optional<std::filesystem::path> onDisk(const std::string& relPath) const {
    if (env_.dir.empty()) return std::nullopt;
    return std::filesystem::path(env_.dir) / root_ / std::filesystem::path(std::u8string(relPath.begin(), relPath.end()));
  }
};

TEST_P(WebDavServer, ConnectionTest) {
  EXPECT_NO_THROW(provider()->testConnection());
  try {
    provider("", "wrong-password")->testConnection();
    FAIL() << "wrong credentials passed";
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "Bad state: WebDAV rejected these credentials");
  }
  const std::string wrongPath = env_.url + "no-such-folder-" + root_ + "/";
  try {
    provider("", "", wrongPath)->testConnection();
    FAIL() << "wrong path passed";
  } catch (const StateError& e) {
    EXPECT_EQ(std::string(e.what()), "Bad state: No WebDAV collection at " + wrongPath + " (server answered 404)");
  }
}

TEST_P(WebDavServer, ParallelUploadsIntoOneNewNestedFolder) {
  auto p = provider();
  constexpr int kFiles = 8;
  std::vector<std::unique_ptr<engine::HashingFileSource>> sources;
  for (int i = 0; i < kFiles; ++i)
    sources.push_back(source("new/deeper/f" + std::to_string(i) + ".bin", randomBytes(10000 + i * 1000, i)));
  std::vector<std::optional<engine::RemoteEntry>> results(kFiles);
  std::vector<std::string> errors(kFiles);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kFiles; ++i) {
      threads.emplace_back([&, i] {
        try {
          results[i] = p->upload(*sources[i], {});
        } catch (const std::exception& e) {
          errors[i] = e.what();
        }
      });
    }
  }
  auto listed = listAll(*p);
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_EQ(errors[i], "") << i;
    ASSERT_TRUE(results[i]);
    const auto& rel = sources[i]->relPath();
    EXPECT_EQ(results[i]->relPath, rel);
    EXPECT_EQ(results[i]->size, sources[i]->length());
    EXPECT_FALSE(results[i]->ref.empty());
    ASSERT_TRUE(listed.contains(rel)) << rel;
    EXPECT_EQ(listed[rel].size, sources[i]->length());
    // The engine compares the upload's ref with later listings.
    EXPECT_EQ(listed[rel].ref, results[i]->ref) << rel;
    EXPECT_TRUE(listed[rel].modifiedMs.has_value());
    EXPECT_FALSE(listed[rel].hash.has_value());
    EXPECT_TRUE(sources[i]->md5().has_value());
  }
  EXPECT_EQ(listed.size(), static_cast<std::size_t>(kFiles));
}

TEST_P(WebDavServer, ListsAwkwardNamesFaithfully) {
  const std::vector<std::string> names = {
      "a b/c d.txt",         "100%/50% off.txt", "Ünïcødé/日本語.txt", "emoji 😀.txt", "plus+and&amp;=.txt",
      "hash#and?query.txt",  "x/y/z/deep.txt",   "semi;colon,comma.txt", "'quote' (1).txt", ".tarnwicker-old.txt",
      "caf\xC3\xA9/na\xC3\xAFve.txt",
  };
  auto p = provider();
  for (const auto& name : names) {
    auto src = source(name, "content of " + name);
    p->upload(*src, {});
  }
  auto listed = listAll(*p);
  // nginx's PROPFIND (dav-ext 3.0) leaves every name that begins with "."
  // out of a folder's listing: such a file is stored but never listed.
  const bool hidesDotNames = GetParam() == "NGINX";
  ASSERT_EQ(listed.size(), names.size() - (hidesDotNames ? 1 : 0));
  for (const auto& name : names) {
    if (hidesDotNames && name.starts_with('.')) {
      EXPECT_FALSE(listed.contains(name));
      EXPECT_EQ(download(*p, name), "content of " + name);
      continue;
    }
    ASSERT_TRUE(listed.contains(name)) << name;
    EXPECT_EQ(download(*p, name), "content of " + name);
    if (auto path = onDisk(name)) {
      EXPECT_TRUE(std::filesystem::exists(*path)) << name;
    }
  }
}

TEST_P(WebDavServer, DownloadIsByteExact) {
  auto p = provider();
  const std::string big = randomBytes(3 * 1024 * 1024 + 5, 42);
  auto a = source("bin/big.bin", big);
  auto b = source("empty.txt", "");
  p->upload(*a, {});
  auto empty = p->upload(*b, {});
  EXPECT_EQ(empty.size, 0);
  EXPECT_EQ(b->md5(), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(download(*p, "bin/big.bin"), big);
  EXPECT_EQ(download(*p, "empty.txt"), "");
  try {
    download(*p, "missing.bin");
    FAIL() << "missing file downloaded";
  } catch (const WebDavException& e) {
    EXPECT_STREQ(e.what(), "WebDAV GET failed with 404 for missing.bin");
  }
}

TEST_P(WebDavServer, OverwriteChangesTheRef) {
  auto p = provider();
  auto first = p->upload(*source("f.txt", "first version"), {});
  auto second = p->upload(*source("f.txt", "second, longer version"), {});
  EXPECT_NE(first.ref, second.ref);
  EXPECT_EQ(second.size, 22);
  EXPECT_EQ(download(*p, "f.txt"), "second, longer version");
  EXPECT_EQ(listAll(*p).at("f.txt").ref, second.ref);
}

TEST_P(WebDavServer, DeleteAlsoOfAMissingFile) {
  auto p = provider();
  p->upload(*source("d/gone.txt", "x"), {});
  p->upload(*source("d/kept.txt", "y"), {});
  p->remove("d/gone.txt", {});
  auto listed = listAll(*p);
  EXPECT_FALSE(listed.contains("d/gone.txt"));
  EXPECT_TRUE(listed.contains("d/kept.txt"));
  EXPECT_NO_THROW(p->remove("d/gone.txt", {}));
  EXPECT_NO_THROW(p->remove("never/was.txt", {}));
}

TEST_P(WebDavServer, LayoutMarkerWrittenTwiceAndHidden) {
  auto p = provider();
  p->ensureLayoutVersion(1, {});
  p->ensureLayoutVersion(1, {});
  provider()->ensureLayoutVersion(1, {});  // a new provider: MKCOL answered "exists"
  if (auto path = onDisk(".tarnwicker/format")) {
    std::ifstream in(*path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "1\n");
  }
  EXPECT_EQ(download(*p, ".tarnwicker/format"), "1\n");
  p->upload(*source(".tarnwicker/notes.txt", "hidden"), {});
  p->upload(*source(".tarnwickerx", "shown"), {});
  auto listed = listAll(*p);
  if (GetParam() == "NGINX") {
    EXPECT_TRUE(listed.empty());  // it lists no name that begins with "."
    return;
  }
  EXPECT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed.contains(".tarnwickerx"));
}

TEST_P(WebDavServer, MissingRemoteFolderListsEmptyAndTheMarkerMakesIt) {
  auto p = provider(root_ + "/not-there/deeper");
  EXPECT_TRUE(listAll(*p).empty());
  p->ensureLayoutVersion(1, {});
  provider(root_ + "/not-there/deeper")->ensureLayoutVersion(1, {});  // now it exists: no error
  EXPECT_EQ(download(*p, ".tarnwicker/format"), "1\n");
  EXPECT_TRUE(listAll(*p).empty());
  if (auto path = onDisk("not-there/deeper/.tarnwicker/format")) {
    EXPECT_TRUE(std::filesystem::is_regular_file(*path));
  }
  // A file where the remote folder must go is told.
  provider()->upload(*source("blocked", "a file"), {});
  try {
    provider(root_ + "/blocked/below")->ensureLayoutVersion(1, {});
    FAIL() << "marker written below a file";
  } catch (const StateError& e) {
    EXPECT_EQ(std::string(e.what()), "Bad state: A file stands at " + root_ + "/blocked, where a folder must go");
  }
}

// Each step on a provider of its own, as each run has.
TEST_P(WebDavServer, FolderAndFileSwapsReachTheirStateWithinTwoRuns) {
  // A folder made a file: refused while the folder holds files...
  provider()->upload(*source("a/deeper/b.txt", "in the folder"), {});
  try {
    provider()->upload(*source("a", "a file now"), {});
    FAIL() << "stored over a folder with files";
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "Bad state: A folder that still holds files stands at a, where a file must go");
  }
  EXPECT_EQ(download(*provider(), "a/deeper/b.txt"), "in the folder");
  // ... and stored once its last file is gone, empty folders and all.
  provider()->remove("a/deeper/b.txt", {});
  provider()->upload(*source("a", "a file now"), {});
  EXPECT_EQ(download(*provider(), "a"), "a file now");
  auto listed = listAll(*provider());
  EXPECT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed.contains("a"));

  // A file made a folder: told, and made once the file is gone.
  try {
    provider()->upload(*source("a/c.txt", "in a folder again"), {});
    FAIL() << "stored below a file";
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "Bad state: A file stands at a, where a folder must go");
  }
  EXPECT_EQ(download(*provider(), "a"), "a file now");
  provider()->remove("a", {});
  provider()->upload(*source("a/c.txt", "in a folder again"), {});
  EXPECT_EQ(download(*provider(), "a/c.txt"), "in a folder again");
}

// Under the base path ".../alice/" the remote folder "../bob" would have the
// server resolve every request into ".../bob/", and an empty listing there
// would read as the pairing's files all gone. Refused before any request.
TEST_P(WebDavServer, DotPiecesInTheRemoteFolderAreRefusedBeforeAnyRequest) {
  // The layout marker makes each remote folder.
  provider(root_ + "/alice")->ensureLayoutVersion(1, {});
  provider(root_ + "/bob")->ensureLayoutVersion(1, {});
  provider(root_ + "/bob")->upload(*source("keep.txt", "bob's"), {});
  const std::string aliceBase = env_.url + root_ + "/alice/";
  for (const char* prefix : {"../bob", " /../bob/ ", "./../bob", "x/../../bob", "..", "."}) {
    try {
      auto escaped = std::make_unique<WebDavProvider>(WebDavConfig::make(aliceBase, env_.user, env_.password, prefix));
      // What a run would do next: list (bob's file is not under the root it
      // asked for, so the listing reads as empty) and delete.
      listAll(*escaped);
      escaped->remove("keep.txt", {});
      ADD_FAILURE() << "built and used for " << prefix;
    } catch (const ArgumentError& e) {
      EXPECT_EQ(std::string(e.what()),
                R"(Invalid argument (prefix): The remote folder must not hold "." or ".." segments: ")" +
                    WebDavConfig::normalizePrefix(prefix) + "\"")
          << prefix;
    }
  }
  EXPECT_EQ(download(*provider(root_ + "/bob"), "keep.txt"), "bob's");
  // A name that merely holds dots is a name like any other.
  auto dots = provider(root_ + "/alice/..x");
  dots->ensureLayoutVersion(1, {});
  dots->upload(*source("a.txt", "dots"), {});
  EXPECT_EQ(download(*provider(root_ + "/alice/..x"), "a.txt"), "dots");
}

INSTANTIATE_TEST_SUITE_P(Servers, WebDavServer, ::testing::Values("APACHE", "RCLONE", "NGINX"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tw::providers
