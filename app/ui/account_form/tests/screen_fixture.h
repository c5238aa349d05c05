#pragma once
// Set-up shared by the account form, accounts view and activity view tests:
// a real application database file, the in-memory credential store, an
// index path beside the database, a container supplied with all four, and
// helpers to drive the real widgets by their keys.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/data/app_database.h"
#include "app/data/secrets/async_secrets_store.h"
#include "app/services/notifications/notification_service.h"
#include "app/services/update_service/update_service_provider.h"
#include "app/state/container.h"
#include "app/state/startup_values.h"
#include "app/ui/design_kit/primitives.h"
#include "app/ui/tests/support/ui_test_support.h"
#include "app/ui/theme/metrics.h"
#include "engine/tests/support/test_env.h"

namespace tw::ui::testing {

class SilentNotifications : public app::NotificationService {
 public:
  QCoro::Task<> showCompleted(std::string, std::int64_t) override { co_return; }
  QCoro::Task<> showNeedsAttention(std::string) override { co_return; }
  QCoro::Task<> showSyncFailure(std::string, std::string) override { co_return; }
};

using engine::testing::env;
using engine::testing::withoutServer;

// Runs the event loop until `done` holds or `ms` have passed.
template <typename Pred>
bool waitFor(Pred done, int ms = 5000) {
  return QTest::qWaitFor(done, ms);
}

class ScreenFixture : public ::testing::Test {
 protected:
  ScreenFixture() {
    prepareUi();
    setReducedMotionOverride(true);
    dbPath = (dir.path() + "/tarnwicker.db").toStdString();
    indexPath = (dir.path() + "/sync_index.db").toStdString();
    db = std::make_shared<data::AppDatabase>(data::AppDatabase::open(dbPath, [] { return std::string("test-host"); }));
    secrets = std::make_shared<data::MemoryAsyncSecretBackend>();
    container = std::make_unique<app::Container>(std::vector<app::Override>{
        app::appDatabaseProvider.overrideWithValue(db),
        app::secretsProvider.overrideWithValue(std::make_shared<data::AsyncSecretsStore>(secrets)),
        app::syncIndexDbPathProvider.overrideWithValue(indexPath),
        app::notificationServiceProvider.overrideWithValue(std::make_shared<SilentNotifications>())});
  }
  ~ScreenFixture() override {
    window.reset();
    QApplication::processEvents();
    setReducedMotionOverride(std::nullopt);
  }

  // Every byte of the database files as they are on disk.
  QByteArray databaseBytes() const {
    QByteArray all;
    for (const char* suffix : {"", "-wal", "-journal", "-shm"}) {
      QFile f(QString::fromStdString(dbPath) + suffix);
      if (f.open(QIODevice::ReadOnly)) all += f.readAll();
    }
    return all;
  }

  template <typename W = QWidget>
  W* find(const QString& key) const {
    return findKey<W>(window.get(), key);
  }
  // A click in the middle of the control with that key.
  void click(const QString& key) {
    QWidget* w = find(key);
    ASSERT_TRUE(w == nullptr || w->isVisible()) << key.toStdString();
    clickOn(w, key);
  }
  // Whether some shown text block or announced widget reads `text`.
  bool showsText(const QString& text) const {
    for (auto* t : window->findChildren<TextBlock*>())
      if (t->text() == text) return true;
    for (auto* w : window->findChildren<QWidget*>())
      if (w->accessibleName() == text) return true;
    return false;
  }
  bool tappable(const QString& key) const {
    auto* t = find<Tappable>(key);
    return t != nullptr && t->tappable();
  }

  QTemporaryDir dir;
  std::string dbPath;
  std::string indexPath;
  std::shared_ptr<data::AppDatabase> db;
  std::shared_ptr<data::MemoryAsyncSecretBackend> secrets;
  std::unique_ptr<app::Container> container;
  std::unique_ptr<QWidget> window;
};

}  // namespace tw::ui::testing
