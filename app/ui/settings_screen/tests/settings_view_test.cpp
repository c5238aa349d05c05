// The settings screen on the real application state: every setting saved
// the moment it changes and read back from the database, theme and language
// applied at once by a root that watches the settings (as the interface root
// does), the compact pages saving what they hand back, setup export and
// import through scripted file dialogs, the forced update check against a
// local HTTPS server, and diagnostics on the clipboard.
#include <gtest/gtest.h>

#include <qcoro/qcorosignal.h>
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/l10n/app_localizations.h"
#include "app/services/setup_service/setup_service.h"
#include "app/services/update_service/update_service.h"
#include "app/services/update_service/update_service_provider.h"
#include "app/state/accounts_notifier.h"
#include "app/state/derived_values.h"
#include "app/state/pairings_notifier.h"
#include "app/state/settings_notifier.h"
#include "app/state/tests/support/state_fixture.h"
#include "app/ui/design_kit/actions.h"
#include "app/ui/design_kit/headers.h"
#include "app/ui/design_kit/navigation.h"
#include "app/ui/design_kit/transient_message.h"
#include "app/ui/form_controls/form_controls.h"
#include "app/ui/page_stack/page_stack.h"
#include "app/ui/settings_screen/settings_pages.h"
#include "app/ui/settings_screen/settings_view.h"
#include "app/ui/tests/support/local_https_server.h"
#include "app/ui/tests/support/ui_test_support.h"
#include "app/ui/tests/support/url_recorder.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/state/tests/support/qt_wait.h"

namespace tw::ui {
namespace {

using data::AppLocale;
using data::AppThemeMode;

// Answers what a test sets, as the native dialogs would. With `hold` the
// save dialog stays open until release() is called.
class ScriptedSetupFiles : public app::SetupFileApi {
 public:
  // Counts the call before answering, so a test can tell that the dialog opened even when it was
  // cancelled. An unset openPath is the answer of a cancelled dialog.
  QCoro::Task<std::optional<std::string>> open() override {
    ++opened;
    co_return std::optional<std::string>(openPath);
  }
  QCoro::Task<std::optional<std::string>> save() override {
    ++saved;
    // Suspends until the gate's name changes. The call is already counted by then, and savePath is
    // read after the wait.
    if (hold) co_await qCoro(&gate, &QObject::objectNameChanged);
    co_return std::optional<std::string>(savePath);
  }
  // Qt emits objectNameChanged only when the name really differs, so each call makes it one letter
  // longer: "", "x", "xx". That lets one object release several held dialogs in turn.
  void release() { gate.setObjectName(gate.objectName() + "x"); }
  std::optional<std::string> openPath;
  std::optional<std::string> savePath;
  bool hold = false;
  int opened = 0;
  int saved = 0;
  QObject gate;
};

std::string manifest(const std::string& version) {
  return R"({"version":")" + version +
         R"(","notesUrl":"https://e.test/notes","platforms":{"windows":{"url":"https://e.test/setup-)" + version +
         R"(.exe","sha256":")" + std::string(64, 'c') + R"("}}})";
}

// The system mode counts as light here, so the outcome does not depend on the theme of the machine
// running the tests.
Brightness brightnessOf(AppThemeMode mode) {
  return mode == AppThemeMode::dark ? Brightness::dark : Brightness::light;
}

// Runs the view on the fixture's container and database, with file dialogs, update server, link
// handler and running version replaced. SetUp() prepares a container, a test may replace it with
// useManifest(), and open() then makes the window. The stack and view pointers belong to the
// window of the latest open().
struct SettingsViewTest : app::testing::StateFixture {
  std::shared_ptr<ScriptedSetupFiles> files = std::make_shared<ScriptedSetupFiles>();
  testing::LocalHttpsServer server;
  std::unique_ptr<QWidget> window;
  PageStack* stack = nullptr;
  SettingsView* view = nullptr;
  std::vector<QWidget*> setupCodeOpenedFrom;
  testing::UrlRecorder urls;
  // With holdVersion the running version is answered only after
  // versionGate's name changes.
  bool holdVersion = false;
  QObject versionGate;

