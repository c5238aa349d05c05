// What a run does with an index row that names no server version, or with
// no row at all for a file both sides hold, on the real servers: the state a
// run leaves when it was stopped before it learned its uploads' versions, or
// ended between placing a file and recording it. The content decides: an
// unchanged file makes no conflict copy, and only another version on the
// server does. A killed run's upload that the user saved over or deleted
// before the next run is this device's own version: the save or the
// deletion goes over it. And two devices that create one name at the same moment,
// where the server's create check lets both writes through: neither records
// the other's version as its own, so neither is sent over the other.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <ostream>
#include <set>
#include <string>
#include <thread>

#include "core/errors.h"
#include "tests/e2e/pausing_provider.h"
#include "tests/e2e/two_devices_fixture.h"

namespace tw::e2e {
namespace {

using engine::SyncStatus;

// Runs `before` and `after` around the upload of `path`, and sends that
// upload unconditionally where `anyBase` is set, as a write that the
// server's own create check let through.
class RacingProvider : public PausingProvider {
 public:
  RacingProvider(std::unique_ptr<engine::RemoteProvider> inner, std::string path, std::function<void()> before,
                 std::function<void()> after, bool anyBase)
      : PausingProvider(std::move(inner), [](const std::string&) {}),
        path_(std::move(path)),
        before_(std::move(before)),
        after_(std::move(after)),
        anyBase_(anyBase) {}

  using PausingProvider::upload;
  engine::RemoteEntry upload(engine::HashingFileSource& source, const engine::WriteBase& base,
                             std::stop_token stop) override {
    const bool racing = source.relPath() == path_;
    if (racing) before_();
    auto stored =
        PausingProvider::upload(source, racing && anyBase_ ? engine::WriteBase::anything() : base, stop);
    if (racing) after_();
    return stored;
  }

 private:
  std::string path_;
  std::function<void()> before_, after_;
  bool anyBase_;
};

class SameNameCreate : public TwoDevicesTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(SameNameCreate, TwoDevicesCreatingOneNameAtOnceKeepBothVersions) {
  useDevices(GetParam());
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string desktops = pseudoRandom(240000, 1);
  const std::string laptops = pseudoRandom(200000, 2);
  writeFile(desktop_, "same.bin", desktops);
  writeFile(laptop_, "same.bin", laptops);

  // The laptop has listed (no file yet) before the desktop's PUT goes out;
  // its own PUT lands right after the desktop's, before the desktop's run
  // asks which version the server holds.
  std::promise<void> laptopListed, desktopPut, laptopPut;
  RacingProvider laptopProvider(
      target().provider(), "same.bin",
      [&] {
        laptopListed.set_value();
        desktopPut.get_future().wait();
      },
      [&] { laptopPut.set_value(); }, /*anyBase=*/true);
  std::thread laptopRun;
  engine::SyncReport laptopFirst;
  RacingProvider desktopProvider(
      target().provider(), "same.bin",
      [&] {
        laptopRun = std::thread([&] {
          EventLog log;
          engine::SyncEngine engine(laptopStore_);
          engine.run(laptopConfig(), laptopProvider, 4, log.sink());
          EXPECT_EQ(log.violation(), "");
          laptopFirst = log.report();
        });
        laptopListed.get_future().wait();
      },
      [&] {
        desktopPut.set_value();
        laptopPut.get_future().wait();
      },
      /*anyBase=*/false);
  const auto desktopFirst = run(desktopConfig(), &desktopProvider).report();
  laptopRun.join();
  EXPECT_EQ(laptopFirst.status, SyncStatus::ok);
  ASSERT_EQ(remote().at("same.bin"), laptops) << "the laptop's write was to land last";
  // The desktop cannot call the laptop's version its own: it either fails
  // the upload as a change on the server or records no version.
  for (const auto& failure : desktopFirst.failures)
    EXPECT_EQ(failure.message, std::string("Bad state: ") + kRemoteChangedMessage) << failure.relPath;

