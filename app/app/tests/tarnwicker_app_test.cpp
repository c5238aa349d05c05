// The interface root on the real application state: the first screen after
// onboarding by "Get started" and by a setup import, the language (the
// platform's preferred ones, a forced one, the toolkit's own texts), the
// theme, the update notice against a local HTTPS server (its certificate
// made at test start and trusted by these tests alone), and the pairing
// detail page pushed on the window's page stack. Pictures of the update
// sheet go to <build>/screenshots/interface_root.
#include "app/app/tarnwicker_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "app/app/screen_links.h"
#include "app/app/update_notice.h"
#include "app/services/setup_service/setup_service.h"
#include "app/services/update_service/update_service_provider.h"
#include "app/state/accounts_notifier.h"
#include "app/state/derived_values.h"
#include "app/state/pairings_notifier.h"
#include "app/state/settings_notifier.h"
#include "app/state/tests/support/state_fixture.h"
#include "app/ui/design_kit/primitives.h"
#include "app/ui/design_kit/transient_message.h"
#include "app/ui/filter_manager_screen/filter_manager_screen.h"
#include "app/ui/home_screen/home_screen.h"
#include "app/ui/native_sheet/native_sheet.h"
#include "app/ui/onboarding_screen/onboarding_screen.h"
#include "app/ui/page_stack/page_stack.h"
#include "app/ui/pairing_form/folder_chooser.h"
#include "app/ui/pairing_detail_screen/pairing_detail_screen.h"
#include "app/ui/tests/support/local_https_server.h"
#include "app/ui/tests/support/ui_test_support.h"
#include "app/ui/tests/support/url_recorder.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/platform_appearance.h"
#include "app/state/tests/support/qt_wait.h"

namespace tw::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only the version varies between tests. The digest is 64 repeated characters, the length of a
// SHA-256 in hex, and no test here fetches the installer it belongs to. The two fixed addresses
// are what the link assertions compare against.
std::string manifest(const std::string& version) {
  return R"({"version":")" + version +
         R"(","notesUrl":"https://e.test/notes","platforms":{"windows":{"url":"https://e.test/setup.exe","sha256":")" +
         std::string(64, 'c') + R"("}}})";
}

// The service is the real one with its surroundings replaced: requests go through the local
// server's fetch, and the time of the last check reads as absent while writes to it are dropped. A
// second open() on the same container can therefore be offered the same release again.
std::shared_ptr<app::UpdateService> updateServiceAt(const std::string& url) {
  app::UpdateService::Collaborators c;
  c.fetch = testing::LocalHttpsServer::fetch();
  c.now = [] { return QDateTime::currentDateTimeUtc(); };
  c.readLastCheck = []() -> QCoro::Task<std::optional<std::string>> { co_return std::nullopt; };
  c.writeLastCheck = [](std::string) -> QCoro::Task<void> { co_return; };
  return std::make_shared<app::UpdateService>(url, std::move(c));
}

// The three manifests served below, 1.2.0, 2.0.0-beta.1 and 3.0.0, are all newer than this
// version, so each of them leads to an offer.
QCoro::Task<std::string> runningVersion() {
  co_return std::string("1.0.0");
}

// Answers the path a test sets, as the native open dialog would.
class ScriptedSetupFiles : public app::SetupFileApi {
 public:
  // An unset openPath comes back as an empty optional, the answer for no file chosen.
  QCoro::Task<std::optional<std::string>> open() override { co_return std::optional<std::string>(openPath); }
  QCoro::Task<std::optional<std::string>> save() override { co_return std::optional<std::string>(); }
  std::optional<std::string> openPath;
};

// Sets the language code alone. A case that needs a script or a country spells out its Locale
// itself.
std::vector<l10n::Locale> locales(std::initializer_list<const char*> codes) {
  std::vector<l10n::Locale> out;
  for (const char* c : codes) out.push_back({.languageCode = c});
  return out;
}