  void SetUp() override {
    testing::prepareUi();
    setReducedMotionOverride(true);
    // Sends https links to the recorder's open slot, so no browser starts and tests can read which
    // address was asked for.
    QDesktopServices::setUrlHandler("https", &urls, "open");
    server.set("/latest.json", testing::LocalHttpsServer::ok(manifest("1.4.3")));
    server.set("/broken.json", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
    // The default running version is 1.4.2 and this manifest offers 1.4.3, so an update is
    // available unless a test chooses otherwise.
    useManifest("/latest.json");
  }
  void TearDown() override {
    // The view holds a reference to the container, so the window goes first, while the container
    // still exists.
    window.reset();
    QApplication::processEvents();
    QDesktopServices::unsetUrlHandler("https");
    setReducedMotionOverride(std::nullopt);
  }

  // A new container whose update check reads the manifest at `path`.
  void useManifest(const std::string& path, std::string running = "1.4.2") {
    // Only the fetch does real work, against the local server. No earlier check is ever reported
    // and the record of a new one is dropped, so one check cannot influence the next.
    app::UpdateService::Collaborators c;
    c.fetch = testing::LocalHttpsServer::fetch();
    c.now = [] { return QDateTime::currentDateTimeUtc(); };
    c.readLastCheck = []() -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; };
    c.writeLastCheck = [](std::string) -> QCoro::Task<void> { co_return; };
    auto service = std::make_shared<app::UpdateService>(server.url(path), std::move(c));
    // The open view refers to the container about to be replaced, so it must be gone before the
    // rebuild. A test has to call open() again afterwards.
    window.reset();
    rebuildContainer({
        app::setupFileApiProvider.overrideWithValue(std::static_pointer_cast<app::SetupFileApi>(files)),
        app::updateServiceProvider.overrideWithValue(service),
        app::appVersionProvider.overrideWithValue(app::AppVersionFn([this, running]() -> QCoro::Task<std::string> {
          // The captures live in the function object and not in the coroutine's frame, so that
          // object must exist until a held call has ended.
          if (holdVersion) co_await qCoro(&versionGate, &QObject::objectNameChanged);
          co_return std::string(running);
        })),
        setupCodeScreenOpenerProvider.overrideWithValue(
            SetupCodeScreenOpener([this](QWidget* from) { setupCodeOpenedFrom.push_back(from); })),
    });
  }

  // A window that, like the interface root, applies theme and language of
  // the settings whenever they change, holding a page stack with the view.
  // Without `rootFirst` the window applies the settings only once, before
  // the view is made; a test can then listen after the view.
  void open(QSize size = {1100, 820}, bool rootFirst = true) {
    // Destroys the old view before a new window is made, so two views never follow the same
    // container side by side.
    window.reset();
    window = testing::makeWindow(size);
    QWidget* root = window.get();
    app::Container& c = *container;
    // Reads the settings afresh on each call, so the same function serves the first set-up and
    // every later change.
    auto apply = [root, &c] {
      const auto& settings = c.read(app::settingsProvider);
      installTheme(root, brightnessOf(settings.themeMode));
      // "System" reads as English here, whatever this machine's locale.
      installLocalizations(root, settings.locale == AppLocale::system ? l10n::lookupAppLocalizations({"en"})
                                                                      : l10n::screenLocalizations(settings.locale));
    };
    // Theme and catalogue must be in place before the view is made, because its content is built
    // from them.
    apply();
    // Registered before the view exists, so the root is ahead of the view in hearing of a change
    // and the view can rebuild with the new language already installed.
    if (rootFirst) container->listen(app::settingsProvider, root, apply);
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    stack = new PageStack(root);
    layout->addWidget(stack);
    view = new SettingsView(*container);
    stack->push(view);
    QApplication::processEvents();
  }

  template <typename W = QWidget>
  W* find(const QString& key) const {
    return testing::findShown<W>(window.get(), key);
  }
  void tap(const QString& key) {
    auto* t = find<Tappable>(key);
    // A key that finds nothing passes this check and is left to clickOn(). A failure here leaves
    // only tap(); the calling test goes on with its next line.
    ASSERT_TRUE(t == nullptr || t->tappable()) << key.toStdString();
    testing::clickOn(t, key);
  }
  // False for a disabled target, and also when no target with the key is shown.
  bool tappable(const QString& key) const {
    auto* t = find<Tappable>(key);
    return t && t->tappable();
  }
  QString message() const { return transientMessageOf(window.get()); }
  // The catalogue in force at the view, so expected texts follow a language change. It needs a
  // live view.
  const l10n::AppLocalizations& l() const { return localizationsOf(view); }
  // Reads the database and not the notifier, which shows that a change was really written.
  data::AppSettings stored() const { return db->loadSettings(); }
  void waitIdle() { TW_WAIT(!view->busy()); }

  // The account is added and awaited first, since the pairing refers to it by the id "acc-1".
  void addSetup() {
    app::testing::runTask(container->notifier(app::accountsProvider)
                              .add(app::testing::webdavAccount("acc-1", "Home"), {{"password", "pw"}}));
    container->notifier(app::pairingsProvider).add(app::testing::pairingNamed("p1", "acc-1"));
  }
  std::string path(const std::string& name) const { return (dir.path() / name).string(); }
};

