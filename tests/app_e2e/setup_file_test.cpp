// A setup carried to a fresh machine: the setup exported to a file from the
// settings screen's "Export setup" (in Qt's own save dialog), the application
// quit and started again on a fresh application-support folder, the file
// opened from onboarding's "open a setup file" in the open dialog: the account
// and the pairing are back, the pairing paused, and its credentials must be
// given again.
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QPushButton>
#include <QLineEdit>
#include <QTest>
#include <cstdlib>
#include <fstream>

#include "app/l10n/app_localizations.h"
#include "app/state/accounts_notifier.h"
#include "app/state/pairings_notifier.h"
#include "app/state/startup_values.h"
#include "app/state/sync_values.h"
#include "app/state/tests/support/run_task.h"
#include "app/data/secrets/async_secrets_store.h"
#include "app/ui/design_kit/transient_message.h"
#include "tests/app_e2e/app_e2e_fixture.h"

namespace tw::app_e2e {
namespace {

namespace fs = std::filesystem;

class SetupFile : public AppE2E {
 protected:
  // Answers the file dialog the application shows with `file`, typed into
  // its name field.
  void answerFileDialog(const fs::path& file) {
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
          dialog = window()->findChild<QFileDialog*>();
          return dialog != nullptr && dialog->isVisible();
        },
        20000))
        << "no file dialog";
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr) << "not Qt's own dialog";
    // A user types into the name field of the dialog they look at: the
    // dialog's window active and its name field holding the focus, which
    // the dialog gives it as it shows. Until then the field is no one's:
    // as the name is set, the dialog selects the existing file it names and,
    // the field not holding the focus, puts that file's bare name in it at
    // once, while its own folder is another. The X server makes the window
    // active some time after it shows, later on a loaded machine.
    const auto typable = [&] { return dialog->isActiveWindow() && name->hasFocus(); };
    ASSERT_TRUE(waitUntil(typable, 20000)) << "the file dialog never took the focus";
    shot(QStringLiteral("setup-file-dialog-") + (dialog->acceptMode() == QFileDialog::AcceptSave ? "save" : "open"));
    // The picture ran the event loop: the field must still be the user's.
    ASSERT_TRUE(typable()) << "the file dialog lost the focus";
    // Set, not typed: typing opens the name field's completer as soon as the
    // dialog's model has read the folder, and that popup takes the click on
    // the accept button below for itself (a popup closes on a click outside).
    name->setText(QString::fromStdString(file.string()));
    EXPECT_EQ(name->text().toStdString(), file.string());
    // The dialog's own accept button (Save or Open).
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(buttons, nullptr);
    QPushButton* accept = buttons->button(dialog->acceptMode() == QFileDialog::AcceptSave ? QDialogButtonBox::Save
                                                                                          : QDialogButtonBox::Open);
    ASSERT_NE(accept, nullptr);
    ASSERT_TRUE(waitUntil([&] { return accept->isEnabled(); }, 10000));
    QPointer<QFileDialog> watched(dialog);
    QTest::mouseClick(accept, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return watched.isNull() || !watched->isVisible(); }))
        << "the dialog stayed open with " << name->text().toStdString();
  }
};

TEST_F(SetupFile, ExportedThenImportedOnAFreshMachine) {
  auto remote = requireRemote(Kind::webdav, "app-e2e-setup");
  if (!remote) return;
  startApp();
  const data::Account account = getStartedWithAccount(*remote);
  ASSERT_FALSE(account.id.empty());
  prepareRemote(*remote);
  const fs::path local = path("local");
  fs::create_directories(local);
  const data::Pairing pairing = addPairing(QStringLiteral("Carried"), local, remote->folder, 2);
  ASSERT_FALSE(pairing.id.empty());

  const fs::path file = path("carried-setup.json");
  click(QStringLiteral("sidebar-settings"));
  click(QStringLiteral("export-setup"));
  answerFileDialog(file);
  const QString exported = QString::fromUtf8(l10n::AppLocalizationsEn().setupExportedMessage());
  ASSERT_TRUE(waitUntil([&] { return ui::transientMessageOf(window()) == exported; }))
      << "file written: " << fs::exists(file) << ", dialogs: " << window()->findChildren<QFileDialog*>().size()
      << ", message: " << ui::transientMessageOf(window()).toStdString();
  shot(QStringLiteral("setup-exported"));
  ASSERT_TRUE(fs::exists(file));
  {
    const std::string text = [&] {
      std::ifstream in(file);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    EXPECT_EQ(text.find(qEnvironmentVariable("TW_APACHE_WEBDAV_PASSWORD").toStdString()), std::string::npos)
        << "the setup file holds the password";
  }
  quitApp();

  // A fresh machine: a new application-support folder and a keyring that
  // holds nothing for the account.
  useFreshDataHome();
  startApp();
  app::testing::runTask(container().read(app::secretsProvider)->deleteSecret(account.id));
  ASSERT_NE(shown(QStringLiteral("onboarding-open-setup")), nullptr);
  click(QStringLiteral("onboarding-open-setup"));
  answerFileDialog(file);
  ASSERT_TRUE(gone(QStringLiteral("onboarding-screen"), 30000));
  ASSERT_NE(shown(QStringLiteral("sidebar-pairings")), nullptr);

  const auto accounts = container().read(app::accountsProvider);
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts.front().id, account.id);
  EXPECT_EQ(accounts.front().label, account.label);
  EXPECT_EQ(accounts.front().settings, account.settings);
  const auto pairings = container().read(app::pairingsProvider);
  ASSERT_EQ(pairings.size(), 1u);
  EXPECT_EQ(pairings.front().id, pairing.id);
  EXPECT_EQ(pairings.front().name, "Carried");
  EXPECT_EQ(pairings.front().remotePrefix, remote->folder);
  EXPECT_TRUE(pairings.front().paused);
  // No credentials: nothing can reach the storage until they are typed in.
  EXPECT_FALSE(app::testing::runTask(container().readAsync(app::remoteSpecForPairingProvider(pairing.id))).has_value());
  click(QStringLiteral("sidebar-pairings"));
  EXPECT_NE(shown(QString::fromStdString("pairing-" + pairing.id)), nullptr);
  shot(QStringLiteral("setup-imported-pairings"));
  click(QStringLiteral("sidebar-accounts"));
  EXPECT_NE(shown(QString::fromStdString("account-" + account.id)), nullptr);
  shot(QStringLiteral("setup-imported-accounts"));
}

}  // namespace
}  // namespace tw::app_e2e