// The desktop's preference as a test sets it (the portal form is tried on a
// private bus in its own test binary).
class ScriptedAppearance : public PlatformAppearance {
 public:
  Brightness brightness() const override { return brightness_; }
  // The value is stored before the signal goes out, so a listener that calls brightness() from its
  // slot reads the new one. The signal is sent even when the value is unchanged.
  void set(Brightness b) {
    brightness_ = b;
    emit brightnessChanged(b);
  }

 private:
  Brightness brightness_ = Brightness::light;
};

// A test calls setUp() and then open(). updateUrl has to be set before setUp(), which builds the
// update service from it, and appearance before open(), which hands it to the root. The container
// outlives the windows, so a second open() behaves like a restart with the settings and pairings
// kept.
class TarnwickerAppTest : public app::testing::StateFixture {
 protected:
  TarnwickerAppTest() {
    testing::prepareUi();
    setReducedMotionOverride(true);
    // Nothing answers here: the automatic check finds no release.
    testing::LocalHttpsServer closed;
    closed.close();
    updateUrl = closed.url("/latest.json");
    // Links the interface opens through QDesktopServices land in the recorder's "open" slot
    // instead of a browser, and tests read them from links.opened.
    for (const QString& s : {QStringLiteral("http"), QStringLiteral("https")})
      QDesktopServices::setUrlHandler(s, &links, "open");
  }
  ~TarnwickerAppTest() override {
    // The widgets go first, while the link recorder, the motion override and the base fixture's
    // container are still in place. The URL handlers are registered for the whole process, so they
    // must be unset before the recorder, a member, is destroyed.
    window.reset();
    for (const QString& s : {QStringLiteral("http"), QStringLiteral("https")}) QDesktopServices::unsetUrlHandler(s);
    setReducedMotionOverride(std::nullopt);
  }

  // Called by each test itself; it is not the SetUp() that GoogleTest runs. With onboarded true
  // the stored settings already say so, and the root starts on the home screen instead of
  // onboarding.
  void setUp(bool onboarded, std::vector<app::Override> extra = {}) {
    extra.push_back(app::updateServiceProvider.overrideWithValue(updateServiceAt(updateUrl)));
    extra.push_back(app::appVersionProvider.overrideWithValue(app::AppVersionFn(runningVersion)));
    extra.push_back(pairingDetailOpenerOverride());
    // The container and the fixture share one object, so an openPath set after setUp() still
    // reaches the import.
    extra.push_back(app::setupFileApiProvider.overrideWithValue(std::static_pointer_cast<app::SetupFileApi>(files)));
    rebuildContainer(std::move(extra));
    if (onboarded) container->notifier(app::settingsProvider).completeOnboarding();
  }

  // The old window and its root are destroyed before the new ones are built on the same container,
  // so two roots never listen to it at once. Pointers a test took from the earlier window are
  // invalid afterwards.
  void open(QSize size = {1000, 700}, std::vector<l10n::Locale> preferred = locales({"en"})) {
    window.reset();
    window = testing::makeWindow(size);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The window owns the root as its child, and the member is a plain pointer to it. The
    // preferred languages are captured by value, so the callback stays valid after open() returns.
    root = new TarnwickerApp(*container, {.preferredLocales = [preferred] { return preferred; }, .appearance = appearance},
                             window.get());
    layout->addWidget(root);
    root->show();
    QApplication::processEvents();
  }