TEST_F(SettingsViewTest, DesktopSwitchesThemeAndLanguageAreSavedAtOnce) {
  open();
  const auto before = stored();
  struct Case {
    const char* key;
    // Reads the one field a switch controls, so the same check can run on the database and on the
    // notifier's state.
    std::function<bool(const data::AppSettings&)> field;
  };
  const Case cases[] = {{"launch-at-login", [](const auto& s) { return s.launchAtLogin; }},
                        {"notifications", [](const auto& s) { return s.notificationsEnabled; }},
                        {"close-to-tray", [](const auto& s) { return s.closeToTray; }}};
  for (const Case& c : cases) {
    // The expectation is the opposite of the stored value, so the test does not depend on the
    // defaults.
    const bool was = c.field(stored());
    tap(c.key);
    EXPECT_EQ(c.field(stored()), !was) << c.key;
    EXPECT_EQ(c.field(container->read(app::settingsProvider)), !was) << c.key;
    // The switch is looked up again after the tap, because a saved change can rebuild the content
    // and replace the widget.
    EXPECT_EQ(find<NativeSwitch>(c.key)->value(), !was) << c.key;
  }
  // Theme: a cell saves its mode; the selected cell saves it again.
  tap("theme-mode-2");
  EXPECT_EQ(stored().themeMode, AppThemeMode::dark);
  tap("theme-mode-2");
  EXPECT_EQ(stored().themeMode, AppThemeMode::dark);
  EXPECT_EQ(find<SegmentedGridBase>("theme-mode")->selectedIndex(), 2);
  // Language: thirteen entries in their order, the current one selected.
  auto* language = find<QComboBox>("app-locale");
  ASSERT_NE(language, nullptr);
  ASSERT_EQ(language->count(), 13);
  EXPECT_EQ(language->itemText(0), qs(l().languageSystem()));
  EXPECT_EQ(language->itemText(6), QString::fromUtf8("日本語"));
  // QComboBox emits activated for a choice by the user and not for setCurrentIndex(), so the
  // signal is sent by hand. Entry 2 is German.
  language->setCurrentIndex(2);
  Q_EMIT language->activated(2);
  EXPECT_EQ(stored().locale, AppLocale::de);
  // Saving the other fields must leave the device name as it was: a change carries just the fields
  // it names.
  EXPECT_EQ(stored().deviceName, before.deviceName);
}

TEST_F(SettingsViewTest, ThemeAndLanguageApplyAtOnce) {
  open();
  EXPECT_EQ(NativeColors::of(view), NativeColors::light());
  tap("theme-mode-2");
  // Looks the control up anew, so the colours are those of the content shown after the change.
  EXPECT_EQ(NativeColors::of(find("theme-mode")), NativeColors::dark());
  const auto de = l10n::lookupAppLocalizations({"de"});
  auto* language = find<QComboBox>("app-locale");
  // The index goes in with the signal alone. The box itself may be replaced by the rebuild, so the
  // pointer is not used after this line.
  Q_EMIT language->activated(2);
  // The rebuilt view reads the new catalogue at once.
  auto titles = window->findChildren<TextBlock*>();
  bool german = false;
  // The heading is searched among the visible blocks, because widgets of the former content may
  // still exist as hidden children.
  for (auto* t : titles)
    if (t->isVisible() && t->text() == qs(de.settingsTitle())) german = true;
  EXPECT_TRUE(german);
  EXPECT_EQ(find<QComboBox>("app-locale")->itemText(0), qs(de.languageSystem()));
  EXPECT_EQ(find<BlockButton>("export-setup")->params().label, qs(de.exportSetupAction()));
}

TEST_F(SettingsViewTest, DesktopDeviceNameIsTrimmedAndABlankOneIgnored) {
  open();
  const std::string original = stored().deviceName;
  auto* field = find<QLineEdit>("device-name");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text().toStdString(), original);
  // Only spaces: trimming leaves nothing, so the stored name stays and no message appears.
  field->setText("   ");
  tap("device-name-save");
  EXPECT_EQ(stored().deviceName, original);
  EXPECT_EQ(message(), QString());

  field->setFocus();
  field->setText("  Work laptop  ");
  // Return in the field saves just as the button does. The text is trimmed for storage: "  Work
  // laptop  " becomes "Work laptop".
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(stored().deviceName, "Work laptop");
  EXPECT_EQ(container->read(app::settingsProvider).deviceName, "Work laptop");
  // The field keeps the text as typed, across the rebuild.
  EXPECT_EQ(find<QLineEdit>("device-name")->text(), "  Work laptop  ");
  // The pointer from the start of the test still holds, since the view keeps this one field across
  // rebuilds.
  field->setText("Desk");
  tap("device-name-save");
  EXPECT_EQ(stored().deviceName, "Desk");
}

