#include "app/services/setup_service/setup_service.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>
#include <fstream>

#include "app/data/secrets/secrets_store.h"
#include "app/services/sync_controller/sync_controller.h"
#include "app/services/sync_coordinator/sync_coordinator_provider.h"
#include "app/state/accounts_notifier.h"
#include "app/state/home_folder.h"
#include "app/state/pairings_notifier.h"
#include "app/state/sync_values.h"
#include "app/state/tests/support/folder_runner.h"
#include "app/state/tests/support/linked_home.h"
#include "app/state/tests/support/state_fixture.h"
#include "core/errors.h"
#include "engine/src/index/sqlite_index_store.h"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using engine::testing::FolderProvider;
using engine::testing::writeFile;
using testing::runTask;

// Answers the paths a test sets, as the native dialogs would.
class ChosenFiles : public SetupFileApi {
 public:
  QCoro::Task<std::optional<std::string>> open() override {
    ++opens;
    co_return std::optional<std::string>(openPath);
  }
  int opens = 0;
  QCoro::Task<std::optional<std::string>> save() override { co_return std::optional<std::string>(savePath); }
  std::optional<std::string> openPath;
  std::optional<std::string> savePath;
};

struct SetupServiceTest : testing::StateFixture {
  std::shared_ptr<ChosenFiles> files = std::make_shared<ChosenFiles>();
  fs::path remoteRoot = dir.path() / "remote";
  std::chrono::milliseconds latency{0};

  SetupServiceTest() { rebuildWithHome(std::nullopt); }

  // The container of the tests; with `home`, that is the device's home folder.
  void rebuildWithHome(std::optional<std::string> home) {
    std::vector<Override> overrides{
        setupFileApiProvider.overrideWithValue(std::static_pointer_cast<SetupFileApi>(files)),
        syncRunnerProvider.overrideWithValue(
            testing::folderSyncRunner(remoteRoot, [this](FolderProvider& p) { p.latency = latency; })),
    };
    if (home) overrides.push_back(homeFolderProvider.overrideWithValue(*home));
    rebuildContainer(std::move(overrides));
  }

  SetupService& service() { return *container->read(setupServiceProvider); }

  data::Pairing addPairing(const std::string& id) {
    runTask(container->notifier(accountsProvider).add(testing::webdavAccount("acc-" + id), {{"password", "pw"}}));
    auto p = testing::pairingNamed(id, "acc-" + id);
    p.localPath = (dir.path() / "local" / id).string();
    p.direction = "push";
    p.concurrency = 1;
    fs::create_directories(p.localPath);
    container->notifier(pairingsProvider).add(p);
    return p;
  }

  size_t indexRows(const std::string& pairingId) {
    engine::SqliteIndexStore store(indexPath);
    return store.loadAll(pairingId).size();
  }
};

// The same setup brought back (a second scan of the setup code, a file
// exported here) keeps each pairing's index: the pairings come back with
// their ids, folders and connections.
TEST_F(SetupServiceTest, ExportThenImportBringsTheSetupBackPausedWithItsIndex) {
  auto p = addPairing("p1");
  writeFile(p.localPath, "a.txt", "alpha");
  ASSERT_TRUE(runTask(container->notifier(syncControllerProvider("p1")).syncNow()));
  ASSERT_EQ(indexRows("p1"), 1u);

  files->savePath = (dir.path() / "out" / kSuggestedSetupFileName).string();
  fs::create_directories(dir.path() / "out");
  ASSERT_TRUE(runTask(service().exportSetup()));
  std::ifstream in(*files->savePath);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("\n  \""), std::string::npos);  // two-space indentation
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(text.find("pw"), std::string::npos);  // no credential travels

  files->openPath = files->savePath;
  ASSERT_TRUE(runTask(service().importSetup()));
  auto& pairings = container->read(pairingsProvider);
  ASSERT_EQ(pairings.size(), 1u);
  EXPECT_TRUE(pairings[0].paused);
  EXPECT_EQ(indexRows("p1"), 1u);
  EXPECT_FALSE(container->read(syncAdmissionGateProvider)->suspended());
  // The replaced pairing's controller was made anew from the new database.
  EXPECT_TRUE(std::holds_alternative<StatusIdle>(container->read(syncControllerProvider("p1"))));
}