  // The next runs keep both versions on every side, the laptop's under the name.
  EXPECT_EQ(run(desktopConfig()).report().status, SyncStatus::ok);
  EXPECT_EQ(runLaptop().report().status, SyncStatus::ok);
  EXPECT_EQ(opsOf(run(desktopConfig())), std::vector<std::string>{});
  const Tree onServer = remote();
  EXPECT_EQ(onServer.size(), 2u);
  EXPECT_EQ(onServer.at("same.bin"), laptops);
  EXPECT_EQ(contents(onServer), (std::set<std::string>{desktops, laptops}));
  EXPECT_EQ(treeOf(desktop_), onServer);
  EXPECT_EQ(treeOf(laptop_), onServer);
}

INSTANTIATE_TEST_SUITE_P(Servers, SameNameCreate, ::testing::Values("apache_webdav", "nginx_webdav"),
                         [](const auto& info) { return info.param; });

// How the state before the run came about.
enum class Scene {
  stoppedRun,      // uploaded; the rows name no server version
  killedUpload,    // uploaded; no rows
  killedResaved,   // uploaded and noted as sent; no rows; a.txt saved anew here at the same length
  killedDeleted,   // uploaded and noted as sent; no rows; a.txt deleted here
  killedDownload,  // downloaded and placed; no rows
  otherSameSize,   // as stoppedRun, and another device wrote a.txt anew at the same length
  otherLength,     // as stoppedRun, and another device wrote a.txt anew at another length
};

struct UnknownCase {
  std::string server;
  Scene scene;
};

const char* sceneName(Scene scene) {
  switch (scene) {
    case Scene::stoppedRun: return "StoppedRun";
    case Scene::killedUpload: return "KilledBeforeRowAfterUpload";
    case Scene::killedResaved: return "KilledBeforeRowThenSavedAgain";
    case Scene::killedDeleted: return "KilledBeforeRowThenDeleted";
    case Scene::killedDownload: return "KilledBeforeRowAfterDownload";
    case Scene::otherSameSize: return "OtherVersionSameSize";
    case Scene::otherLength: return "OtherVersionOtherLength";
  }
  return "?";
}

void PrintTo(const UnknownCase& c, std::ostream* os) {
  *os << c.server << " " << sceneName(c.scene);
}

class RowWithoutServerVersion : public E2eTest, public ::testing::WithParamInterface<UnknownCase> {};

TEST_P(RowWithoutServerVersion, TheContentDecidesBeforeAnyConflictCopy) {
  useServer(GetParam().server);
  if (IsSkipped() || HasFatalFailure()) return;
  const Scene scene = GetParam().scene;
  const auto local = localRoot("local");
  const auto cfg = config("desktop", local, SyncDirection::twoWay);
  const Tree start = {{"a.txt", "the first version of a"},
                      {"sub/b.bin", pseudoRandom(100000, 3)},
                      {"c.bin", pseudoRandom(300000, 4)}};
  // The remote folder is made by a first run.
  if (scene == Scene::killedDownload) {
    ASSERT_EQ(run(cfg).report().status, SyncStatus::ok);
  }
  for (const auto& [path, content] : start) {
    if (scene == Scene::killedDownload) {
      putRemote(*target().provider(), scratch(), path, content);
    } else {
      writeFile(local, path, content);
    }
  }
  ASSERT_EQ(run(cfg).report().status, SyncStatus::ok);
  ASSERT_EQ(treeOf(local), start);
  ASSERT_EQ(remote(), start);

  // What the stopped or killed run left in the index (a real SQLite file).
  // A run killed after its upload of a.txt reached the server whole had
  // noted it as it sent its last bytes; the other files keep their rows.
  const bool noted = scene == Scene::killedResaved || scene == Scene::killedDeleted;
  for (auto& [path, entry] : store().loadAll(cfg.pairingId)) {
    if (noted && path != "a.txt") continue;
    if (scene == Scene::killedUpload || scene == Scene::killedDownload || noted) {
      store().remove(cfg.pairingId, path);
      if (noted)
        store().noteSending(cfg.pairingId, engine::IndexEntry{path, entry.localSize, entry.localMtime,
                                                              entry.contentHash, std::nullopt, entry.lastSyncedAtMs});
    } else {
      entry.remoteRef.reset();
      store().upsert(cfg.pairingId, entry);
    }
  }
  Tree expected = start;
  // The user's save or deletion since goes over the server's version, this
  // device's own: no conflict copy, nothing fetched back.
  if (scene == Scene::killedResaved) {
    expected["a.txt"] = "the third version of a";
    ASSERT_EQ(expected["a.txt"].size(), start.at("a.txt").size());
    writeFile(local, "a.txt", expected["a.txt"]);
  } else if (scene == Scene::killedDeleted) {
    expected.erase("a.txt");
    fs::remove(local / "a.txt");
  }
  std::string others;
  if (scene == Scene::otherSameSize || scene == Scene::otherLength) {
    others = scene == Scene::otherSameSize ? "the other version of a" : "another device's longer version of a";
    ASSERT_EQ(others.size() == start.at("a.txt").size(), scene == Scene::otherSameSize);
    putRemote(*target().provider(), scratch(), "a.txt", others);
  }

  const auto settled = run(cfg);
  const auto report = settled.report();
  EXPECT_EQ(report.status, SyncStatus::ok);
  for (const auto& op : planOf(settled).ops) {
    if (scene != Scene::killedResaved || op.relPath != "a.txt") {
      EXPECT_NE(op.kind, engine::OpKind::upload) << "sent again: " << op.relPath;
    }
    if (noted) {
      EXPECT_NE(op.kind, engine::OpKind::download) << "fetched back: " << op.relPath;
    }
  }
  if (others.empty()) {
    EXPECT_TRUE(report.conflicts.empty()) << "a conflict copy of an unchanged file";
    EXPECT_EQ(treeOf(local), expected);
    EXPECT_EQ(remote(), expected);
  } else if (target().provider()->capabilities().comparableHashes) {
    // The listed hash tells the other version from the one the row holds,
    // and the local file is that one: the other version comes down.
    EXPECT_TRUE(report.conflicts.empty());
    expected["a.txt"] = others;
    EXPECT_EQ(treeOf(local), expected);
    EXPECT_EQ(remote(), expected);
  } else {
    // The other version takes the name; ours is kept beside it.
    ASSERT_EQ(report.conflicts.size(), 1u);
    EXPECT_EQ(report.conflicts[0].relPath, "a.txt");
    expected["a.txt"] = others;
    expected[report.conflicts[0].conflictRelPath] = start.at("a.txt");
    EXPECT_EQ(treeOf(local), expected);
    EXPECT_EQ(remote(), expected);
  }
  // Every row now names the server's version, and nothing is left to do.
  for (const auto& [path, entry] : store().loadAll(cfg.pairingId))
    EXPECT_TRUE(entry.remoteRef.has_value()) << path;
  EXPECT_EQ(opsOf(run(cfg)), std::vector<std::string>{});
}

std::vector<UnknownCase> unknownCases() {
  std::vector<UnknownCase> out;
  // nginx and OpenSSH's server give no hash to compare, S3 does.
  for (const char* server : {"apache_webdav", "nginx_webdav", "sshd", "s3rver"})
    for (Scene scene : {Scene::stoppedRun, Scene::killedUpload, Scene::killedResaved, Scene::killedDeleted,
                        Scene::killedDownload, Scene::otherSameSize, Scene::otherLength})
      out.push_back({server, scene});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Servers, RowWithoutServerVersion, ::testing::ValuesIn(unknownCases()),
                         [](const ::testing::TestParamInfo<UnknownCase>& info) {
                           return info.param.server + "_" + sceneName(info.param.scene);
                         });

}  // namespace
}  // namespace tw::e2e