TEST_F(SettingsViewTest, CompactSwitchRowsSaveAtOnce) {
  open({390, 800});
  // Makes sure that the compact layout is under test: 390 is below the 640 from which the form has
  // two columns.
  ASSERT_TRUE(isCompact(view));
  for (const char* key : {"launch-at-login", "notifications", "close-to-tray"}) {
    const auto before = stored();
    tap(key);
    const auto after = stored();
    EXPECT_NE(before, after) << key;
    // Each line compares "this field changed" with "this field's row was tapped". After a tap on
    // notifications the three pairs are false/false, true/true and false/false, so a row that
    // changes a second setting fails.
    EXPECT_EQ(after.launchAtLogin != before.launchAtLogin, std::string(key) == "launch-at-login");
    EXPECT_EQ(after.notificationsEnabled != before.notificationsEnabled, std::string(key) == "notifications");
    EXPECT_EQ(after.closeToTray != before.closeToTray, std::string(key) == "close-to-tray");
  }
}

TEST_F(SettingsViewTest, CompactPickersSaveTheirResultAndBackSavesNothing) {
  open({390, 800});
  // Theme picker: the check on the current mode, a tap saves and closes.
  tap("theme-mode");
  ASSERT_NE(find("theme-picker"), nullptr);
  // A fresh database holds the system theme, so that row carries the check.
  EXPECT_TRUE(find<Tappable>("theme-system")->checked());
  EXPECT_FALSE(find<Tappable>("theme-dark")->checked());
  tap("theme-dark");
  EXPECT_EQ(stored().themeMode, AppThemeMode::dark);
  // The picker must have closed before the next tap, which is meant for the row on the settings
  // list below it.
  TW_WAIT((stack->top()) == (view));
  // The same mode again saves again and changes nothing.
  tap("theme-mode");
  EXPECT_TRUE(find<Tappable>("theme-dark")->checked());
  tap("theme-dark");
  EXPECT_EQ(stored().themeMode, AppThemeMode::dark);
  TW_WAIT((stack->top()) == (view));

  // Language picker: thirteen rows, system first; back saves nothing.
  tap("app-locale");
  auto* picker = find("locale-picker");
  ASSERT_NE(picker, nullptr);
  int rows = 0;
  // Builds each row's name from the name the locale is stored under, such as "locale-ja", so a
  // locale in the table without a row lowers the count.
  for (const auto& entry : data::kAppLocaleNames.entries)
    if (picker->findChild<Tappable*>(QStringLiteral("locale-") + qs(entry.second))) ++rows;
  EXPECT_EQ(rows, 13);
  EXPECT_TRUE(find<Tappable>("locale-system")->checked());
  auto* back = picker->findChild<BackChevron*>();
  ASSERT_NE(back, nullptr);
  QTest::mouseClick(back, Qt::LeftButton, {}, back->rect().center());
  TW_WAIT((stack->top()) == (view));
  // The choice was left with the back chevron, so the language is still the initial one.
  EXPECT_EQ(stored().locale, AppLocale::system);
  tap("app-locale");
  tap("locale-ja");
  EXPECT_EQ(stored().locale, AppLocale::ja);
  TW_WAIT((stack->top()) == (view));
  tap("app-locale");
  // Opens the picker once more to see that the check has moved to the saved language. The page
  // stays open and goes with the window.
  EXPECT_TRUE(find<Tappable>("locale-ja")->checked());
}

TEST_F(SettingsViewTest, CompactDeviceNamePageTrimsAndKeepsTheOldNameForBlank) {
  open({390, 800});
  const std::string original = stored().deviceName;
  tap("device-name");
  auto* field = find<QLineEdit>("setting-text");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text().toStdString(), original);
  // The page gives its field the focus by itself, though not necessarily at once, hence the wait.
  TW_WAIT(field->hasFocus());
  field->setText("    ");
  tap("setting-save");
  // Saving a blank name still closes the page; just the stored name stays as it was.
  TW_WAIT((stack->top()) == (view));
  EXPECT_EQ(stored().deviceName, original);

  tap("device-name");
  // Each visit opens a new page, so the field of the previous one must not be reused.
  field = find<QLineEdit>("setting-text");
  field->setText("  Pocket  ");
  QTest::keyClick(field, Qt::Key_Return);
  TW_WAIT((stack->top()) == (view));
  EXPECT_EQ(stored().deviceName, "Pocket");

  tap("device-name");
  auto* back = find("text-edit-page")->findChild<BackChevron*>();
  find<QLineEdit>("setting-text")->setText("Not saved");
  // Going back drops what was typed, unlike Return and the save button, and the name saved before
  // remains.
  QTest::mouseClick(back, Qt::LeftButton, {}, back->rect().center());
  TW_WAIT((stack->top()) == (view));
  EXPECT_EQ(stored().deviceName, "Pocket");
}

