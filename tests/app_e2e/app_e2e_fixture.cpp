/*
 * Drives the real application through its widgets and checks the outcome in its state and on local
 * and remote storage. A test gets a remote from the environment, starts the app on a fresh data
 * directory, then creates accounts and pairings by clicking and typing on widgets found by object
 * name. Helpers wait by polling a condition while events are processed, so asynchronous work can
 * finish between steps. Results are read from the app's container, while remote contents are read
 * through a provider built separately from the pairing's spec. Shutdown lets sync work settle
 * before the start-up object and its container go away.
 */
#include "tests/app_e2e/app_e2e_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "app/services/provider_factory/provider_factory.h"
#include "app/services/sync_coordinator/sync_coordinator_provider.h"
#include "app/state/accounts_notifier.h"
#include "app/state/pairings_notifier.h"
#include "app/state/sync_values.h"
#include "app/state/tests/support/run_task.h"
#include "app/ui/design_kit/primitives.h"
#include "app/ui/native_sheet/native_sheet.h"
#include "app/ui/pairing_form/folder_chooser.h"
#include "app/ui/tests/support/picture_check.h"
#include "app/ui/tests/support/ui_test_support.h"
#include "engine/tests/support/test_env.h"
#include "providers/http/http_client.h"
#include "providers/webdav/src/uri.h"
#include "tests/e2e/remote_target.h"

namespace tw::app_e2e {

namespace fs = std::filesystem;

namespace {

// A plain pointer that is stored and handed out but not deleted here, so whoever sets it keeps the
// server alive and may set null again.
app::testing::FakeNotificationServer* gNotifications = nullptr;

using engine::testing::env;

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

// The folder dialog: answers the folder the test put in `next`.
class ScriptedFolders : public ui::FolderChooser {
 public:
  // Ignores the parent widget and completes without suspending. The answer is a copy, so `next`
  // stays set for a later call; while it is unset the chooser returns an empty optional.
  QCoro::Task<std::optional<QString>> chooseDirectory(QWidget*) override { co_return std::optional<QString>(next); }
  std::optional<QString> next;
};

// Shared with the installed chooser, so a test can change `next` after the app is running and the
// form's next request sees it.
std::shared_ptr<ScriptedFolders> gFolders;

}  // namespace

void setNotificationServer(app::testing::FakeNotificationServer* server) {
  gNotifications = server;
}

app::testing::FakeNotificationServer* notificationServer() {
  return gNotifications;
}

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::webdav:
      return "webdav";
    case Kind::sftp:
      return "sftp";
    case Kind::s3:
      return "s3";
  }
  // Reached for a value outside the enumerators; the switch has no default.
  return "";
}