TEST_F(SetupServiceTest, CancelledDialogsDoNothing) {
  addPairing("p1");
  EXPECT_FALSE(runTask(service().importSetup()));
  EXPECT_FALSE(runTask(service().exportSetup()));
  EXPECT_EQ(container->read(pairingsProvider).size(), 1u);
}

TEST_F(SetupServiceTest, TheCurrentSetupIsTheDatabaseAsItStandsAtTheGivenTime) {
  addPairing("p1");
  const auto document = service().currentSetup(1714557600123);
  EXPECT_EQ(document.exportedAtUs, 1714557600123000);
  ASSERT_EQ(document.pairings.size(), 1u);
  EXPECT_EQ(document.pairings[0].id, "p1");
  ASSERT_EQ(document.accounts.size(), 1u);
  EXPECT_EQ(document.accounts[0].id, "acc-p1");
  EXPECT_EQ(document, db->exportSetup(1714557600123));
  // What changes afterwards is in the next one, not in the one handed out.
  addPairing("p2");
  EXPECT_EQ(document.pairings.size(), 1u);
  EXPECT_EQ(service().currentSetup(0).pairings.size(), 2u);
}

TEST_F(SetupServiceTest, AFileOfTwoMebibytesIsReadOneByteMoreIsRefused) {
  auto write = [&](const std::string& name, size_t size) {
    auto path = (dir.path() / name).string();
    std::ofstream(path, std::ios::binary) << std::string(size, ' ');
    return path;
  };
  files->openPath = write("exact.json", 2 * 1024 * 1024);
  try {
    runTask(service().importSetup());
    FAIL();
  } catch (const FormatError& e) {
    EXPECT_EQ(std::string(e.what()).find("exceeds"), std::string::npos) << e.what();  // read, then not a document
  }
  files->openPath = write("over.json", 2 * 1024 * 1024 + 1);
  try {
    runTask(service().importSetup());
    FAIL();
  } catch (const FormatError& e) {
    EXPECT_STREQ(e.what(), "FormatException: Setup file exceeds 2 MiB");
  }
  EXPECT_FALSE(container->read(syncAdmissionGateProvider)->suspended());
}

TEST_F(SetupServiceTest, AnImportWaitsForARunUnderWayAndAdmitsNothingMeanwhile) {
  auto p = addPairing("p1");
  for (int i = 0; i < 20; ++i) writeFile(p.localPath, "f" + std::to_string(i), "x");
  latency = std::chrono::milliseconds(20);
  auto document = db->exportSetup(0);
  auto coordinator = container->read(syncCoordinatorProvider);
  auto run = coordinator->syncPairing("p1", std::nullopt, SyncTrigger::manual);
  // Let the run start before the import begins.
  while (!container->notifier(syncControllerProvider("p1")).busy()) QCoreApplication::processEvents();
  auto apply = service().applySetup(document);
  // While the import waits, the gate refuses every request.
  EXPECT_TRUE(container->read(syncAdmissionGateProvider)->suspended());
  EXPECT_EQ(runTask(coordinator->syncPairing("p1", std::nullopt, SyncTrigger::manual)),
            SyncAdmissionResult::unavailable);
  runTask(std::move(apply));
  EXPECT_EQ(runTask(std::move(run)), SyncAdmissionResult::completed);
  // The run finished whole before the replacement; the replacement then
  // dropped the activity with everything else and left the pairing paused,
  // with the index the run wrote (the same pairing came back).
  EXPECT_EQ(engine::testing::treeOf(remoteRoot / p.remotePrefix).size(), 20u);
  EXPECT_TRUE(container->read(pairingsProvider)[0].paused);
  EXPECT_EQ(indexRows("p1"), 20u);
}