TEST_F(SettingsViewTest, ExportThenImportRestoresTheSetup) {
  // The setup has to exist before the export, which would otherwise have no pairing for the import
  // to bring back.
  addSetup();
  files->savePath = path("exported.json");
  open();
  tap("export-setup");
  // The export runs on after the tap returns; its message and the file can be checked once the
  // view is idle.
  waitIdle();
  EXPECT_EQ(message(), qs(l().setupExportedMessage()));
  ASSERT_TRUE(std::filesystem::exists(*files->savePath));

  // Removes the pairing and leaves the account, so the import has something to restore and still
  // something to replace.
  app::testing::runTask(container->notifier(app::pairingsProvider).remove("p1"));
  ASSERT_TRUE(container->read(app::pairingsProvider).empty());
  // An account is still there, so the import asks first; cancelling ends it.
  files->openPath = files->savePath;
  tap("import-setup");
  TW_WAIT(find("cancelAction") != nullptr);
  tap("cancelAction");
  TW_WAIT(find("cancelAction") == nullptr);
  // The question comes before the file dialog, so a cancelled question never gets as far as asking
  // for a file.
  EXPECT_EQ(files->opened, 0);

  tap("import-setup");
  TW_WAIT(find("confirmDeleteAction") != nullptr);
  tap("confirmDeleteAction");
  // The restored pairing is awaited before idleness, because busy() can still be false just after
  // the tap and waitIdle() alone might return before the import has begun.
  TW_WAIT((container->read(app::pairingsProvider).size()) == (1u));
  waitIdle();
  EXPECT_EQ(files->opened, 1);
  EXPECT_EQ(container->read(app::pairingsProvider)[0].id, "p1");
  // A restored pairing is expected to arrive paused, so it does not start working by itself after
  // an import.
  EXPECT_TRUE(container->read(app::pairingsProvider)[0].paused);
  EXPECT_EQ(message(), qs(l().setupImportedMessage()));
  EXPECT_TRUE(tappable("export-setup"));
  EXPECT_TRUE(tappable("import-setup"));
}

TEST_F(SettingsViewTest, AFailedImportShowsTheSetupErrorAndAnEmptySetupIsNotAsked) {
  files->openPath = path("broken.json");
  // The temporary stream is destroyed at the end of this statement, which closes the file, so the
  // cut-off JSON is on disk before the import reads it.
  std::ofstream(*files->openPath) << "{\"not\":";
  open();
  tap("import-setup");  // nothing to replace: the dialog opens at once
  EXPECT_EQ(files->opened, 1);
  waitIdle();
  // Compares the beginning only, so further detail may follow it in the message.
  EXPECT_TRUE(message().startsWith("That file is not a valid Tarnwicker setup")) << message().toStdString();
  EXPECT_TRUE(container->read(app::pairingsProvider).empty());
  EXPECT_TRUE(tappable("import-setup"));
}

TEST_F(SettingsViewTest, CancelledDialogsShowNothingAndEnableBothActions) {
  open();
  // Neither path is set, so both dialogs answer as if cancelled.
  tap("export-setup");
  waitIdle();
  tap("import-setup");
  waitIdle();
  // Both counts are needed: without them the missing message could also mean that no dialog had
  // opened.
  EXPECT_EQ(files->saved, 1);
  EXPECT_EQ(files->opened, 1);
  EXPECT_EQ(message(), QString());
  EXPECT_TRUE(tappable("export-setup"));
  EXPECT_TRUE(tappable("import-setup"));
}

TEST_F(SettingsViewTest, TheBusyFlagDisablesBothFileActionsInBothLayouts) {
  // With the save dialog held open the export cannot end, which gives the test a steady moment to
  // look at the busy state.
  files->hold = true;
  files->savePath = path("held.json");
  for (QSize size : {QSize(1100, 820), QSize(390, 800)}) {
    open(size);
    tap("export-setup");
    // No wait is needed: the flag is set before the tap returns, while the export is suspended in
    // the dialog.
    EXPECT_TRUE(view->busy());
    EXPECT_FALSE(tappable("export-setup"));
    EXPECT_FALSE(tappable("import-setup"));
    // The setup code needs no file dialog, so its action stays enabled during the export.
    EXPECT_TRUE(tappable("setup-code"));
    files->release();
    waitIdle();
    EXPECT_TRUE(tappable("export-setup"));
    EXPECT_TRUE(tappable("import-setup"));
    EXPECT_EQ(message(), qs(l().setupExportedMessage()));
  }
}