  // Starts from the current settings and replaces just the given ones, so a theme change does not
  // undo the completed onboarding.
  void change(const data::AppSettings::Changes& changes) {
    auto& settings = container->notifier(app::settingsProvider);
    settings.save(container->read(app::settingsProvider).copyWith(changes));
  }
  // Null while onboarding is the first screen, which lets tests wait for home() to become non-null
  // as the sign of the switch.
  HomeScreen* home() const { return qobject_cast<HomeScreen*>(root->firstScreen()); }
  QWidget* key(const QString& name) const { return testing::findShown(window.get(), name); }
  // Waits for the widget to appear, then looks it up again for the click, which lands in its
  // centre.
  void tap(const QString& name) {
    TW_WAIT(key(name) != nullptr) << name.toStdString();
    QTest::mouseClick(key(name), Qt::LeftButton);
  }
  // A sheet on its way out is still a child of the window, so it is left out of the count. Zero
  // means that no sheet is open or that those left are closing.
  int sheets() const {
    int n = 0;
    for (auto* s : window->findChildren<NativeSheet*>())
      if (!s->closing()) ++n;
    return n;
  }
  // Runs the event loop a few times so that queued work can show its effect. Tests use it before
  // checking that something did not happen, where there is no condition to wait for.
  void turns(int n = 3) {
    for (int i = 0; i < n; ++i) QApplication::processEvents();
  }
  // One account, one pairing that refers to it by id, and an empty rule list for that pairing,
  // written into the fixture's temporary folder.
  std::string writeSetupFile() {
    data::SetupDocument doc;
    doc.exportedAtUs = 1'700'000'000'000'000;
    doc.accounts.push_back(app::testing::webdavAccount("acc-1", "Home"));
    doc.pairings.push_back(app::testing::pairingNamed("p1", "acc-1"));
    doc.rulesByPairing["p1"] = {};
    auto path = (dir.path() / "setup.json").string();
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before its path is returned.
    std::ofstream(path, std::ios::binary) << doc.encodeFile();
    return path;
  }
  // Allows 15 seconds, since the check goes over a real local connection. Where a sheet was
  // offered, tests call this after it has closed.
  void waitForCheck() { TW_WAIT_UNTIL(root->updateNotice()->stage() == UpdateNotice::Stage::done, 15000); }

  std::string updateUrl;
  std::shared_ptr<ScriptedSetupFiles> files = std::make_shared<ScriptedSetupFiles>();
  testing::UrlRecorder links;
  std::unique_ptr<QWidget> window;
  TarnwickerApp* root = nullptr;
  // Not owned. It stays null in tests that do not script the desktop's preference.
  PlatformAppearance* appearance = nullptr;
};

TEST(InterfaceLocale, PlatformLanguagesInOrderThenEnglish) {
  struct Case {
    data::AppLocale setting;
    std::vector<l10n::Locale> preferred;
    std::string expected;
  };
  // With sv before fr the result is fr: a language without a catalogue is passed over, not
  // answered with English at once. English comes when the list runs out or is empty.
  const std::vector<Case> cases = {
      {data::AppLocale::system, locales({"sv", "fr"}), "fr"},
      {data::AppLocale::system, locales({"sv"}), "en"},
      {data::AppLocale::system, locales({"de"}), "de"},
      {data::AppLocale::system, {}, "en"},
      {data::AppLocale::system, {{.languageCode = "pt", .countryCode = "BR"}}, "pt"},
      {data::AppLocale::system, {{.languageCode = "zh", .scriptCode = "Hant", .countryCode = "TW"}}, "zh"},
      // A forced language whatever the platform prefers.
      {data::AppLocale::ja, locales({"de"}), "ja"},
      {data::AppLocale::en, locales({"fr"}), "en"},
  };
  for (const auto& c : cases) {
    const l10n::Locale got = interfaceLocale(c.setting, c.preferred);
    EXPECT_EQ(got.languageCode, c.expected) << data::toString(c.setting);
    // Region and script are dropped from the result, so pt with BR gives plain pt, and zh with
    // Hant and TW gives plain zh.
    EXPECT_EQ(got.countryCode, "");
    EXPECT_EQ(got.scriptCode, "");
  }
}

TEST_F(TarnwickerAppTest, SystemLanguageFollowsThePlatformsPreferredOnes) {
  setUp(true);
  open({1000, 700}, locales({"sv", "fr"}));
  EXPECT_EQ(root->locale().languageCode, "fr");
  EXPECT_EQ(key("sidebar-pairings")->accessibleName(), qs(l10n::AppLocalizationsFr().pairingsTitle()));
  open({1000, 700}, locales({"sv"}));
  EXPECT_EQ(root->locale().languageCode, "en");
  EXPECT_EQ(key("sidebar-pairings")->accessibleName(), "Pairings");
}

