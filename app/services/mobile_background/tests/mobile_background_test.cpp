#include "app/services/mobile_background/mobile_background.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/data/connection_values.h"
#include "app/data/pairing_folders.h"
#include "core/errors.h"
#include "engine/src/index/sqlite_index_store.h"
#include "engine/tests/support/folder_provider.h"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using data::Account;
using data::Pairing;
using data::ProviderKind;
using data::ScheduleKind;
using engine::testing::FolderProvider;
using engine::testing::TempDir;
using engine::testing::writeFile;

class HostForTests : public BackgroundTaskHost {
 public:
  void registerHandler(Handler h) override { handler = std::move(h); }
  Handler handler;
};

struct MobileCycle : ::testing::Test {
  TempDir tmp;
  fs::path support = tmp.path() / "support";
  std::shared_ptr<data::SecretsStore> secrets =
      std::make_shared<data::SecretsStore>(std::shared_ptr<data::SecretBackend>(data::makeMemorySecretBackend()));
  std::vector<std::string> built;  // remote prefixes of the providers built, in order

  MobileCycle() { fs::create_directories(support); }

  MobileCycleContext context() {
    MobileCycleContext c;
    c.appSupportDir = support;
    c.secrets = secrets;
    c.nowMs = [] { return int64_t{1'700'000'000'000}; };
    c.build = [this](const data::ProviderSpec& spec,
                     const ProviderEnvironment&) -> std::unique_ptr<engine::RemoteProvider> {
      if (spec.kind == ProviderKind::github) throw UnsupportedError("The GitHub provider is not connected yet");
      built.push_back(spec.remotePrefix);
      return std::make_unique<FolderProvider>(tmp.path() / "remote" / spec.remotePrefix);
    };
    return c;
  }

  data::AppDatabase db() {
    return data::AppDatabase::open((support / "tarnwicker.db").string(), [] { return "phone"; });
  }

  void addAccount(data::AppDatabase& d, const std::string& id, ProviderKind kind = ProviderKind::webdav,
                  bool withSecrets = true) {
    d.insertAccount(Account(id, "Account " + id, kind, {{"baseUrl", "https://dav.example"}}));
    if (withSecrets) secrets->saveSecret(id, {{"password", "pw"}});
  }

  Pairing addPairing(data::AppDatabase& d, const std::string& name, const std::string& account,
                     ScheduleKind schedule = ScheduleKind::interval, bool paused = false,
                     const std::string& direction = "push") {
    Pairing p;
    p.id = "id-" + name;
    p.name = name;
    p.localPath = (tmp.path() / "local" / name).string();
    fs::create_directories(p.localPath);
    p.accountId = account;
    p.remotePrefix = name;
    p.direction = direction;
    p.scheduleKind = schedule;
    p.intervalMinutes = schedule == ScheduleKind::interval ? std::optional<int64_t>(15) : std::nullopt;
    p.paused = paused;
    d.insertPairing(p);
    writeFile(p.localPath, "file.txt", "content of " + name);
    return p;
  }
};

TEST_F(MobileCycle, RunsOnlyDuePairingsWithAccountsAndCredentials) {
  {
    auto d = db();
    addAccount(d, "a1");
    addAccount(d, "nocreds", ProviderKind::webdav, false);
    addPairing(d, "a-due", "a1");
    addPairing(d, "b-paused", "a1", ScheduleKind::interval, true);
    addPairing(d, "c-manual", "a1", ScheduleKind::manual);
    addPairing(d, "d-orphan", "gone");
    addPairing(d, "e-no-credentials", "nocreds");
    addPairing(d, "f-on-change", "a1", ScheduleKind::onChange);
  }
  EXPECT_TRUE(runMobileSyncCycle(context()));
  EXPECT_EQ(built, (std::vector<std::string>{"a-due", "f-on-change"}));
  auto d = db();
  EXPECT_EQ(d.listReports("id-a-due").size(), 1u);
  EXPECT_EQ(d.listReports("id-a-due")[0].status, engine::SyncStatus::ok);
  EXPECT_EQ(d.listReports("id-f-on-change").size(), 1u);
  for (auto* skipped : {"id-b-paused", "id-c-manual", "id-d-orphan", "id-e-no-credentials"})
    EXPECT_TRUE(d.listReports(skipped).empty()) << skipped;
  EXPECT_EQ(engine::testing::readFile(tmp.path() / "remote" / "a-due", "file.txt"), "content of a-due");
}

TEST_F(MobileCycle, AFailedRunKeepsItsWholeMessageAndTheCycleGoesOn) {
  Pairing broken;
  {
    auto d = db();
    addAccount(d, "a1");
    broken = addPairing(d, "a-broken", "a1");
    addPairing(d, "b-fine", "a1");
  }
  // A local folder that is gone, under a name long enough that a cut would show.
  auto longName = std::string(240, 'x');
  {
    auto d = db();
    auto moved = broken;
    moved.localPath = (tmp.path() / "missing" / longName).string();
    d.updatePairing(moved);
  }
  EXPECT_TRUE(runMobileSyncCycle(context()));
  auto d = db();
  auto reports = d.listReports("id-a-broken");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].status, engine::SyncStatus::failed);
  EXPECT_EQ(reports[0].startedAtMs, 1'700'000'000'000);
  EXPECT_EQ(reports[0].durationMs, 0);
  ASSERT_EQ(reports[0].failures.size(), 1u);
  EXPECT_EQ(reports[0].failures[0].relPath, "");
  EXPECT_GT(reports[0].failures[0].message.size(), 240u);
  EXPECT_NE(reports[0].failures[0].message.find(longName), std::string::npos);
  EXPECT_EQ(d.listReports("id-b-fine").size(), 1u);
}