TEST_F(SetupServiceTest, ASecondApplicationWhileOneIsUnderWayIsRefused) {
  auto p = addPairing("p1");
  for (int i = 0; i < 10; ++i) writeFile(p.localPath, "f" + std::to_string(i), "x");
  latency = std::chrono::milliseconds(20);
  auto document = db->exportSetup(0);
  auto run = container->notifier(syncControllerProvider("p1")).syncNow();
  auto first = service().applySetup(document);
  EXPECT_TRUE(service().applying());
  // Refused with a failure of its own, so the screens can say so; an import
  // is refused before its dialog opens.
  EXPECT_THROW(runTask(service().applySetup(document)), SetupApplyUnderWay);
  files->openPath = (dir.path() / "never-opened.json").string();
  EXPECT_THROW(runTask(service().importSetup()), SetupApplyUnderWay);
  EXPECT_EQ(files->opens, 0);
  EXPECT_TRUE(container->read(syncAdmissionGateProvider)->suspended());  // still the first one's
  runTask(std::move(first));
  EXPECT_FALSE(service().applying());
  runTask(std::move(run));
  EXPECT_FALSE(container->read(syncAdmissionGateProvider)->suspended());
}

// When the store refuses, the credential stays recorded for the credential
// sweep instead of being lost track of.
TEST_F(SetupServiceTest, AccountsTheNewSetupDropsLoseTheirCredentials) {
  addPairing("p1");
  for (bool storeRefuses : {false, true}) {
    SCOPED_TRACE(storeRefuses ? "the store refuses" : "the store removes");
    runTask(
        container->notifier(accountsProvider).add(testing::webdavAccount("acc-other", "Other"), {{"password", "x"}}));
    auto document = db->exportSetup(0);
    std::erase_if(document.accounts, [](const data::Account& a) { return a.id == "acc-other"; });
    ASSERT_TRUE(secrets->entry(data::SecretsStore::key("acc-other")));
    secrets->locked = storeRefuses;
    runTask(service().applySetup(document));
    secrets->locked = false;
    EXPECT_EQ(secrets->entry(data::SecretsStore::key("acc-other")).has_value(), storeRefuses);
    EXPECT_EQ(db->credentialRemovals(),
              storeRefuses ? std::vector<std::string>{"acc-other"} : std::vector<std::string>{});
    EXPECT_TRUE(secrets->entry(data::SecretsStore::key("acc-p1")));
  }
}

TEST_F(SetupServiceTest, AFailingReplacementResumesAdmissionAndKeepsTheStoredSetup) {
  addPairing("p1");
  auto document = db->exportSetup(0);
  document.pairings.push_back(document.pairings[0]);  // the same id twice: the insert fails
  EXPECT_ANY_THROW(runTask(service().applySetup(document)));
  EXPECT_FALSE(container->read(syncAdmissionGateProvider)->suspended());
  ASSERT_EQ(db->listPairings().size(), 1u);
  EXPECT_FALSE(db->listPairings()[0].paused);
  // And a later application is not refused as if one were still under way.
  document.pairings.pop_back();
  EXPECT_NO_THROW(runTask(service().applySetup(document)));
}

// A setup made on another device may name this device's home folder, which
// only applying can know; a document built in code skips parsing. Either is
// refused before admission stops or anything stored changes.
TEST_F(SetupServiceTest, APairingOnTheHomeFolderOrARelativeFolderIsRefusedWhole) {
  const auto home = (dir.path() / "home" / "ada").string();
  rebuildWithHome(home);
  addPairing("p1");
  const auto before = db->exportSetup(0);
  const struct {
    std::string localPath;
    std::string message;
  } cases[] = {
      {home + "/", "FormatException: pairing.localPath must not be the home folder itself (pairing \"p1\")"},
      {".", "FormatException: pairing.localPath must be an absolute path (pairing \"p1\")"},
  };
  for (const auto& c : cases) {
    auto document = before;
    document.pairings[0].localPath = c.localPath;
    files->openPath = (dir.path() / "incoming.json").string();
    std::ofstream(*files->openPath, std::ios::binary | std::ios::trunc) << document.encodeFile();
    for (bool fromFile : {true, false}) {
      try {
        if (fromFile)
          runTask(service().importSetup());
        else
          runTask(service().applySetup(document));
        ADD_FAILURE() << c.localPath << " was applied";
      } catch (const FormatError& e) {
        EXPECT_EQ(std::string(e.what()), c.message) << fromFile;
      }
      EXPECT_FALSE(container->read(syncAdmissionGateProvider)->suspended());
      EXPECT_EQ(db->exportSetup(0), before);
    }
  }
  // The refusals leave nothing under way: a sound document still applies.
  EXPECT_NO_THROW(runTask(service().applySetup(before)));
}