TEST_F(TarnwickerAppTest, ForcingALanguageChangesEveryTextAtOnceAndKeepsTheSection) {
  setUp(true);
  open();
  EXPECT_EQ(window->windowTitle(), "Tarnwicker");
  tap("sidebar-accounts");
  TW_WAIT_EQ(home()->section(), AppSection::accounts);
  // Kept to compare by address later: the language change must update this very screen, since a
  // rebuilt one would lose the chosen section.
  HomeScreen* screen = home();
  const QString englishCancel = QDialogButtonBox(QDialogButtonBox::Cancel).button(QDialogButtonBox::Cancel)->text();
  EXPECT_EQ(englishCancel, "Cancel");

  change({.locale = data::AppLocale::de});
  TW_WAIT_EQ(key("sidebar-pairings")->accessibleName(), qs(l10n::AppLocalizationsDe().pairingsTitle()));
  EXPECT_EQ(root->locale().languageCode, "de");
  EXPECT_EQ(home(), screen);
  EXPECT_EQ(home()->section(), AppSection::accounts);
  // The section's own header is in German too.
  TW_WAIT(home()->sectionView()->findChildren<TextBlock*>().size() > 0);
  bool germanTitle = false;
  for (auto* t : home()->sectionView()->findChildren<TextBlock*>())
    germanTitle |= t->text() == qs(l10n::AppLocalizationsDe().accountsTitle());
  EXPECT_TRUE(germanTitle);
  // The toolkit's own buttons.
  QDialogButtonBox box(QDialogButtonBox::Cancel);
  // Qt marks a button's keyboard shortcut with an ampersand inside the text, and a translation may
  // carry one, so it is removed before comparing.
  EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text().remove('&'), "Abbrechen");
  // Sheets over the window take the same catalogue.
  EXPECT_EQ(qs(localizationsOf(window.get()).cancelAction()), qs(l10n::AppLocalizationsDe().cancelAction()));

  // Going back to English also has to take the toolkit's German texts away again.
  change({.locale = data::AppLocale::en});
  TW_WAIT_EQ(key("sidebar-pairings")->accessibleName(), "Pairings");
  EXPECT_EQ(QDialogButtonBox(QDialogButtonBox::Cancel).button(QDialogButtonBox::Cancel)->text(), "Cancel");
}

TEST_F(TarnwickerAppTest, GetStartedShowsTheAccountsWithTheFormOnceEvenAfterAThemeChange) {
  setUp(false);
  open();
  ASSERT_NE(qobject_cast<OnboardingScreen*>(root->firstScreen()), nullptr);
  // Taken before the switch and compared after it, because the notice belongs to the root and must
  // not be replaced along with the first screen.
  UpdateNotice* notice = root->updateNotice();
  tap("onboarding-get-started");
  TW_WAIT(home() != nullptr);
  EXPECT_TRUE(root->justOnboarded());
  EXPECT_EQ(home()->section(), AppSection::accounts);
  // Home takes the place of onboarding instead of being pushed over it, so there is no page to go
  // back to.
  EXPECT_EQ(root->pages()->depth(), 1);
  EXPECT_EQ(root->updateNotice(), notice);
  TW_WAIT_EQ(sheets(), 1);

  HomeScreen* screen = home();
  change({.themeMode = data::AppThemeMode::dark});
  TW_WAIT_EQ(root->brightness(), Brightness::dark);
  TW_WAIT_EQ(NativeColors::brightnessOf(root), Brightness::dark);
  // Gives a second form the chance to open, so that the count of one below means something.
  turns();
  EXPECT_EQ(home(), screen);
  EXPECT_EQ(home()->section(), AppSection::accounts);
  EXPECT_EQ(sheets(), 1);

  // Started again later: the pairings, no form.
  open();
  ASSERT_NE(home(), nullptr);
  // The flag belongs to a root and is not stored: the new root finds onboarding complete in the
  // settings but did not see it happen.
  EXPECT_FALSE(root->justOnboarded());
  EXPECT_EQ(home()->section(), AppSection::pairings);
  turns();
  EXPECT_EQ(sheets(), 0);
}

