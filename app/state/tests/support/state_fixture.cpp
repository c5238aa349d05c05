/*
 * Sets up the values an application container needs and builds the container from them. The
 * fixture keeps shared ownership of the database, secret backend and notification recorder, so
 * tests can inspect them directly and they survive a container rebuild. The helpers at the end
 * make sample records without storing them.
 */
#include "app/state/tests/support/state_fixture.h"

#include "app/services/notifications/notification_service.h"
#include "app/state/startup_values.h"

namespace tw::app::testing {

QCoro::Task<> RecordingNotifications::showCompleted(std::string pairingName, std::int64_t count) {
  // One flat string per call, so tests can compare whole entries: a name of Docs and a count of 3
  // give "completed:Docs:3".
  shown.push_back("completed:" + pairingName + ":" + std::to_string(count));
  co_return;
}
QCoro::Task<> RecordingNotifications::showNeedsAttention(std::string pairingName) {
  shown.push_back("attention:" + pairingName);
  co_return;
}
QCoro::Task<> RecordingNotifications::showSyncFailure(std::string pairingName, std::string error) {
  shown.push_back("failure:" + pairingName + ":" + error);
  co_return;
}

// Members initialise in declaration order, and the container must stay last because
// startupOverrides() reads those before it. Destruction runs in reverse, so the container goes
// before the fixture lets go of the database and its folder.
StateFixture::StateFixture()
    : dbPath((dir.path() / "tarnwicker.db").string()),
      indexPath((dir.path() / "sync_index.db").string()),
      db(std::make_shared<data::AppDatabase>(data::AppDatabase::open(dbPath, [] { return std::string("test-host"); }))),
      secrets(std::make_shared<data::MemoryAsyncSecretBackend>()),
      notifications(std::make_shared<RecordingNotifications>()),
      container(std::make_unique<Container>(startupOverrides())) {}

std::vector<Override> StateFixture::startupOverrides() const {
  return {appDatabaseProvider.overrideWithValue(db),
          secretsProvider.overrideWithValue(std::make_shared<data::AsyncSecretsStore>(secrets)),
          syncIndexDbPathProvider.overrideWithValue(indexPath),
          notificationServiceProvider.overrideWithValue(notifications)};
}

void StateFixture::rebuildContainer(std::vector<Override> extra) {
  auto overrides = startupOverrides();
  for (auto& o : extra) overrides.push_back(std::move(o));
  // The old container is destroyed before its successor exists, so the two never share the
  // database; references taken from the old one end here.
  container.reset();
  container = std::make_unique<Container>(std::move(overrides));
}

data::Pairing pairingNamed(const std::string& id, const std::string& accountId) {
  data::Pairing p;
  p.id = id;
  p.name = id;
  // Only the path is set, for id p1 "/tmp/p1"; no folder is created.
  p.localPath = "/tmp/" + id;
  p.accountId = accountId;
  p.remotePrefix = "remote/" + id;
  p.direction = "twoWay";
  return p;
}

data::Account webdavAccount(const std::string& id, const std::string& label) {
  return data::Account(id, label, data::ProviderKind::webdav,
                       data::StringMap{{"baseUrl", "https://dav.example/"}, {"username", "ann"}});
}

}  // namespace tw::app::testing
