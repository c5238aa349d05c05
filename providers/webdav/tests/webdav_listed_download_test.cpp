// Downloads of the listed version and listings that lose no folder, against
// the real servers on loopback and, for the faults, Apache behind the
// fault-injecting front of tests/servers/fault_front.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "core/errors.h"
#include "providers/webdav/tests/webdav_server_fixture.h"
#include "providers/webdav/webdav_provider.h"
#include "tests/servers/fault_front/fault_front.h"

namespace tw::providers {
namespace {

using testing::Fault;
using testing::FaultFront;
using webdav_test::randomBytes;
using webdav_test::ServerFolderTest;

class ListedDownload : public ServerFolderTest {
 protected:
  void SetUp() override { openFolders(GetParam() + "_WEBDAV", GetParam() + " WebDAV", "listed", "tw-listed-local"); }
  void TearDown() override {
    if (!local_.empty()) std::filesystem::remove_all(local_);
  }

  // The server's own origin, "http://host:port".

  std::unique_ptr<WebDavProvider> provider(const std::string& viaOrigin = "") {
    const std::string url = viaOrigin.empty() ? env_.url : viaOrigin + env_.url.substr(origin().size());
    return std::make_unique<WebDavProvider>(WebDavConfig::make(url, env_.user, env_.password, root_));
  }

  void put(WebDavProvider& p, const std::string& relPath, const std::string& content) {
    p.upload(*source(relPath, content), {});
  }
};

// Each server's GET names the version its listing named (or nothing the
// listing could be held to): no download of an unchanged file ever fails.
TEST_P(ListedDownload, EveryListedFileDownloadsAsListed) {
  auto p = provider();
  const std::map<std::string, std::string> files = {
      {"empty.txt", ""}, {"small.txt", "small"}, {"a/b/big.bin", randomBytes(2500000, 3)}};
  for (const auto& [path, content] : files) put(*p, path, content);
  // Listed at once: on Apache a file changed within the last second has a
  // weak ETag, in the listing and in the GET alike.
  const auto listed = listAll(*p);
  ASSERT_EQ(listed.size(), files.size());
  for (const auto& [path, entry] : listed) {
    SCOPED_TRACE(path);
    // The engine hands the listed version on without its time.
    auto withoutTime = entry;
    withoutTime.modifiedMs.reset();
    for (const auto& version : {entry, withoutTime}) {
      std::string received;
      p->openDownload(version, [&](std::string_view chunk) { received.append(chunk); }, {});
      EXPECT_EQ(received, files.at(path));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, ListedDownload, ::testing::Values("APACHE", "RCLONE", "NGINX"),
                         [](const auto& info) { return info.param; });

class ListedDownloadFaults : public ListedDownload {};

// What a proxy or a server in trouble sends in place of the listed file:
// the download fails with the mismatch and hands on no byte where the head
// tells it, never more than the listed size where only the body does.
TEST_P(ListedDownloadFaults, AnotherOrIncompleteBodyFails) {
  auto direct = provider();
  const std::string content = randomBytes(300000, 5);
  put(*direct, "f.bin", content);
  const auto listed = listAll(*direct).at("f.bin");
  FaultFront front(origin());
  auto p = provider(front.origin());
  struct Case {
    Fault fault;
    bool headTells;
  };
  const Case cases[] = {
      {Fault::cutBody, true},         {Fault::padBody, true},   {Fault::cutBodyChunked, false},
      {Fault::padBodyChunked, false}, {Fault::loginPage, true}, {Fault::loginPageChunked, false},
      {Fault::otherEtag, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    front.set({{.method = "GET", .pathContains = "/f.bin", .fault = c.fault}});
    std::string received;
    EXPECT_THROW(p->openDownload(listed, [&](std::string_view chunk) { received.append(chunk); }, {}),
                 TransferMismatchError);
    EXPECT_EQ(front.hits(), 1);
    if (c.headTells) {
      EXPECT_EQ(received, "");
    }
    EXPECT_LE(received.size(), content.size());
  }
  front.clear();
  std::string received;
  p->openDownload(listed, [&](std::string_view chunk) { received.append(chunk); }, {});
  EXPECT_EQ(received, content);
}

// The walk skips the layout folder, and a listed folder that answers 404
// fails the listing unless a second asking reads it.
TEST_P(ListedDownloadFaults, ListingNeitherLosesAFolderNorWalksTheLayoutFolder) {
  auto direct = provider();
  direct->ensureLayoutVersion(1, {});
  for (const char* path : {"top.txt", "sub/1.txt", "sub/deeper/2.txt"}) put(*direct, path, path);
  FaultFront front(origin());
  auto p = provider(front.origin());

  front.set({{.method = "PROPFIND", .pathEndsWith = "/.tarnwicker/", .fault = Fault::notFound}});
  EXPECT_EQ(listAll(*p).size(), 3u);
  EXPECT_EQ(front.hits(), 0) << "the layout folder was listed";

  front.set({{.method = "PROPFIND", .pathEndsWith = "/sub/", .fault = Fault::notFound}});
  try {
    listAll(*p);
    ADD_FAILURE() << "a listed folder answering 404 read as empty";
  } catch (const StateError& e) {
    EXPECT_NE(std::string(e.what()).find("the folder sub "), std::string::npos) << e.what();
  }
  EXPECT_EQ(front.hits(), 2);

  front.set({{.method = "PROPFIND", .pathEndsWith = "/sub/", .fault = Fault::notFound, .times = 1}});
  EXPECT_EQ(listAll(*p).size(), 3u);
  EXPECT_EQ(front.hits(), 1);
}

INSTANTIATE_TEST_SUITE_P(Apache, ListedDownloadFaults, ::testing::Values("APACHE"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tw::providers
