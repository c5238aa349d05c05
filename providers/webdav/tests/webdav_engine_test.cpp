// Whole sync cycles of the engine against a real WebDAV server: push, pull
// and two-way with a conflict, with a real index database and the event
// order checked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "engine/src/engine/sync_engine.h"
#include "engine/src/index/sqlite_index_store.h"
#include "engine/src/util/hash.h"
#include "engine/tests/support/event_log.h"
#include "engine/tests/support/folder_provider.h"
#include "providers/webdav/webdav_provider.h"

namespace tw::providers {
namespace {

using engine::SyncDirection;
using engine::testing::EventLog;
using engine::testing::readFile;
using engine::testing::TempDir;
using engine::testing::treeOf;
using engine::testing::writeFile;
namespace fs = std::filesystem;

// Runs each test against the server its parameter names, with a new remote folder, local folder
// and index. The index store lives through all runs of one test, which lets a later run tell what
// changed since the earlier one; the providers do not.
class WebDavEngine : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    auto get = [&](const char* key) {
      // For the parameter APACHE and the key URL this reads TW_APACHE_WEBDAV_URL. An unset
      // variable counts as empty, since a string cannot be built from null.
      const char* v = std::getenv(("TW_" + GetParam() + "_WEBDAV_" + key).c_str());
      return std::string(v ? v : "");
    };
    url_ = get("URL");
    user_ = get("USER");
    password_ = get("PASSWORD");
    if (url_.empty()) {
      // Where TW_TEST_SERVERS is set, a missing server is a failure, so such a run cannot pass by
      // skipping its tests.
      if (std::getenv("TW_TEST_SERVERS")) FAIL() << GetParam() << " WebDAV server variables missing";
      GTEST_SKIP() << GetParam() << " WebDAV server not started";
    }
    // Process id and random number keep runs on the same server out of each other's folders.
    folder_ = "e2e-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}() % 1000000);
    HttpClient client;
    // The URL and folder are joined as they are, so the URL variable must end in "/". Only 201
    // will do: it shows the collection was made just now and is therefore empty.
    ASSERT_EQ(client.send({.method = "MKCOL",
                           .url = url_ + folder_,
                           .headers = {{"authorization", "Basic " + webdav::base64(user_ + ":" + password_)}}})
                  .status,
              201);
    localRoot_ = dir_.path() / "local";
    fs::create_directories(localRoot_);
    // The database lies beside the local root, not in it, or the engine would meet it as a file to
    // sync.
    store_ = std::make_unique<engine::SqliteIndexStore>(engine::pathToUtf8(dir_.path() / "sync_index.db"));
  }

  // A provider per run, as the application builds one for each task.
  std::unique_ptr<WebDavProvider> provider() {
    return std::make_unique<WebDavProvider>(WebDavConfig::make(url_, user_, password_, folder_));
  }

  // Runs one sync cycle on the shared index and returns its events. With `now` the engine's clock
  // stands still at that time. The event order is checked here, so every run in these tests is
  // covered.
  EventLog run(SyncDirection direction, std::optional<std::chrono::system_clock::time_point> now = std::nullopt) {
    auto p = provider();
    EventLog log;
    engine::SyncEngine::Clock clock;
    if (now) clock = [t = *now] { return t; };
    engine::SyncEngine engine(*store_, nullptr, clock);
    engine.run(engine::PairingConfig{"p1", engine::pathToUtf8(localRoot_), direction, {}, "laptop"}, *p, 4,
               log.sink());
    EXPECT_EQ(log.violation(), "");
    p->close();
    return log;
  }

  // The remote tree through the provider: every listed file and its content.
  std::map<std::string, std::string> remote() {
    auto p = provider();
    std::map<std::string, std::string> tree;
    // Each file is downloaded from inside the listing's callback, through the same provider, so a
    // download must work while a listing is under way.
    p->list(
        [&](engine::RemoteEntry e) {
          std::string content;
          p->openDownload(e.relPath, [&](std::string_view c) { content.append(c); }, {});
          tree[e.relPath] = content;
        },
        {});
    return tree;
  }

  // Plays another device: the file goes up without the index hearing of it, so the next run meets
  // it as a remote change. The staging file lies outside the local root and is overwritten by each
  // call.
  void putRemote(const std::string& relPath, const std::string& content) {
    auto file = dir_.path() / "staging";
    writeFile(dir_.path(), "staging", content);
    auto source = engine::HashingFileSource::forFile(file, relPath);
    provider()->upload(*source, {});
  }

  std::map<std::string, std::string> local() { return treeOf(localRoot_); }

  // Members are destroyed in reverse order, so store_ goes before dir_, the folder holding its
  // database.
  TempDir dir_;
  fs::path localRoot_;
  std::unique_ptr<engine::SqliteIndexStore> store_;
  std::string url_, user_, password_, folder_;
};

