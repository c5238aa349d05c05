// The diagnostics of the running application from the real shared state:
// the awaited version, the accounts' kinds, the pairings and the categories
// of the errors of those in their error state.
#include "app/services/diagnostics/current_diagnostics.h"

#include <gtest/gtest.h>

#include <QObject>
#include <filesystem>
#include <stdexcept>

#include <qcoro/qcorosignal.h>

#include "app/state/accounts_notifier.h"
#include "app/state/derived_values.h"
#include "app/state/pairings_notifier.h"
#include "app/services/sync_controller/sync_controller.h"
#include "app/state/tests/support/state_fixture.h"

namespace tw::app {
namespace {

namespace fs = std::filesystem;
using testing::runTask;

struct CurrentDiagnosticsTest : testing::StateFixture {
  // With hold the version is answered only after gate's name changes.
  bool hold = false;
  QObject gate;

  CurrentDiagnosticsTest() {
    rebuildContainer({appVersionProvider.overrideWithValue(AppVersionFn([this]() -> QCoro::Task<std::string> {
      if (hold) co_await qCoro(&gate, &QObject::objectNameChanged);
      co_return std::string("2.0.1");
    }))});
  }

  void addPairing(const std::string& id, const std::string& accountId) {
    auto p = testing::pairingNamed(id, accountId);
    p.localPath = (dir.path() / "local" / id).string();
    fs::create_directories(p.localPath);
    container->notifier(pairingsProvider).add(p);
  }
};

TEST_F(CurrentDiagnosticsTest, NothingConfigured) {
  EXPECT_EQ(runTask(currentDiagnostics(*container)),
            "Tarnwicker diagnostics\n"
            "App version: 2.0.1\n"
            "OS: windows\n"
            "Provider: none\n"
            "Pairings: 0\n"
            "Errors: none");
}

TEST_F(CurrentDiagnosticsTest, KindsPairingsAndTheCategoriesOfThePairingsInError) {
  runTask(container->notifier(accountsProvider).add(testing::webdavAccount("acc-1"), {{"password", "pw"}}));
  runTask(container->notifier(accountsProvider).add(testing::webdavAccount("acc-2", "Office"), {{"password", "pw"}}));
  addPairing("p1", "acc-1");
  // Its account is gone: a run of it ends in the error state.
  addPairing("p2", "acc-gone");
  runTask(container->notifier(syncControllerProvider("p2")).syncNow());
  ASSERT_TRUE(std::holds_alternative<StatusError>(container->read(syncControllerProvider("p2"))));
  EXPECT_EQ(runTask(currentDiagnostics(*container)),
            "Tarnwicker diagnostics\n"
            "App version: 2.0.1\n"
            "OS: windows\n"
            "Provider: webdav\n"
            "Pairings: 2\n"
            "Errors: credentials");
}

TEST_F(CurrentDiagnosticsTest, TheStateIsReadOnceTheVersionIsKnown) {
  hold = true;
  auto task = currentDiagnostics(*container);
  addPairing("p1", "acc-1");
  gate.setObjectName("released");
  const std::string text = runTask(std::move(task));
  EXPECT_NE(text.find("App version: 2.0.1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Pairings: 1\n"), std::string::npos) << text;
}

TEST_F(CurrentDiagnosticsTest, AFailingVersionFailsTheTask) {
  rebuildContainer({appVersionProvider.overrideWithValue(
      AppVersionFn([]() -> QCoro::Task<std::string> { throw std::runtime_error("no version"); }))});
  EXPECT_THROW(runTask(currentDiagnostics(*container)), std::runtime_error);
}

}  // namespace
}  // namespace tw::app