TEST_F(TarnwickerAppTest, TheSystemThemeFollowsTheDesktopWhileItRunsAndAForcedOneDoesNot) {
  ScriptedAppearance desktop;
  appearance = &desktop;
  setUp(true);
  open();
  ASSERT_EQ(root->brightness(), Brightness::light);
  HomeScreen* screen = home();

  desktop.set(Brightness::dark);
  TW_WAIT_EQ(root->brightness(), Brightness::dark);
  TW_WAIT_EQ(NativeColors::brightnessOf(root), Brightness::dark);
  EXPECT_EQ(home(), screen);

  change({.themeMode = data::AppThemeMode::light});
  TW_WAIT_EQ(root->brightness(), Brightness::light);
  // Both signals arrive while light is forced and must be ignored. The last one leaves the desktop
  // dark, so the return to the system theme below has to read the current preference without a
  // fresh signal.
  desktop.set(Brightness::light);
  desktop.set(Brightness::dark);
  turns();
  EXPECT_EQ(root->brightness(), Brightness::light);

  change({.themeMode = data::AppThemeMode::system});
  TW_WAIT_EQ(root->brightness(), Brightness::dark);
  desktop.set(Brightness::light);
  TW_WAIT_EQ(root->brightness(), Brightness::light);
  TW_WAIT_EQ(NativeColors::brightnessOf(root), Brightness::light);
}

TEST_F(TarnwickerAppTest, OnboardingByImportShowsThePairingsWithoutTheForm) {
  setUp(false);
  files->openPath = writeSetupFile();
  open();
  tap("onboarding-open-setup");
  TW_WAIT_UNTIL(home() != nullptr, 10000);
  EXPECT_FALSE(root->justOnboarded());
  EXPECT_EQ(home()->section(), AppSection::pairings);
  EXPECT_EQ(container->read(app::pairingsProvider).size(), 1u);
  turns();
  EXPECT_EQ(sheets(), 0);
}

TEST_F(TarnwickerAppTest, ANewerReleaseIsOfferedOnceWithItsVersionAsWritten) {
  testing::LocalHttpsServer server;
  // A pre-release version checks two things: it ranks above the running 1.0.0, and its suffix
  // reaches the text unshortened.
  server.set("/latest.json", testing::LocalHttpsServer::ok(manifest("2.0.0-beta.1")));
  updateUrl = server.url("/latest.json");
  setUp(true);
  open();
  TW_WAIT_UNTIL(key("updateReady") != nullptr, 15000);
  EXPECT_EQ(static_cast<TextBlock*>(key("updateReady"))->text(), "Tarnwicker 2.0.0-beta.1 is ready to download.");
  EXPECT_EQ(sheets(), 1);
  turns();
  // The panel fits its title, text and buttons whole.
  auto* scaffold = window->findChild<SheetScaffold*>("sheetScaffold");
  ASSERT_NE(scaffold, nullptr);
  // The footer must be at least as tall as its content needs at the panel's actual width, where
  // the buttons may wrap. The next check does the same for the text.
  EXPECT_GE(scaffold->footer()->height(), scaffold->footer()->preferredHeight(scaffold->width()));
  EXPECT_GE(key("updateReady")->height(), key("updateReady")->heightForWidth(key("updateReady")->width()));
  testing::saveShot(window.get(), "interface_root", "update-light-desktop-en");

  // What's new opens the notes and keeps the sheet, as often as it is pressed.
  tap("whatsNewAction");
  tap("whatsNewAction");
  TW_WAIT_EQ(links.opened.size(), 2);
  EXPECT_EQ(links.opened[0], QUrl("https://e.test/notes"));
  EXPECT_EQ(sheets(), 1);

  tap("laterAction");
  TW_WAIT_EQ(sheets(), 0);
  waitForCheck();
  // Still the two from the notes, so closing with Later opened nothing.
  EXPECT_EQ(links.opened.size(), 2);
  EXPECT_EQ(server.requests(), 1);
  // Later frames and rebuilds do not check again.
  change({.themeMode = data::AppThemeMode::dark});
  // Asks for a repaint, in addition to the rebuild from the theme change, and the server's request
  // count must stay at one.
  root->update();
  turns();
  EXPECT_EQ(server.requests(), 1);
  EXPECT_EQ(sheets(), 0);
}