// Builds the account data for one kind from environment variables. Returns an empty optional when
// a variable is absent and writes its name to `missing`, which must therefore not be null.
std::optional<Remote> remoteFor(Kind kind, const std::string& stem, std::string* missing) {
  // Stops at the first absent name, so `missing` names one variable even when several are unset.
  // It has to pass before the `*env(...)` reads below, which dereference the optional values.
  auto need = [&](std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (!env(n)) {
        *missing = n;
        return false;
      }
    return true;
  };
  Remote r;
  r.kind = kind;
  // Object name of the entry clicked in the provider chooser, for example "provider-sftp".
  r.providerKey = QStringLiteral("provider-") + kindName(kind);
  r.folder = e2e::uniqueName(stem);
  switch (kind) {
    case Kind::webdav:
      if (!need({"TW_APACHE_WEBDAV_URL", "TW_APACHE_WEBDAV_USER", "TW_APACHE_WEBDAV_PASSWORD", "TW_APACHE_WEBDAV_DIR"}))
        return std::nullopt;
      // The keys are form field names: fillAccountForm puts "field-" in front, so "baseUrl" is
      // typed into "field-baseUrl".
      r.fields = {{"label", "Apache"},
                  {"baseUrl", qs(*env("TW_APACHE_WEBDAV_URL"))},
                  {"username", qs(*env("TW_APACHE_WEBDAV_USER"))},
                  {"password", qs(*env("TW_APACHE_WEBDAV_PASSWORD"))}};
      break;
    case Kind::sftp:
      if (!need({"SSHD_HOST", "SSHD_PORT", "SSHD_USER", "SSHD_PASSWORD", "SSHD_ROOT"})) return std::nullopt;
      r.fields = {{"label", "sshd"},
                  {"host", qs(*env("SSHD_HOST"))},
                  {"port", qs(*env("SSHD_PORT"))},
                  {"username", qs(*env("SSHD_USER"))},
                  {"basePath", qs(*env("SSHD_ROOT"))},
                  {"password", qs(*env("SSHD_PASSWORD"))}};
      break;
    case Kind::s3:
      if (!need({"TW_S3_ENDPOINT", "TW_S3_PORT", "TW_S3_REGION", "TW_S3_BUCKET", "TW_S3_ACCESS_KEY", "TW_S3_SECRET_KEY"}))
        return std::nullopt;
      r.fields = {{"label", "Bucket"},
                  {"endpoint", qs(*env("TW_S3_ENDPOINT"))},
                  {"port", qs(*env("TW_S3_PORT"))},
                  {"region", qs(*env("TW_S3_REGION"))},
                  {"bucket", qs(*env("TW_S3_BUCKET"))},
                  {"accessKey", qs(*env("TW_S3_ACCESS_KEY"))},
                  {"secretKey", qs(*env("TW_S3_SECRET_KEY"))}};
      // Makes fillAccountForm click "field-useSsl" once after the other fields are filled in.
      r.turnHttpsOff = true;
      // Puts the test folders in the bucket under one common prefix: a folder "x" becomes
      // "app-e2e/x".
      r.folder = "app-e2e/" + r.folder;
      break;
  }
  return r;
}

// Turns an absent variable into a skip or a failure of the test. The empty optional is still
// returned afterwards, so the caller has to check it and leave.
std::optional<Remote> requireRemote(Kind kind, const std::string& stem) {
  std::string missing;
  auto remote = remoteFor(kind, stem, &missing);
  if (!remote) engine::testing::skipOrFail(missing + " missing", missing + " missing");
  return remote;
}

void AppE2E::SetUp() {
  // Leaving here keeps `startup_` empty. TearDown still runs after a skipped set-up, and quitApp
  // then returns at once.
  if (engine::testing::withoutSecretService("no Secret Service (run through run_app_e2e.sh)")) return;
  ASSERT_TRUE(root_.isValid());
  ui::testing::screenshotDir(QStringLiteral("app_e2e"));
  gFolders = std::make_shared<ScriptedFolders>();
  ui::installFolderChooser(gFolders);
  useFreshDataHome();
}

void AppE2E::TearDown() {
  // The app goes first, so its forms no longer exist when the chooser they ask is removed.
  quitApp();
  ui::installFolderChooser(nullptr);
  gFolders.reset();
}

void AppE2E::useFreshDataHome() {
  // The counter grows with each call, so a second call within one test yields a new directory and
  // the next start finds none of the earlier data.
  const QString home = QDir(root_.path()).filePath(QStringLiteral("data-%1").arg(++dataHomes_));
  QDir().mkpath(home);
  // The variable applies to the whole process and stays set after the call, so this belongs before
  // startApp.
  qputenv("XDG_DATA_HOME", home.toUtf8());
}

