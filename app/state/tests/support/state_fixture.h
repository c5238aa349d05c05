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
#include "engine/tests/support/folder_provider.h"

namespace tw::app::testing {

// Runs `task` to its end on a nested event loop; answers its value or raises
// its failure.
template <class T>
T runTask(QCoro::Task<T> task) {
  QEventLoop loop;
  bool done = false;
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<T>, int, T>> value;
  auto body = [&]() -> QCoro::Task<> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        value = 0;
      } else {
        value = co_await std::move(task);
      }
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
    loop.quit();
  };
  auto running = body();
  if (!done) loop.exec();
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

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