TEST_F(TarnwickerAppTest, DownloadClosesTheSheetThenOpensTheInstallerAndATapOutsideIsLater) {
  testing::LocalHttpsServer server;
  server.set("/latest.json", testing::LocalHttpsServer::ok(manifest("1.2.0")));
  updateUrl = server.url("/latest.json");
  setUp(true);
  open();
  tap("downloadAction");
  TW_WAIT_EQ(sheets(), 0);
  TW_WAIT_EQ(links.opened.size(), 1);
  EXPECT_EQ(links.opened[0], QUrl("https://e.test/setup.exe"));
  waitForCheck();

  // The service has no record of an earlier check, so the new root offers the same release again
  // and the other way of closing can be tried.
  open();
  TW_WAIT_UNTIL(sheets() == 1, 15000);
  // The scrim above the panel.
  QTest::mouseClick(window->findChild<NativeSheet*>("nativeSheet"), Qt::LeftButton, {}, QPoint(5, 5));
  TW_WAIT_EQ(sheets(), 0);
  waitForCheck();
  // The one link is from the download in the first half; the tap outside added none.
  EXPECT_EQ(links.opened.size(), 1);
}

TEST_F(TarnwickerAppTest, TheNoticeOutlivesTheChangeFromOnboardingToHome) {
  testing::LocalHttpsServer server;
  server.set("/latest.json", testing::LocalHttpsServer::ok(manifest("3.0.0")));
  updateUrl = server.url("/latest.json");
  setUp(false);
  open();
  auto* onboarding = qobject_cast<OnboardingScreen*>(root->firstScreen());
  ASSERT_NE(onboarding, nullptr);
  // Called directly, without waiting for a click target, so the screens change early, while the
  // check may still be running.
  onboarding->getStarted();
  TW_WAIT(home() != nullptr);
  // The account form opens after this way through onboarding too, so the notice is looked up by
  // name and the sheets are not counted.
  TW_WAIT_UNTIL(key("updateReady") != nullptr, 15000);
  EXPECT_EQ(server.requests(), 1);
}

TEST_F(TarnwickerAppTest, WithoutANetworkNothingIsShown) {
  setUp(true);
  open();
  // Without this wait the checks below would pass before the request had even failed.
  waitForCheck();
  turns();
  EXPECT_EQ(sheets(), 0);
  EXPECT_EQ(transientMessageOf(root), QString());
  EXPECT_TRUE(links.opened.isEmpty());
}

TEST_F(TarnwickerAppTest, OpeningAPairingPushesItsDetailPageAndBackPopsIt) {
  setUp(true);
  // Run to its end first, since the pairing added below refers to this account by id.
  app::testing::runTask(container->notifier(app::accountsProvider)
                            .add(app::testing::webdavAccount("acc-1", "Home"), data::StringMap{{"password", "pw"}}));
  auto p = app::testing::pairingNamed("p1", "acc-1");
  p.localPath = (dir.path() / "local" / "p1").string();
  fs::create_directories(p.localPath);
  container->notifier(app::pairingsProvider).add(p);
  open();

  tap("pairing-p1");
  TW_WAIT_EQ(root->pages()->depth(), 2);
  auto* detail = qobject_cast<PairingDetailScreen*>(root->pages()->top());
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->pairing().id, "p1");
  TW_WAIT(detail->isVisible());

  // Its filters are a page of their own on the same stack.
  detail->openFilters();
  TW_WAIT_EQ(root->pages()->depth(), 3);
  EXPECT_NE(qobject_cast<FilterManagerScreen*>(root->pages()->top()), nullptr);
  tap("filter-back");
  TW_WAIT_EQ(root->pages()->depth(), 2);
  // The same object as before: the filter page lay over the detail page and did not replace it.
  EXPECT_EQ(root->pages()->top(), detail);

  tap("backAction");
  TW_WAIT_EQ(root->pages()->depth(), 1);
  EXPECT_NE(home(), nullptr);
  EXPECT_EQ(root->pages()->top(), home());
}


