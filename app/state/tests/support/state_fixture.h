#pragma once
// Shared set-up for the application-layer tests: a real application
// database on a temporary file, the in-memory credential store, an index
// path beside the database and a container supplied with all four.

#include <gtest/gtest.h>
#include <QEventLoop>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/data/app_database.h"
#include "app/data/secrets/async_secrets_store.h"
#include "app/services/notifications/notification_service.h"
#include "app/state/container.h"
#include "app/state/tests/support/run_task.h"
#include "engine/tests/support/folder_provider.h"

namespace tw::app::testing {

// Records what the coordinator would show.
class RecordingNotifications : public NotificationService {
 public:
  QCoro::Task<> showCompleted(std::string pairingName, std::int64_t count) override;
  QCoro::Task<> showNeedsAttention(std::string pairingName) override;
  QCoro::Task<> showSyncFailure(std::string pairingName, std::string error) override;
  std::vector<std::string> shown;
};

class StateFixture : public ::testing::Test {
 protected:
  StateFixture();
  // The four start-up values of this fixture.
  std::vector<Override> startupOverrides() const;
  // A new container with the start-up values and `extra` (e.g. a runner).
  void rebuildContainer(std::vector<Override> extra);

  engine::testing::TempDir dir;
  std::string dbPath;
  std::string indexPath;
  std::shared_ptr<data::AppDatabase> db;
  std::shared_ptr<data::MemoryAsyncSecretBackend> secrets;
  std::shared_ptr<RecordingNotifications> notifications;
  std::unique_ptr<Container> container;
};

// A pairing with the given id, named after it, on a local folder of the
// same name.
data::Pairing pairingNamed(const std::string& id, const std::string& accountId = "acc-1");
// A WebDAV account with the given id.
data::Account webdavAccount(const std::string& id, const std::string& label = "Home");

}  // namespace tw::app::testing
