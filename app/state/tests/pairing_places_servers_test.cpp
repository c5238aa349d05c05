// A pairing's places against a real WebDAV server (Apache): an edit of
// spelling alone and a setup applied again keep the index, the open conflicts
// and the credential; pairings stored over one another's folders refuse to
// run and change nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "app/data/connection_values.h"
#include "app/data/pairing_folders.h"
#include "app/data/secrets/async_secrets_store.h"
#include "app/services/setup_service/setup_service.h"
#include "app/services/sync_controller/sync_controller.h"
#include "app/state/accounts_notifier.h"
#include "app/state/pairings_notifier.h"
#include "app/state/startup_values.h"
#include "app/state/sync_values.h"
#include "app/state/tests/support/state_fixture.h"
#include "core/sqlite.h"
#include "engine/src/index/sqlite_index_store.h"
#include "engine/tests/support/test_env.h"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using engine::testing::env;
using engine::testing::withoutServer;
using engine::testing::writeFile;
using testing::runTask;

// The regular files anywhere below `folder`, the layout marker's folder
// aside.
size_t filesBelow(const fs::path& folder) {
  size_t n = 0;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".tarnwicker") {
      it.disable_recursion_pending();
      continue;
    }
    n += it->is_regular_file();
  }
  return n;
}

struct PairingPlaces : testing::StateFixture {
  std::string password;
  data::Account account;
  data::Pairing pairing;
  fs::path serverFolder;  // where the server keeps the pairing's remote folder

  // A two-way pairing "p1" of an account on a fresh folder of the server,
  // its remote folder "r01" there: four files in step after one run, then
  // one open conflict over x.txt, edited on both sides.
  void syncedWithOneConflict(const std::string& remoteFolder = "r01", const std::string& addressEnd = "") {
    const std::string tag = "places-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand());
    const fs::path top = fs::path(*env("TW_APACHE_WEBDAV_DIR")) / tag;
    serverFolder = top / "r01";
    fs::create_directories(serverFolder);
    for (const auto& folder : {top, serverFolder}) fs::permissions(folder, fs::perms::all);
    password = *env("TW_APACHE_WEBDAV_PASSWORD");
    account = data::Account(
        "acc-dav", "Apache", data::ProviderKind::webdav,
        {{"baseUrl", *env("TW_APACHE_WEBDAV_URL") + tag + addressEnd}, {"username", *env("TW_APACHE_WEBDAV_USER")}});
    runTask(container->notifier(accountsProvider).add(account, {{"password", password}}));
    pairing = testing::pairingNamed("p1", account.id);
    pairing.localPath = (dir.path() / "local").string();
    pairing.remotePrefix = remoteFolder;
    pairing.direction = "twoWay";
    fs::create_directories(pairing.localPath);
    for (const auto* name : {"a.txt", "b.txt", "c.txt", "x.txt"}) writeFile(pairing.localPath, name, name);
    container->notifier(pairingsProvider).add(pairing);
    ASSERT_EQ(runOnce().filesTransferred, 4);
    writeFile(pairing.localPath, "x.txt", "this device's edit");
    writeFile(serverFolder, "x.txt", "the other device's longer edit");
    const auto report = runOnce();
    ASSERT_EQ(report.conflicts.size(), 1u);
    ASSERT_EQ(db->listOpenConflicts("p1").size(), 1u);
    ASSERT_EQ(filesBelow(pairing.localPath), 5u);
    ASSERT_EQ(filesBelow(serverFolder), 5u);
  }

  engine::SyncReport runOnce(const std::string& id = "p1") {
    auto& controller = container->notifier(syncControllerProvider(id));
    EXPECT_TRUE(runTask(controller.syncNow()));
    const auto* idle = std::get_if<StatusIdle>(&controller.state());
    if (!idle || !idle->lastReport) {
      const auto* error = std::get_if<StatusError>(&controller.state());
      ADD_FAILURE() << "no run: " << (error ? error->message : "not idle");
      return {};
    }
    return *idle->lastReport;
  }

  size_t indexRows(const std::string& id = "p1") {
    engine::SqliteIndexStore store(indexPath);
    return store.loadAll(id).size();
  }