void AppE2E::startApp() {
  ui::StartupOptions options;
  // The quit entry and a closed window end the test's start instead of the
  // test binary.
  options.quitApplication = [this] { ++quits_; };
  startup_ = std::make_unique<ui::Startup>(std::move(options));
  startup_->showLaunchScreen();
  // The launch screen has to be drawn before state is opened, and state has to be open before the
  // interface starts. runTask carries each coroutine to its end before the next step.
  app::testing::runTask(startup_->launchScreenDrawn());
  startup_->openState();
  app::testing::runTask(startup_->startInterface());
  // A failed assertion leaves this function but not the test calling it, so the calls after
  // startApp would still run.
  ASSERT_NE(startup_->bridge(), nullptr);
  EXPECT_TRUE(QTest::qWaitForWindowExposed(startup_->window(), 10000));
}

// Safe to call twice or without a start: it returns when there is no start-up object. A test may
// quit, then call startApp again on the same data directory to check what was kept.
void AppE2E::quitApp() {
  if (!startup_) return;
  // The executable runs no event loop after its start-up object is gone; a
  // test does. A run request whose report is in may still have steps to
  // finish that read the container, so they finish first.
  if (startup_->bridge() != nullptr) {
    app::testing::runTask(container().read(app::syncCoordinatorProvider)->whenIdle());
    QCoreApplication::sendPostedEvents();
    QApplication::processEvents();
  }
  // Workers get up to ten seconds to stop while the objects created at start-up still exist; the
  // reset that follows destroys those.
  ui::stopSyncWorkers(std::chrono::seconds(10));
  startup_.reset();
  QApplication::processEvents();
}

QWidget* AppE2E::window() const {
  return startup_ ? startup_->window() : nullptr;
}

// Needs a started app: unlike window(), this dereferences `startup_` without a check.
app::Container& AppE2E::container() const {
  return startup_->container();
}

// Tests the condition first, then keeps processing events and testing again until it holds or the
// time is up. The condition must therefore be cheap and repeatable; the result is false on
// timeout.
bool AppE2E::waitUntil(const std::function<bool()>& done, int ms) {
  return QTest::qWaitFor(done, ms);
}

// Several widgets may carry the same object name, for instance a hidden copy on another page, so
// the first visible one is taken. Null means none became visible in time.
QWidget* AppE2E::shown(const QString& key, int ms) {
  QWidget* found = nullptr;
  waitUntil(
      [&] {
        for (QWidget* w : window()->findChildren<QWidget*>(key))
          if (w->isVisible()) {
            found = w;
            return true;
          }
        return false;
      },
      ms);
  return found;
}

// True when no widget has the name and also when those that have it are hidden, so a page that is
// kept but not displayed counts as gone.
bool AppE2E::gone(const QString& key, int ms) {
  return waitUntil(
      [&] {
        for (QWidget* w : window()->findChildren<QWidget*>(key))
          if (w->isVisible()) return false;
        return true;
      },
      ms);
}