// WCAG's relative luminance and the contrast of two colours (1 to 21).
double luminance(const QColor& c) {
  // Turns a gamma-encoded sRGB channel into linear light, with a straight line near black. A
  // channel of 0.5 becomes ((0.5 + 0.055) / 1.055) ^ 2.4, about 0.21.
  auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
// The order of the colours does not matter. Black and white give (1 + 0.05) / (0 + 0.05) = 21, and
// a colour against itself gives 1.
double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The folder chooser over the window in the theme of the settings: started
// with it (as after a restart) and switched while running. The path typed
// into its field must stand out from the field: the pixel of the typed text
// that differs most from the field's own colour has a contrast of 4.5 at
// least. Pictures in <build>/screenshots/folder_chooser.
TEST_F(TarnwickerAppTest, TheFolderChooserShowsWhatIsTypedInEitherTheme) {
  // With null installed, the chooser in use shows a QFileDialog inside the window. The one that
  // was there before is returned and put back at the end of the test.
  auto chooser = installFolderChooser(nullptr);
  setUp(true);
  const auto check = [&](Brightness want, const QString& name) {
    SCOPED_TRACE(name.toStdString());
    TW_WAIT_EQ(root->brightness(), want);
    turns();
    // Started without waiting for its result, which comes only once the dialog closes; waiting
    // here would block the typing below.
    auto out = testing::track(folderChooser().chooseDirectory(home()));
    QFileDialog* dialog = nullptr;
    // The search is repeated inside the wait, because the dialog appears some turns after the
    // call.
    TW_WAIT((dialog = window->findChild<QFileDialog*>()) != nullptr && dialog->isVisible());
    // The object name Qt gives the path field in its own file dialog; a native dialog has no such
    // child.
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    field->setFocus();
    // The typed path then replaces whatever the dialog had filled in.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("Fotos/Sommer 2026"));
    // Without the text cursor, which blinks and is drawn in a colour of
    // its own.
    field->clearFocus();
    turns();
    dialog->grab().save(testing::screenshotDir("folder_chooser").filePath(name + ".png"));
    const QImage picture = field->grab().toImage();
    const QColor fill = NativeColors::forBrightness(want).field;
    // Four pixels from the right edge lies beyond the typed text, so this confirms that the field
    // is really painted in the theme's colour before contrast is measured against it.
    EXPECT_EQ(testing::pixelAt(picture, field->width() - 4, field->height() / 2), fill);
    // The lowest possible contrast, so a field whose text is invisible ends at 1 and fails.
    double best = 1;
    // Inside the frame.
    const int inset = static_cast<int>(std::ceil(3 * picture.devicePixelRatio()));
    for (int y = inset; y < picture.height() - inset; ++y)
      for (int x = inset; x < picture.width() * 2 / 3; ++x)
        best = std::max(best, contrast(picture.pixelColor(x, y), fill));
    EXPECT_GE(best, 4.5);
    dialog->reject();
    TW_WAIT(out->done);
    EXPECT_EQ(out->value, std::nullopt);
    // The dialog must be gone before the next round, or its search could find this one.
    TW_WAIT(window->findChild<QFileDialog*>() == nullptr);
  };
  for (auto [mode, brightness] : {std::pair{data::AppThemeMode::dark, Brightness::dark},
                                  std::pair{data::AppThemeMode::light, Brightness::light}}) {
    // Changed before open(), so the root starts in this theme instead of switching to it.
    change({.themeMode = mode});
    open();
    check(brightness, QStringLiteral("started-") + testing::brightnessName(brightness));
  }
  // The loop ended with light, so this is a real switch in a running window; no open() follows it.
  change({.themeMode = data::AppThemeMode::dark});
  check(Brightness::dark, QStringLiteral("switched-dark"));
  installFolderChooser(chooser);
}

}  // namespace
}  // namespace tw::ui