  std::optional<data::StringMap> secret() { return runTask(container->read(secretsProvider)->readSecret(account.id)); }

  // What an edit must keep: the index, the conflict, the credential, and a
  // next run that finds both sides in step.
  void expectKept(size_t rows, const std::vector<data::ConflictRow>& conflicts) {
    EXPECT_EQ(indexRows(), rows);
    EXPECT_EQ(db->listOpenConflicts("p1"), conflicts);
    EXPECT_EQ(secret(), (data::StringMap{{"password", password}}));
    const auto report = runOnce();
    EXPECT_EQ(report.status, engine::SyncStatus::ok);
    EXPECT_EQ(report.filesTransferred, 0);
    EXPECT_TRUE(report.conflicts.empty());
    EXPECT_EQ(filesBelow(pairing.localPath), 5u);
    EXPECT_EQ(filesBelow(serverFolder), 5u);
    EXPECT_EQ(db->listOpenConflicts("p1"), conflicts);
  }
};

// An edit of spelling alone, of the pairing or of its account (the password
// typed again or left blank): the folders the providers reach are the same.
struct SpellingEdit {
  const char* name;
  std::function<void(data::Pairing&, data::Account&, data::StringMap& secrets, const std::string& password)> edit;
};

const SpellingEdit kSpellingEdits[] = {
    {"RemoteFolderWithATrailingSlash",
     [](data::Pairing& p, data::Account&, data::StringMap&, const std::string&) { p.remotePrefix = "r01/"; }},
    {"RemoteFolderWithALeadingSlash",
     [](data::Pairing& p, data::Account&, data::StringMap&, const std::string&) { p.remotePrefix = "/r01"; }},
    {"LocalFolderWithATrailingSlash",
     [](data::Pairing& p, data::Account&, data::StringMap&, const std::string&) { p.localPath += "/"; }},
    {"ServerAddressWithATrailingSlashPasswordTypedAgain",
     [](data::Pairing&, data::Account& a, data::StringMap& secrets, const std::string& password) {
       a.settings["baseUrl"] += "/";
       secrets["password"] = password;
     }},
    {"ServerAddressWithATrailingSlashPasswordLeftBlank",
     [](data::Pairing&, data::Account& a, data::StringMap&, const std::string&) { a.settings["baseUrl"] += "/"; }},
    {"SchemeAndHostInCapitals",
     [](data::Pairing&, data::Account& a, data::StringMap&, const std::string&) {
       a.settings["baseUrl"] = "HTTP://" + a.settings["baseUrl"].substr(std::string("http://").size());
     }},
};

struct SpellingEdits : PairingPlaces, ::testing::WithParamInterface<SpellingEdit> {};

TEST_P(SpellingEdits, KeepTheIndexTheConflictsAndTheCredential) {
  if (withoutServer("TW_APACHE_WEBDAV_URL", "no WebDAV server")) return;
  syncedWithOneConflict();
  if (HasFatalFailure()) return;
  const auto rows = indexRows();
  const auto conflicts = db->listOpenConflicts("p1");
  ASSERT_EQ(rows, 5u);
  auto edited = pairing;
  auto editedAccount = account;
  data::StringMap secrets;
  GetParam().edit(edited, editedAccount, secrets, password);
  if (edited != pairing) runTask(container->notifier(pairingsProvider).update(edited));
  if (editedAccount != account) runTask(container->notifier(accountsProvider).update(editedAccount, secrets));
  expectKept(rows, conflicts);
}

INSTANTIATE_TEST_SUITE_P(Places, SpellingEdits, ::testing::ValuesIn(kSpellingEdits),
                         [](const auto& info) { return std::string(info.param.name); });