void AppE2E::click(const QString& key) {
  // A control drawn while its screen is busy takes no tap; the screen
  // rebuilds it once it is free.
  QWidget* w = nullptr;
  waitUntil(
      [&] {
        // Looked up afresh on each round with no waiting time of its own, because a rebuild may
        // have replaced the widget found before.
        w = shown(key, 0);
        // The cast gives null both for a missing widget and for one of another type. The next line
        // separates them: another visible widget is accepted as it is, a Tappable must also report
        // itself ready.
        auto* tappable = qobject_cast<ui::Tappable*>(w);
        return w != nullptr && (tappable == nullptr || tappable->tappable());
      },
      20000);
  ASSERT_NE(w, nullptr) << "no visible control " << key.toStdString();
  QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// Replaces the field's contents through key events, so input handling in the widget runs as it
// would for a user.
void AppE2E::type(const QString& key, const QString& text) {
  QWidget* w = shown(key);
  ASSERT_NE(w, nullptr) << "no visible field " << key.toStdString();
  if (auto* line = qobject_cast<QLineEdit*>(w)) {
    line->setFocus();
    // Selecting and pressing Backspace clears a preset value, such as a default port, that the
    // typed text would otherwise be added to.
    line->selectAll();
    QTest::keyClick(line, Qt::Key_Backspace);
    QTest::keyClicks(line, text);
    // Catches characters that a validator, mask or length limit has refused.
    EXPECT_EQ(line->text(), text) << key.toStdString();
  } else if (auto* multi = qobject_cast<QPlainTextEdit*>(w)) {
    multi->setFocus();
    multi->selectAll();
    QTest::keyClick(multi, Qt::Key_Backspace);
    QTest::keyClicks(multi, text);
  } else {
    ADD_FAILURE() << key.toStdString() << " is no text field";
  }
}

void AppE2E::shot(const QString& name) {
  // Sheets are pictured at rest, not halfway through their fade.
  waitUntil(
      [&] {
        for (auto* sheet : window()->findChildren<ui::NativeSheet*>())
          if (sheet->isVisible() && (sheet->closing() || sheet->progress() < 1.0)) return false;
        return true;
      },
      5000);
  // What the X server shows, not a fresh rendering of the widgets, checked
  // against the texts painted for it.
  ui::testing::checkShot(window(), QStringLiteral("app_e2e"), name, {}, true);
}

// The route for a first start, where onboarding is on screen; addAccount takes the sidebar route.
// Both end in the same form.
data::Account AppE2E::getStartedWithAccount(const Remote& remote) {
  click(QStringLiteral("onboarding-get-started"));
  // The home screen opens the account form after its first frame: the
  // provider chooser first.
  EXPECT_NE(shown(remote.providerKey), nullptr);
  return fillAccountForm(remote);
}

data::Account AppE2E::addAccount(const Remote& remote) {
  click(QStringLiteral("sidebar-accounts"));
  click(QStringLiteral("add-account"));
  return fillAccountForm(remote);
}

// Expects the provider chooser to be open. Picks the kind, fills in the form, tests the
// connection, saves, and returns the stored account.
data::Account AppE2E::fillAccountForm(const Remote& remote) {
  // Counted before saving, so that the wait below can recognise the new account by the list
  // growing by one.
  const auto before = container().read(app::accountsProvider).size();
  click(remote.providerKey);
  EXPECT_NE(shown(QStringLiteral("account-form")), nullptr);
  for (const auto& [key, value] : remote.fields) type(QStringLiteral("field-") + key, value);
  if (remote.turnHttpsOff) click(QStringLiteral("field-useSsl"));
  click(QStringLiteral("account-form-test"));
  // The result label may not exist yet or may hold another message, so both are polled until the
  // text is "Connected.". On failure the message shows what the label said last.
  EXPECT_TRUE(waitUntil([&] {
    auto* result = find(QStringLiteral("account-form-result"));
    return result != nullptr && result->accessibleName() == QStringLiteral("Connected.");
  })) << (find(QStringLiteral("account-form-result")) ? find(QStringLiteral("account-form-result"))->accessibleName().toStdString()
                                                      : std::string("no result"));
  shot(QStringLiteral("%1-account-tested").arg(kindName(remote.kind)));
  click(QStringLiteral("account-form-save"));
  EXPECT_TRUE(waitUntil([&] { return container().read(app::accountsProvider).size() == before + 1; }));
  EXPECT_TRUE(gone(QStringLiteral("account-form")));
  const auto accounts = container().read(app::accountsProvider);
  // The new account is taken to be the last in the list. An empty list gives a default account,
  // since back() on it would be undefined.
  return accounts.empty() ? data::Account{} : accounts.back();
}

// Creates a pairing through the form and returns it as stored, or a default one if none appeared.
// An empty `schedule` leaves the form's preset alone.
data::Pairing AppE2E::addPairing(const QString& name, const fs::path& local, const std::string& remoteFolder,
                                 int direction, const QString& schedule) {
  // Keeps the whole list and not just its size, because the new pairing is found at the end by its
  // id.
  const auto before = container().read(app::pairingsProvider);
  click(QStringLiteral("sidebar-pairings"));
  click(QStringLiteral("sidebar-newPairing"));
  type(QStringLiteral("pairing-name"), name);
  // Must be set before the click, which makes the form ask the chooser.
  gFolders->next = QString::fromStdString(local.string());
  click(QStringLiteral("pairing-choose-folder"));
  // The account by keyboard: the first entry.
  auto* account = qobject_cast<QComboBox*>(shown(QStringLiteral("pairing-account")));
  EXPECT_NE(account, nullptr);
  if (account != nullptr) {
    account->setFocus();
    QTest::keyClick(account, Qt::Key_Home);
    // Covers a box that still has no current entry after Home; Down then moves to the first one.
    if (account->currentIndex() < 0) QTest::keyClick(account, Qt::Key_Down);
    EXPECT_EQ(account->currentIndex(), 0);
  }
  type(QStringLiteral("pairing-remote-folder"), QString::fromStdString(remoteFolder));
  click(QStringLiteral("pairing-direction-%1").arg(direction));
  if (!schedule.isEmpty()) {
    auto* run = qobject_cast<QComboBox*>(shown(QStringLiteral("pairing-schedule")));
    EXPECT_NE(run, nullptr);
    if (run != nullptr) {
      // The position is also the number of key presses: for index 2, Home goes to 0 and two Downs
      // reach 2. An unknown text gives -1, which fails the check and presses no Down.
      const int i = run->findText(schedule);
      EXPECT_GE(i, 0) << schedule.toStdString();
      run->setFocus();
      QTest::keyClick(run, Qt::Key_Home);
      for (int k = 0; k < i; ++k) QTest::keyClick(run, Qt::Key_Down);
      EXPECT_EQ(run->currentText(), schedule);
    }
  }
  shot(QStringLiteral("pairing-form-") + name);
  click(QStringLiteral("pairing-save"));
  EXPECT_TRUE(waitUntil([&] { return container().read(app::pairingsProvider).size() == before.size() + 1; }));
  EXPECT_TRUE(gone(QStringLiteral("pairing-save")));
  // Picks the pairing whose id was not there before, so the result doesn't depend on the order of
  // the list.
  for (const auto& p : container().read(app::pairingsProvider)) {
    bool old = false;
    for (const auto& b : before) old = old || b.id == p.id;
    if (!old) return p;
  }
  return {};
}

void AppE2E::openPairing(const std::string& id) {
  click(QStringLiteral("sidebar-pairings"));
  click(QString::fromStdString("pairing-" + id));
  EXPECT_NE(shown(QStringLiteral("pairingDetailScreen")), nullptr);
}

void AppE2E::back() {
  click(QStringLiteral("backAction"));
  EXPECT_TRUE(gone(QStringLiteral("pairingDetailScreen")));
}

app::PairingStatus AppE2E::status(const std::string& id) const {
  return container().read(app::syncControllerProvider(id));
}

// Empty while the pairing is in any state but idle, and also when it is idle without a report.
std::optional<engine::SyncReport> AppE2E::lastReport(const std::string& id) const {
  const auto s = status(id);
  if (const auto* idle = std::get_if<app::StatusIdle>(&s)) return idle->lastReport;
  return std::nullopt;
}

// `before` must be read before the run is started, otherwise a quick run's report could be
// mistaken for the old one. With an empty `before`, any report ends the wait.
std::optional<engine::SyncReport> AppE2E::waitForReport(const std::string& id,
                                                        const std::optional<engine::SyncReport>& before, int ms) {
  std::optional<engine::SyncReport> report;
  waitUntil(
      [&] {
        const auto s = status(id);
        const auto* idle = std::get_if<app::StatusIdle>(&s);
        if (idle == nullptr || !idle->lastReport || idle->lastReport == before) return false;
        report = idle->lastReport;
        return true;
      },
      ms);
  return report;
}

engine::SyncReport AppE2E::syncFromDetail(const std::string& id) {
  const auto before = lastReport(id);
  click(QStringLiteral("detail-sync"));
  auto report = waitForReport(id, before);
  EXPECT_TRUE(report.has_value()) << "no report; status index " << status(id).index();
  // A timeout is recorded as a failure above and yields a default report, so the test continues
  // without dereferencing an empty optional.
  return report.value_or(engine::SyncReport{});
}

// Builds a second provider from the pairing's stored spec, with a known-hosts path of its own
// under the test root. The caller owns it and hands it to disposeProvider; null means no spec was
// found.
std::unique_ptr<engine::RemoteProvider> AppE2E::remoteOf(const std::string& pairingId) {
  auto spec = app::testing::runTask(container().readAsync(app::remoteSpecForPairingProvider(pairingId)));
  EXPECT_TRUE(spec.has_value());
  if (!spec) return nullptr;
  return app::buildProvider(*spec, app::ProviderEnvironment{path("verify_known_hosts")});
}

std::map<std::string, std::string> AppE2E::remoteFiles(const std::string& pairingId) {
  auto provider = remoteOf(pairingId);
  if (!provider) return {};
  auto tree = e2e::remoteTree(*provider);
  app::disposeProvider(std::move(provider));
  return tree;
}

void AppE2E::putRemoteFile(const std::string& pairingId, const std::string& relPath, const std::string& content) {
  auto provider = remoteOf(pairingId);
  if (!provider) return;
  // putRemote is given this local directory to work with, and path() only composes a name, so it
  // is created first.
  fs::create_directories(path("scratch"));
  e2e::putRemote(*provider, path("scratch"), relPath, content);
  app::disposeProvider(std::move(provider));
}

void AppE2E::prepareRemote(const Remote& remote) {
  // A WebDAV pairing's remote folder exists before its first run, as the
  // user would have made it; the other kinds make theirs.
  if (remote.kind == Kind::sftp) {
    // Made on the server's disk, owned by the server's user like its root.
    const fs::path root = *env("SSHD_ROOT");
    const fs::path folder = root / remote.folder;
    fs::create_directories(folder);
    struct stat owner {};
    ASSERT_EQ(::stat(root.c_str(), &owner), 0);
    // The test may run as another user than the server. Copying the root's owner and group lets
    // the server write to the new folder; changing owner normally needs elevated rights.
    ASSERT_EQ(::chown(folder.c_str(), owner.st_uid, owner.st_gid), 0);
    return;
  }
  if (remote.kind != Kind::webdav) return;
  providers::HttpClient http;
  const std::string credentials = *env("TW_APACHE_WEBDAV_USER") + ":" + *env("TW_APACHE_WEBDAV_PASSWORD");
  // The folder is appended directly to the address, so the slash between them has to come from the
  // variable.
  auto response = http.send({.method = "MKCOL",
                             .url = *env("TW_APACHE_WEBDAV_URL") + remote.folder + "/",
                             .headers = {{"authorization", "Basic " + providers::webdav::base64(credentials)}}});
  // MKCOL answers 201 when it has created the collection; for one that already exists it answers
  // with an error.
  EXPECT_EQ(response.status, 201) << "MKCOL " << remote.folder;
}

// Maps relative paths with forward slashes to contents: root/a/b.txt appears as "a/b.txt".
// Directories get no entry, so an empty folder doesn't show, and a missing root gives an empty
// map.
std::map<std::string, std::string> AppE2E::localFiles(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out[fs::relative(e.path(), root).generic_string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

// Replaces an existing file and creates its parent folders. The stream closes on return, so the
// content has been written out before the next step, such as a sync, begins.
void AppE2E::writeFile(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
}

// Composes a path under the test's root directory without creating anything there.
fs::path AppE2E::path(const std::string& name) const {
  return fs::path(root_.path().toStdString()) / name;
}

}  // namespace tw::app_e2e