// A setup whose pairings overlap is refused whole, from a file and as a
// scanned code hands it over, naming both pairings in the user's language;
// nothing changes.
TEST_F(SetupServiceTest, OverlappingPairingsAreRefusedWhole) {
  addPairing("p1");
  const auto before = db->exportSetup(0);
  auto document = before;
  auto shared = document.pairings[0];
  shared.id = "p2";
  shared.name = "Shared";
  shared.localPath += "/shared";
  shared.remotePrefix = "elsewhere";
  document.pairings.push_back(shared);
  document.rulesByPairing["p2"] = {};
  files->openPath = (dir.path() / "incoming.json").string();
  std::ofstream(*files->openPath, std::ios::binary | std::ios::trunc) << document.encodeFile();
  for (bool fromFile : {true, false}) {
    SCOPED_TRACE(fromFile ? "file" : "code");
    try {
      if (fromFile)
        runTask(service().importSetup());
      else
        runTask(service().applySetup(data::SetupDocument::parse(document.encode())));
      ADD_FAILURE() << "applied";
    } catch (const data::SetupPairingsOverlap& e) {
      EXPECT_EQ(e.pairing(), "Shared");
      EXPECT_EQ(e.other(), "p1");
    }
    // Checked again when applied, as a document made in memory would be.
    EXPECT_THROW(runTask(service().applySetup(document)), data::SetupPairingsOverlap);
    EXPECT_FALSE(container->read(syncAdmissionGateProvider)->suspended());
    EXPECT_EQ(db->exportSetup(0), before);
  }
}

// The device's home folder as the platform reports it (HOME) may be a link,
// or the folder a link leads to: the other path, with or without a trailing
// slash, is the home folder too, while a folder inside it is not.
TEST_F(SetupServiceTest, TheHomeFolderByItsOtherPathIsRefusedToo) {
  addPairing("p1");
  const auto before = db->exportSetup(0);
  const std::string message = "FormatException: pairing.localPath must not be the home folder itself (pairing \"p1\")";
  using HomeIs = testing::LinkedHome::HomeIs;
  for (HomeIs homeIs : {HomeIs::link, HomeIs::real}) {
    testing::LinkedHome home(dir.path() / (homeIs == HomeIs::link ? "by-link" : "by-folder"), homeIs);
    rebuildWithHome(std::nullopt);
    ASSERT_EQ(container->read(homeFolderProvider), home.home());
    for (const std::string& path : {home.otherPath(), home.otherPath() + "/", home.otherPath() + "//"}) {
      SCOPED_TRACE("HOME " + home.home() + ", folder " + path);
      auto document = before;
      document.pairings[0].localPath = path;
      try {
        runTask(service().applySetup(document));
        ADD_FAILURE() << "applied";
      } catch (const FormatError& e) {
        EXPECT_EQ(std::string(e.what()), message);
      }
      EXPECT_EQ(db->exportSetup(0), before);
    }
  }
  testing::LinkedHome home(dir.path() / "inside", HomeIs::link);
  rebuildWithHome(std::nullopt);
  auto inside = before;
  inside.pairings[0].localPath = home.real + "/Docs";
  EXPECT_NO_THROW(runTask(service().applySetup(inside)));
}

}  // namespace
}  // namespace tw::app