// An index an earlier version recorded under the place of the spelling
// as typed ("/r01/" on an address with a trailing "/") is the pairing's
// still: its next run renames the place and keeps every row.
TEST_F(PairingPlaces, AnIndexRecordedUnderTheSpellingAsTypedIsKept) {
  if (withoutServer("TW_APACHE_WEBDAV_URL", "no WebDAV server")) return;
  syncedWithOneConflict("/r01/", "/");
  if (HasFatalFailure()) return;
  const auto rows = indexRows();
  const auto conflicts = db->listOpenConflicts("p1");
  const auto spec = data::providerSpecFor(account, {}, pairing.remotePrefix);
  ASSERT_NE(data::typedRemotePlaceOf(spec), data::remotePlaceOf(spec));
  {
    auto index = sql::Database::open(indexPath);
    index.prepare("UPDATE remote_place SET place = ? WHERE pairing_id = ?")
        .bindAll(data::typedRemotePlaceOf(spec), std::string("p1"))
        .run();
  }
  expectKept(rows, conflicts);
  engine::SqliteIndexStore store(indexPath);
  EXPECT_TRUE(store.rowsBelongTo("p1", data::remotePlaceOf(spec)));
}

// The same setup applied again, as a second scan of the setup code does to
// bring over one new pairing: the pairing that comes back unchanged keeps
// its index and its open conflict, arrives paused, and once resumed finds
// both sides in step. A pairing that comes back over other folders starts
// afresh.
TEST_F(PairingPlaces, TheSameSetupAppliedAgainKeepsEachIndexAndOpenConflict) {
  if (withoutServer("TW_APACHE_WEBDAV_URL", "no WebDAV server")) return;
  syncedWithOneConflict();
  if (HasFatalFailure()) return;
  const auto rows = indexRows();
  const auto conflicts = db->listOpenConflicts("p1");
  auto document = db->exportSetup(0);
  auto added = testing::pairingNamed("p2", account.id);
  added.localPath = (dir.path() / "other").string();
  added.remotePrefix = "r02";
  document.pairings.push_back(added);
  document.rulesByPairing["p2"] = {};
  runTask(container->read(setupServiceProvider)->applySetup(document));
  ASSERT_EQ(container->read(pairingsProvider).size(), 2u);
  EXPECT_TRUE(container->read(pairingsProvider)[0].paused);
  EXPECT_EQ(indexRows(), rows);
  EXPECT_EQ(db->listOpenConflicts("p1"), conflicts);
  container->notifier(pairingsProvider).resume("p1");
  expectKept(rows, conflicts);

  // Brought back on another remote folder: the index of "r01" is not its.
  auto moved = db->exportSetup(0);
  moved.pairings[0].remotePrefix = "r01/inner";
  runTask(container->read(setupServiceProvider)->applySetup(moved));
  EXPECT_EQ(indexRows(), 0u);
  EXPECT_TRUE(db->listOpenConflicts("p1").empty());
}

// Two pairings stored before overlaps were refused (one account, one inside
// the other on both sides): each run fails, naming the other pairing, and
// neither side changes.
TEST_F(PairingPlaces, PairingsStoredOverOneAnothersFoldersRefuseToRunAndChangeNothing) {
  if (withoutServer("TW_APACHE_WEBDAV_URL", "no WebDAV server")) return;
  syncedWithOneConflict();
  if (HasFatalFailure()) return;
  const auto rows = indexRows();
  auto inner = testing::pairingNamed("p2", account.id);
  inner.name = "Shared";
  inner.localPath = pairing.localPath + "/shared";
  inner.remotePrefix = "r01/shared";
  inner.direction = "twoWay";
  fs::create_directories(inner.localPath);
  writeFile(inner.localPath, "y.txt", "y");
  db->insertPairing(inner);
  container->notifier(pairingsProvider).reload();
  for (const auto& [id, other] : {std::pair("p2", "p1"), std::pair("p1", "Shared")}) {
    SCOPED_TRACE(id);
    auto& controller = container->notifier(syncControllerProvider(id));
    EXPECT_TRUE(runTask(controller.syncNow()));
    const auto* error = std::get_if<StatusError>(&controller.state());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message, StateError(data::pairingOverlapText(other)).what());
    EXPECT_EQ(db->listReports(id).front().status, engine::SyncStatus::failed);
  }
  EXPECT_EQ(filesBelow(pairing.localPath), 6u);
  EXPECT_EQ(filesBelow(serverFolder), 5u);
  EXPECT_FALSE(fs::exists(serverFolder / "shared"));
  EXPECT_EQ(indexRows("p1"), rows);
  EXPECT_EQ(indexRows("p2"), 0u);
}

}  // namespace
}  // namespace tw::app