TEST_P(WebDavEngine, PushThenChangeThenPushAgain) {
  // The names carry a space, a percent sign and non-ASCII letters, so the comparison with the
  // remote tree also proves that paths survive encoding and decoding.
  writeFile(localRoot_, "a.txt", "alpha");
  writeFile(localRoot_, "docs/b b.txt", "bravo");
  writeFile(localRoot_, "docs/deep/c%.bin", std::string(3'000'000, 'c'));
  writeFile(localRoot_, "Ünïcødé/日本.txt", "unicode");
  auto first = run(SyncDirection::push);
  EXPECT_EQ(first.report().status, engine::SyncStatus::ok);
  EXPECT_EQ(first.report().filesTransferred, 4);
  EXPECT_EQ(remote(), local());
  std::string marker;
  // The marker is fetched by name because listings leave it out; otherwise the remote tree could
  // not have equalled the local one.
  provider()->openDownload(".tarnwicker/format", [&](std::string_view c) { marker.append(c); }, {});
  EXPECT_EQ(marker, "1\n");

  // In step: the refs recorded from the uploads match the listing, so
  // nothing is planned.
  auto again = run(SyncDirection::push);
  EXPECT_EQ(again.report().filesTransferred, 0);
  EXPECT_EQ(again.report().filesDeleted, 0);

  // The text grows from 5 to 13 bytes, so the change shows in the size even if the timestamps were
  // equal.
  writeFile(localRoot_, "a.txt", "alpha, longer");
  fs::remove(localRoot_ / "docs/b b.txt");
  auto third = run(SyncDirection::push);
  // One transfer and one deletion: the two files left alone are not sent again.
  EXPECT_EQ(third.report().filesTransferred, 1);
  EXPECT_EQ(third.report().filesDeleted, 1);
  EXPECT_EQ(remote(), local());
}

TEST_P(WebDavEngine, PullIntoAnEmptyFolder) {
  putRemote("x/y.bin", std::string(70'000, 'y'));
  putRemote("z z.txt", "zulu");
  auto log = run(SyncDirection::pull);
  EXPECT_EQ(log.report().status, engine::SyncStatus::ok);
  EXPECT_EQ(local(), (std::map<std::string, std::string>{{"x/y.bin", std::string(70'000, 'y')}, {"z z.txt", "zulu"}}));
  // A pull writes no marker.
  auto p = provider();
  EXPECT_THROW(p->openDownload(".tarnwicker/format", [](std::string_view) {}, {}), WebDavException);
  // A remote change comes down on the next pull; an unchanged file does not.
  putRemote("z z.txt", "zulu, changed");
  auto second = run(SyncDirection::pull);
  // Two files are on the server, but only the changed one is counted.
  EXPECT_EQ(second.report().filesTransferred, 1);
  EXPECT_EQ(readFile(localRoot_, "z z.txt"), "zulu, changed");
}

TEST_P(WebDavEngine, TwoWayWithAConflict) {
  writeFile(localRoot_, "shared.txt", "v1");
  writeFile(localRoot_, "local-only.txt", "L");
  putRemote("remote-only.txt", "R");
  run(SyncDirection::twoWay);
  EXPECT_EQ(local(), remote());
  // Three files on each side: the shared one and the one each side started with alone.
  EXPECT_EQ(local().size(), 3u);

  // Both sides now change shared.txt after the index recorded it, which makes the conflict.
  writeFile(localRoot_, "shared.txt", "local edit", 2'000'000'000);
  putRemote("shared.txt", "remote edit!");
  // Deleted on the server while the local copy is unchanged since the last run, so the deletion
  // must come down instead of the file going up again.
  provider()->remove("local-only.txt", {});
  const auto now = std::chrono::system_clock::from_time_t(1709805600);
  auto log = run(SyncDirection::twoWay, now);
  auto report = log.report();
  ASSERT_EQ(report.conflicts.size(), 1u);
  // The copy's name is taken from the report, so the test does not depend on how it is formed.
  const std::string copy = report.conflicts[0].conflictRelPath;
  EXPECT_EQ(readFile(localRoot_, "shared.txt"), "remote edit!");
  EXPECT_EQ(readFile(localRoot_, copy), "local edit");
  EXPECT_FALSE(fs::exists(localRoot_ / "local-only.txt"));
  // The remote edit kept the name and the local edit moved to the copy; equal trees show that the
  // copy was uploaded too.
  EXPECT_EQ(local(), remote());

  // After the conflict the index must match both sides, or this run would transfer or delete
  // something.
  auto third = run(SyncDirection::twoWay);
  EXPECT_EQ(third.report().filesTransferred + third.report().filesDeleted, 0);
}

// The values serve both as part of the environment variable names and as test name suffixes, where
// GoogleTest takes only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Servers, WebDavEngine, ::testing::Values("APACHE", "RCLONE"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tw::providers