TEST_F(SettingsViewTest, ForcedUpdateCheckOutcomes) {
  struct Case {
    const char* path;
    const char* running;
    bool opensInstaller;
    // A pointer to the catalogue's getter, so the text is looked up in the view's language when it
    // is compared. It is null for the case that opens the installer, whose branch does not use it.
    std::string_view (l10n::AppLocalizations::*message)() const;
  };
  // Manifest 1.4.3 against running 1.4.2 offers the installer, 1.4.3 against 1.4.3 is up to date,
  // and the answer 500 gives the error message.
  const Case cases[] = {{"/latest.json", "1.4.2", true, nullptr},
                        {"/latest.json", "1.4.3", false, &l10n::AppLocalizations::upToDateMessage},
                        {"/broken.json", "1.4.2", false, &l10n::AppLocalizations::updateCheckError}};
  for (const Case& c : cases) {
    // Replaces the container and closes the window, so open() has to follow before anything can be
    // tapped.
    useManifest(c.path, c.running);
    urls.opened.clear();
    open();
    // Counted after the view is open, so the difference covers the tap alone.
    const int before = server.requests();
    tap("check-for-updates");
    // The outcome is either a message or an opened link, so the wait ends on whichever comes; the
    // checks below decide if it was the right one.
    TW_WAIT(!message().isEmpty() || !urls.opened.isEmpty());
    EXPECT_EQ(server.requests(), before + 1) << c.path;
    if (c.opensInstaller) {
      ASSERT_EQ(urls.opened.size(), 1);
      EXPECT_EQ(urls.opened[0].toString(), "https://e.test/setup-1.4.3.exe");
      EXPECT_EQ(message(), QString());
    } else {
      EXPECT_TRUE(urls.opened.isEmpty());
      EXPECT_EQ(message(), qs((l().*c.message)())) << c.path << " " << c.running;
    }
  }
}

TEST_F(SettingsViewTest, LeavingWhileACheckOrACopyRunsShowsNothing) {
  open();
  // Empties the clipboard, so text left by an earlier test cannot satisfy the check below.
  QGuiApplication::clipboard()->clear();
  // The section is left while each action waits for the running version;
  // both still end, silently.
  holdVersion = true;
  // QCoro tasks start when called, so both run up to the held version question and are suspended
  // there when the view is deleted.
  auto check = view->checkForUpdates();
  auto copy = view->copyDiagnostics();
  delete view;
  view = nullptr;
  // The change of name resumes both actions, now without their view. The tasks are then run to
  // their end, so the checks see finished work.
  versionGate.setObjectName("released");
  app::testing::runTask(std::move(check));
  app::testing::runTask(std::move(copy));
  // The check did reach the server and the copy below did reach the clipboard: leaving the view
  // silences the actions but does not cancel them.
  EXPECT_EQ(server.requests(), 1);
  EXPECT_TRUE(QGuiApplication::clipboard()->text().contains("Pairings: 0"));
  EXPECT_TRUE(urls.opened.isEmpty());
  EXPECT_EQ(transientMessageOf(window.get()), QString());
}

TEST_F(SettingsViewTest, DiagnosticsReachTheClipboard) {
  // One WebDAV account with one pairing, which gives the report its "Provider: webdav" and
  // "Pairings: 1" lines.
  addSetup();
  open();
  QGuiApplication::clipboard()->clear();
  tap("copy-diagnostics");
  // Waits for the message, which tells that the copy is done, before the clipboard is read.
  TW_WAIT((message()) == (qs(l().diagnosticsCopiedMessage())));
  const QString text = QGuiApplication::clipboard()->text();
  EXPECT_TRUE(text.contains("App version: 1.4.2")) << text.toStdString();
  EXPECT_TRUE(text.contains("Provider: webdav")) << text.toStdString();
  EXPECT_TRUE(text.contains("Pairings: 1")) << text.toStdString();
  EXPECT_TRUE(text.contains("Errors: none")) << text.toStdString();
}

TEST_F(SettingsViewTest, SetupCodeSupportAndLicencePages) {
  for (QSize size : {QSize(1100, 820), QSize(390, 800)}) {
    open(size);
    // Both lists live in the fixture and not in the window, so entries of the first layout would
    // otherwise count in the second.
    setupCodeOpenedFrom.clear();
    urls.opened.clear();
    tap("setup-code");
    ASSERT_EQ(setupCodeOpenedFrom.size(), 1u);
    // The opener receives the view itself, the widget from which the code screen is to be pushed.
    EXPECT_EQ(setupCodeOpenedFrom[0], view);
    tap("contact-support");
    TW_WAIT((urls.opened.size()) == (1));
    EXPECT_EQ(urls.opened[0], supportUrl());
    tap("third-party-licenses");
    TW_WAIT(find("licenses-page") != nullptr);
    EXPECT_EQ(stack->top(), find("licenses-page"));
    for (const char* name : {"license-Qt", "license-SQLite", "license-Inter", "license-Geist"})
      EXPECT_NE(find(name), nullptr) << name;
    auto* back = find("licenses-page")->findChild<BackChevron*>();
    QTest::mouseClick(back, Qt::LeftButton, {}, back->rect().center());
    TW_WAIT((stack->top()) == (view));
  }
}

TEST_F(SettingsViewTest, TheBuildLineShowsTheLabelOnceKnown) {
  open();
  auto* line = find<TextBlock>("build-line");
  ASSERT_NE(line, nullptr);
  // The label depends on the running version, which is answered by a coroutine, so the line starts
  // empty. It is looked up anew on each try, because a rebuild may replace it.
  TW_WAIT(!find<TextBlock>("build-line")->text().isEmpty());
  EXPECT_TRUE(find<TextBlock>("build-line")->text().startsWith("Tarnwicker 1.4.2 ("));
}