// Pairings stored over one another's folders (the remote folder of one
// inside the other's, under two accounts of one connection): each run fails
// naming the other, nothing reaches the remote, and the cycle goes on.
TEST_F(MobileCycle, OverlappingPairingsFailTheirRunsAndChangeNothing) {
  {
    auto d = db();
    addAccount(d, "a1");
    addAccount(d, "a2");
    addPairing(d, "work", "a1");
    auto inner = addPairing(d, "shared", "a2");
    inner.remotePrefix = "/work/shared/";
    d.updatePairing(inner);
    addPairing(d, "music", "a1");
  }
  EXPECT_TRUE(runMobileSyncCycle(context()));
  auto d = db();
  for (const auto& [id, other] : {std::pair("id-work", "shared"), std::pair("id-shared", "work")}) {
    auto reports = d.listReports(id);
    ASSERT_EQ(reports.size(), 1u) << id;
    EXPECT_EQ(reports[0].status, engine::SyncStatus::failed);
    ASSERT_EQ(reports[0].failures.size(), 1u);
    EXPECT_EQ(reports[0].failures[0].message, StateError(data::pairingOverlapText(other)).what());
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "remote" / "work" / "file.txt"));
  EXPECT_FALSE(fs::exists(tmp.path() / "remote" / "work" / "shared"));
  EXPECT_EQ(d.listReports("id-music").at(0).status, engine::SyncStatus::ok);
}

TEST_F(MobileCycle, ARunHeldByTheDeleteGuardLeavesNoRecord) {
  Pairing p;
  {
    auto d = db();
    addAccount(d, "a1");
    p = addPairing(d, "held", "a1");
    for (int i = 0; i < 30; ++i) writeFile(p.localPath, "f" + std::to_string(i), "x");
  }
  EXPECT_TRUE(runMobileSyncCycle(context()));
  for (int i = 0; i < 30; ++i) fs::remove(fs::path(p.localPath) / ("f" + std::to_string(i)));
  EXPECT_TRUE(runMobileSyncCycle(context()));
  auto d = db();
  EXPECT_EQ(d.listReports("id-held").size(), 1u);  // only the first run
  EXPECT_TRUE(fs::exists(tmp.path() / "remote" / "held" / "f0"));
}

// The cycle reads the index only for the remote folder it was written for:
// a pairing pointed elsewhere in the database (its rows left in place)
// starts there as a first run and deletes nothing.
TEST_F(MobileCycle, ReadsTheIndexOnlyForTheRemoteFolderItWasWrittenFor) {
  Pairing p;
  {
    auto d = db();
    addAccount(d, "a1");
    p = addPairing(d, "photos", "a1", ScheduleKind::interval, false, "twoWay");
  }
  const auto local = fs::path(p.localPath);
  EXPECT_TRUE(runMobileSyncCycle(context()));
  const auto placeOf = [&](const std::string& prefix) {
    auto d = db();
    return data::remotePlaceOf(data::providerSpecFor(d.listAccounts().at(0), {{"password", "pw"}}, prefix));
  };
  {
    engine::SqliteIndexStore index((support / "sync_index.db").string());
    EXPECT_TRUE(index.rowsBelongTo(p.id, placeOf("photos")));
    EXPECT_EQ(index.loadAll(p.id).size(), 1u);
  }
  {
    auto d = db();
    auto moved = p;
    moved.remotePrefix = "elsewhere";
    d.updatePairing(moved);
  }
  EXPECT_TRUE(runMobileSyncCycle(context()));
  EXPECT_EQ(engine::testing::readFile(local, "file.txt"), "content of photos");
  EXPECT_EQ(engine::testing::readFile(tmp.path() / "remote" / "elsewhere", "file.txt"), "content of photos");
  EXPECT_EQ(db().listReports(p.id).at(0).filesDeleted, 0);
  engine::SqliteIndexStore index((support / "sync_index.db").string());
  EXPECT_TRUE(index.rowsBelongTo(p.id, placeOf("elsewhere")));
}

TEST_F(MobileCycle, AProviderThatCannotBeBuiltEndsTheCycle) {
  {
    auto d = db();
    addAccount(d, "gh", ProviderKind::github);
    addAccount(d, "a1");
    addPairing(d, "a-github", "gh");
    addPairing(d, "b-later", "a1");
  }
  HostForTests host;
  mobileCallbackDispatcher(host, context());
  ASSERT_TRUE(host.handler);
  EXPECT_FALSE(host.handler(std::string(kPeriodicSyncTask)));
  EXPECT_TRUE(built.empty());
  auto d = db();
  EXPECT_TRUE(d.listReports("id-a-github").empty());
  EXPECT_TRUE(d.listReports("id-b-later").empty());
}

TEST_F(MobileCycle, AnotherTaskSucceedsWithoutOpeningAnything) {
  HostForTests host;
  auto c = context();
  c.appSupportDir = tmp.path() / "never-made";
  mobileCallbackDispatcher(host, c);
  EXPECT_TRUE(host.handler("something.else"));
  EXPECT_FALSE(fs::exists(c.appSupportDir));
  // The periodic task on a folder without databases fails instead.
  EXPECT_FALSE(host.handler(std::string(kPeriodicSyncTask)));
}

}  // namespace
}  // namespace tw::app
