#pragma once
// The application end-to-end fixture: starts the application with the
// start-up steps of the tarnwicker executable in a temporary application-
// support folder (XDG_DATA_HOME), with the production services, the real
// Secret Service and the loopback test servers, and drives its window by
// the controls' keys. The folder dialog is the one platform service
// scripted here: a chooser that answers the folder the test names.
//
// Threading: the test thread is the event loop's.

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app/startup.h"
#include "app/data/models.h"
#include "app/services/notifications/tests/fake_notification_server.h"
#include "app/state/pairing_status.h"
#include "app/ui/tests/support/ui_test_support.h"
#include "engine/src/provider/remote_provider.h"

namespace tw::app_e2e {

// The fake notification server of the run; none when the bus had no room.
void setNotificationServer(app::testing::FakeNotificationServer* server);
app::testing::FakeNotificationServer* notificationServer();

enum class Kind { webdav, sftp, s3 };

// One scenario's storage on its loopback server: what the account form is
// given and the pairing's remote folder there (a folder of its own).
struct Remote {
  Kind kind = Kind::webdav;
  QString providerKey;
  std::vector<std::pair<QString, QString>> fields;
  bool turnHttpsOff = false;
  std::string folder;
};
// The remote of `kind`, or none with the missing variable's name.
std::optional<Remote> remoteFor(Kind kind, const std::string& stem, std::string* missing);
// The remote of `kind`, or none with the test ended: failed where the test
// servers were started (TW_TEST_SERVERS), skipped otherwise.
std::optional<Remote> requireRemote(Kind kind, const std::string& stem);
const char* kindName(Kind kind);

class AppE2E : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The steps of the executable's main: launch screen, state, interface.
  void startApp();
  // What the executable does after its event loop has ended.
  void quitApp();
  // A fresh application-support folder for the next start.
  void useFreshDataHome();

  QWidget* window() const;
  app::Container& container() const;
  template <typename W = QWidget>
  W* find(const QString& key) const {
    return ui::testing::findKey<W>(window(), key);
  }
  // The visible control with that key, waited for.
  QWidget* shown(const QString& key, int ms = 20000);
  bool gone(const QString& key, int ms = 20000);
  void click(const QString& key);
  // Replaces a text field's text by typing into it.
  void type(const QString& key, const QString& text);
  void shot(const QString& name);
  bool waitUntil(const std::function<bool()>& done, int ms = 60000);

  // Onboarding's "Get started" and the account form that follows it;
  // answers the saved account.
  data::Account getStartedWithAccount(const Remote& remote);
  // The account form from the accounts section.
  data::Account addAccount(const Remote& remote);
  // Fills the opened account form, tests it ("Connected.") and saves.
  data::Account fillAccountForm(const Remote& remote);
  // The pairing form from the sidebar; `direction` is the segment index
  // (0 push, 1 pull, 2 two-way), `schedule` the Run field's entry text.
  data::Pairing addPairing(const QString& name, const std::filesystem::path& local, const std::string& remoteFolder,
                           int direction, const QString& schedule = {});
  // Opens the pairing's detail page from the pairings list.
  void openPairing(const std::string& id);
  void back();
  // The detail page's sync button; waits for the run's report.
  engine::SyncReport syncFromDetail(const std::string& id);
  std::optional<engine::SyncReport> lastReport(const std::string& id) const;
  app::PairingStatus status(const std::string& id) const;
  // Waits for a report other than `before`.
  std::optional<engine::SyncReport> waitForReport(const std::string& id, const std::optional<engine::SyncReport>& before,
                                                  int ms = 90000);

  // A provider on the pairing's remote folder, built from its stored spec
  // as the application builds one.
  std::unique_ptr<engine::RemoteProvider> remoteOf(const std::string& pairingId);
  std::map<std::string, std::string> remoteFiles(const std::string& pairingId);
  void putRemoteFile(const std::string& pairingId, const std::string& relPath, const std::string& content);
  // Makes the remote folder where the server needs it before the first run.
  void prepareRemote(const Remote& remote);

  static std::map<std::string, std::string> localFiles(const std::filesystem::path& root);
  static void writeFile(const std::filesystem::path& file, const std::string& content);

  std::filesystem::path path(const std::string& name) const;

  QTemporaryDir root_;
  int dataHomes_ = 0;
  int quits_ = 0;
  std::unique_ptr<ui::Startup> startup_;
};

}  // namespace tw::app_e2e