TEST_F(SettingsViewTest, TheDesktopPageIsAsTallAsItsContent) {
  // Wrapping texts must not make the page taller than what it shows.
  open({1100, 900});
  // A maximum of 0 means that there is nothing to scroll: the content fits into a height of 900.
  EXPECT_EQ(view->scrollView()->verticalScrollBar()->maximum(), 0);
  open({1100, 600});
  // The counter-check: at a height of 600 the same content must scroll, so the 0 above is not just
  // a range that was never set.
  EXPECT_GT(view->scrollView()->verticalScrollBar()->maximum(), 0);
}

TEST_F(SettingsViewTest, TheLanguageOfTheWindowHoldsWhicheverHearsOfTheChangeFirst) {
  const auto de = l10n::lookupAppLocalizations({"de"});
  const auto ja = l10n::lookupAppLocalizations({"ja"});
  // Made without a parent, then placed: built in the window's language.
  container->notifier(app::settingsProvider)
      .save(container->read(app::settingsProvider).copyWith({.locale = AppLocale::de}));
  // Here the root applies the settings once and does not listen, which leaves the test free to add
  // its listener after the view's.
  open({1100, 820}, false);
  EXPECT_EQ(find<BlockButton>("export-setup")->params().label, qs(de.exportSetupAction()));
  // A root that hears of the change after the view still gets its language
  // onto the view.
  QWidget* root = window.get();
  app::Container& c = *container;
  // Reacts to Japanese only and is registered last, so the view may already have rebuilt in the
  // old language when the new catalogue is installed.
  container->listen(app::settingsProvider, root, [root, &c] {
    if (c.read(app::settingsProvider).locale == AppLocale::ja)
      installLocalizations(root, l10n::lookupAppLocalizations({"ja"}));
  });
  Q_EMIT find<QComboBox>("app-locale")->activated(6);
  EXPECT_EQ(stored().locale, AppLocale::ja);
  // The saved value is there at once, but the label is awaited: the view has to notice the later
  // catalogue and build again.
  TW_WAIT((find<BlockButton>("export-setup")->params().label) == (qs(ja.exportSetupAction())));
}

// The section headings keep the accents over their capitals (WÄHREND DER
// AUSFÜHRUNG), and the language drop-down opens a list drawn as the other
// menus: 40-high entries on the surface colour in a hairline outline, in
// the window's theme; in German, French and Japanese, light and dark,
// desktop and compact.
TEST_F(SettingsViewTest, HeadingsKeepTheirAccentsAndTheLanguageListIsAMenu) {
  const std::pair<AppLocale, const char*> languages[] = {
      {AppLocale::de, "de"}, {AppLocale::fr, "fr"}, {AppLocale::ja, "ja"}};
  // Three languages, two themes and two sizes make twelve windows; the trace name tells which one
  // failed.
  for (const auto& [locale, code] : languages)
    for (AppThemeMode mode : {AppThemeMode::light, AppThemeMode::dark})
      for (QSize size : {QSize(1100, 900), QSize(390, 844)}) {
        const bool compact = size.width() < 640;
        const QString name = QStringLiteral("%1-%2-%3")
                                 .arg(compact ? "compact" : "desktop", mode == AppThemeMode::light ? "light" : "dark",
                                      code);
        SCOPED_TRACE(name.toStdString());
        // Saved before open(), so the window is built in this theme and language from the start.
        container->notifier(app::settingsProvider)
            .save(container->read(app::settingsProvider).copyWith({.themeMode = mode, .locale = locale}));
        open(size);
        // The desktop page's section of the switches; on a phone their
        // section is another.
        const QString heading =
            QString::fromUtf8(compact ? l().behaviourSection() : l().whileRunningSection()).toUpper();
        // On a phone the section is further down the list.
        if (compact) {
          // Text outside the visible area would not be drawn and so not recorded. The vertical
          // margin of 80 keeps the heading clear of the edge.
          for (TextBlock* block : view->findChildren<TextBlock*>())
            if (block->text() == heading) view->scrollView()->ensureWidgetVisible(block, 0, 80);
          QApplication::processEvents();
        }
        // Must exist before the grab, since it collects the texts that are drawn while the picture
        // is made.
        DrawnTextRecorder recorder;
        const QImage picture = window->grab().toImage();
        const auto drawn = std::find_if(recorder.texts().begin(), recorder.texts().end(),
                                        [&](const DrawnText& d) { return d.text == heading; });
        ASSERT_NE(drawn, recorder.texts().end());
        const bool accents = heading.contains(QRegularExpression(QStringLiteral("[ÄÖÜÉÈÑЙ]")));
        // WÄHREND DER AUSFÜHRUNG, PENDANT L'EXÉCUTION (one acute: a pixel or two).
        EXPECT_EQ(accents, locale != AppLocale::ja && !compact) << heading.toStdString();
        if (accents) {
          // Counts ink above the height of plain capitals: an accent cut off at the top of the
          // line would leave none there.
          EXPECT_GE(testing::inkAboveCapHeight(picture, window.get(), *drawn), 2);
        }
        EXPECT_EQ(testing::pictureFaults(window.get(), picture, recorder.texts()), QStringList());
        if (compact) continue;

        auto* box = find<QComboBox>("app-locale");
        ASSERT_NE(box, nullptr);
        box->showPopup();
        // The list of a combo box opens in a window of its own, so it is waited for and grabbed
        // apart from the main window.
        QWidget* list = box->view()->window();
        TW_WAIT(list->isVisible());
        QApplication::processEvents();
        const NativeColors& c = mode == AppThemeMode::dark ? NativeColors::dark() : NativeColors::light();
        for (int row = 0; row < box->count(); ++row)
          EXPECT_EQ(box->view()->visualRect(box->model()->index(row, 0)).height(), 40) << row;
        const QImage shown = list->grab().toImage();
        // Samples the middle of the left edge and then of the top edge, where the outline runs and
        // rounded corners cannot interfere.
        EXPECT_EQ(shown.pixelColor(0, shown.height() / 2), c.hairline);
        EXPECT_EQ(shown.pixelColor(shown.width() / 2, 0), c.hairline);
        // An entry away from the one under the pointer or the keyboard.
        const int other = box->view()->currentIndex().row() == 0 ? 1 : 0;
        const QRect entry = box->view()->visualRect(box->model()->index(other, 0));
        // A point near the entry's top right corner, away from its label. The entry's rectangle is
        // in viewport coordinates and the picture in those of the popup window, hence the mapping.
        const QPoint inside = box->view()->viewport()->mapTo(list, QPoint(entry.right() - 4, entry.top() + 3));
        EXPECT_EQ(shown.pixelColor(inside), c.surface);
        testing::saveShot(list, "settings_view", name + "-language-list");
        // Closes the popup before the next pass destroys the box it belongs to.
        box->hidePopup();
      }
}

