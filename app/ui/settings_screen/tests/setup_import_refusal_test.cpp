// An import asked for while another setup is being applied (begun by a view
// of the settings before the section was rebuilt) is refused with a
// transient message, not silently: before the file dialog when the other one
// is already under way, after it when the other one began meanwhile.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <fstream>

#include <qcoro/qcorosignal.h>

#include "app/services/setup_service/setup_service.h"
#include "app/state/accounts_notifier.h"
#include "app/state/derived_values.h"
#include "app/state/startup_values.h"
#include "app/state/tests/support/qt_wait.h"
#include "app/state/tests/support/run_task.h"
#include "app/state/tests/support/state_fixture.h"
#include "app/ui/design_kit/primitives.h"
#include "app/ui/design_kit/transient_message.h"
#include "app/ui/settings_screen/settings_view.h"
#include "app/ui/tests/support/ui_test_support.h"
#include "app/ui/theme/localizations_scope.h"

namespace tw::ui {
namespace {

// The open dialog, answered with `openPath` once `gate` is renamed.
class HeldOpenDialog : public app::SetupFileApi {
 public:
  QCoro::Task<std::optional<std::string>> open() override {
    ++opened;
    co_await qCoro(&gate, &QObject::objectNameChanged);
    co_return std::optional<std::string>(openPath);
  }
  QCoro::Task<std::optional<std::string>> save() override { co_return std::nullopt; }
  void release() { gate.setObjectName(gate.objectName() + "x"); }
  std::optional<std::string> openPath;
  int opened = 0;
  QObject gate;
};

struct SetupImportRefusal : app::testing::StateFixture {
  std::shared_ptr<HeldOpenDialog> files = std::make_shared<HeldOpenDialog>();
  // The first application waits here for runs to drain until it is renamed.
  QObject drained;
  std::unique_ptr<QWidget> window;

  void SetUp() override {
    testing::prepareUi();
    rebuildContainer({
        app::setupFileApiProvider.overrideWithValue(std::static_pointer_cast<app::SetupFileApi>(files)),
        app::appVersionProvider.overrideWithValue(
            app::AppVersionFn([]() -> QCoro::Task<std::string> { co_return std::string("1.4.2"); })),
        app::setupCoordinationProvider.overrideWithValue(app::SetupCoordination{
            .clearSchedules = [] {},
            .whenIdle = [this]() -> QCoro::Task<> { co_await qCoro(&drained, &QObject::objectNameChanged); }}),
    });
    window = testing::makeWindow({1100, 820});
    installLocalizations(window.get(), l10n::AppLocalizationsEn());
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SettingsView(*container));
    QApplication::processEvents();
  }
  void TearDown() override {
    window.reset();
    QApplication::processEvents();
  }

  std::shared_ptr<app::SetupService> service() { return container->read(app::setupServiceProvider); }
  void tapImport() {
    Tappable* import = nullptr;
    for (auto* t : window->findChildren<Tappable*>("import-setup"))
      if (t->isVisible()) import = t;
    ASSERT_NE(import, nullptr);
    ASSERT_TRUE(import->tappable());
    QTest::mouseClick(import, Qt::LeftButton, {}, import->rect().center());
  }
  std::string setupFile() {
    data::SetupDocument doc;
    doc.exportedAtUs = 1'700'000'000'000'000;
    doc.accounts.push_back(app::testing::webdavAccount("acc-1", "Home"));
    auto path = (dir.path() / "setup.json").string();
    std::ofstream(path, std::ios::binary) << doc.encodeFile();
    return path;
  }
  QString message() const { return transientMessageOf(window.get()); }
  QString refusal() const { return QString::fromUtf8(l10n::AppLocalizationsEn().setupApplyUnderWayMessage()); }
};

TEST_F(SetupImportRefusal, WhileAnotherIsAppliedTheImportSaysSoBeforeTheDialog) {
  auto first = service()->applySetup(container->read(app::appDatabaseProvider)->exportSetup(0));
  ASSERT_TRUE(service()->applying());
  tapImport();
  TW_WAIT(message() == refusal());
  EXPECT_EQ(files->opened, 0);
  drained.setObjectName("drained");
  app::testing::runTask(std::move(first));
  EXPECT_FALSE(service()->applying());
}

TEST_F(SetupImportRefusal, AnApplicationBegunWhileTheDialogIsOpenRefusesTheFileChosen) {
  files->openPath = setupFile();
  tapImport();
  TW_WAIT(files->opened == 1);
  auto first = service()->applySetup(container->read(app::appDatabaseProvider)->exportSetup(0));
  files->release();
  TW_WAIT(message() == refusal());
  // Nothing of the chosen file arrived.
  EXPECT_TRUE(container->read(app::accountsProvider).empty());
  drained.setObjectName("drained");
  app::testing::runTask(std::move(first));
}

}  // namespace
}  // namespace tw::ui