TEST_F(SettingsViewTest, Screenshots) {
  addSetup();
  struct Shot {
    AppLocale locale;
    const char* code;
  };
  // Four languages, two themes and two sizes give sixteen windows. A desktop window yields one
  // picture, a compact one three: the top, the end of the list and the language page.
  for (const Shot& shot :
       {Shot{AppLocale::en, "en"}, Shot{AppLocale::de, "de"}, Shot{AppLocale::ru, "ru"}, Shot{AppLocale::ja, "ja"}})
    for (AppThemeMode mode : {AppThemeMode::light, AppThemeMode::dark})
      for (QSize size : {QSize(1100, 900), QSize(390, 844)}) {
        container->notifier(app::settingsProvider)
            .save(container->read(app::settingsProvider).copyWith({.themeMode = mode, .locale = shot.locale}));
        open(size);
        // The build label arrives late; without the wait some pictures would lack it.
        TW_WAIT(!find<TextBlock>("build-line")->text().isEmpty());
        const QString name = QStringLiteral("%1-%2-%3")
                                 .arg(size.width() < 640 ? "compact" : "desktop",
                                      mode == AppThemeMode::light ? "light" : "dark", shot.code);
        testing::saveShot(window.get(), "settings_view", name);
        if (size.width() < 640) {
          // Scrolls to the very end, so the second picture shows the rows that do not fit into the
          // first.
          view->scrollView()->verticalScrollBar()->setValue(view->scrollView()->verticalScrollBar()->maximum());
          QApplication::processEvents();
          testing::saveShot(window.get(), "settings_view", name + "-end");
          tap("app-locale");
          testing::saveShot(window.get(), "settings_view", name + "-language");
        }
      }
  // The loop ends in Japanese and dark, so light and English are saved again for the pictures
  // whose names say so.
  container->notifier(app::settingsProvider)
      .save(
          container->read(app::settingsProvider).copyWith({.themeMode = AppThemeMode::light, .locale = AppLocale::en}));
  open({390, 844});
  tap("theme-mode");
  testing::saveShot(window.get(), "settings_view", "compact-light-en-theme");
  // Leaves the theme page without a choice, so nothing is saved and the next picture starts from
  // the same settings.
  popPage(stack->top());
  TW_WAIT((stack->top()) == (view));
  tap("device-name");
  testing::saveShot(window.get(), "settings_view", "compact-light-en-device-name");
  open({1100, 900});
  tap("third-party-licenses");
  testing::saveShot(window.get(), "settings_view", "desktop-light-en-licenses");
}

}  // namespace
}  // namespace tw::ui
