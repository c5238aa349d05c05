// Onboarding on the real application state: getting started, a setup file
// and a scanned setup code taking an empty database to a completed
// onboarding with paused pairings, the failures the screen shows, and the
// message of every kind of setup failure.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "app/data/setup_document.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/setup_error_message.h"
#include "app/services/setup_service/setup_service.h"
#include "app/state/accounts_notifier.h"
#include "app/state/pairings_notifier.h"
#include "app/state/settings_notifier.h"
#include "app/state/tests/support/qt_wait.h"
#include "app/state/tests/support/state_fixture.h"
#include "app/ui/design_kit/actions.h"
#include "app/ui/design_kit/primitives.h"
#include "app/ui/onboarding_screen/onboarding_screen.h"
#include "app/ui/tests/support/ui_test_support.h"
#include "app/ui/theme/localizations_scope.h"
#include "core/errors.h"

namespace tw::ui {
namespace {

namespace fs = std::filesystem;

// Answers the path a test sets, as the native open dialog would.
class ScriptedSetupFiles : public app::SetupFileApi {
 public:
  QCoro::Task<std::optional<std::string>> open() override {
    // Counts the calls, so a test can tell a file import from a scanned document, which must not
    // open the dialog.
    ++opened;
    co_return std::optional<std::string>(openPath);
  }
  QCoro::Task<std::optional<std::string>> save() override { co_return std::optional<std::string>(); }
  // Left unset, it answers as a cancelled dialog does.
  std::optional<std::string> openPath;
  int opened = 0;
};

// One account and one active pairing on it.
data::SetupDocument oneRemoteSetup() {
  data::SetupDocument doc;
  doc.exportedAtUs = 1'700'000'000'000'000;
  doc.accounts.push_back(app::testing::webdavAccount("acc-1", "Home"));
  auto pairing = app::testing::pairingNamed("p1", "acc-1");
  // Active on purpose: the tests later expect the pairing to be paused, which then can only come
  // from applying the setup.
  pairing.paused = false;
  doc.pairings.push_back(pairing);
  doc.rulesByPairing["p1"] = {};
  return doc;
}

// Runs the screen on a real container and database, with only the file dialog and the scanner page
// scripted. The window owns the screen, so `screen` is a plain pointer that is valid only as long
// as that window keeps it.
struct OnboardingTest : app::testing::StateFixture {
  std::shared_ptr<ScriptedSetupFiles> files = std::make_shared<ScriptedSetupFiles>();
  std::unique_ptr<QWidget> window;
  OnboardingScreen* screen = nullptr;
  int gotStarted = 0;
  // What the scanner page answers next.
  std::optional<SetupCodeScan> scanAnswer;
  int scans = 0;

  void SetUp() override {
    testing::prepareUi();
    // The container shares `files` with the fixture, so a test may change openPath after the
    // container is built and the next open call sees it.
    rebuildContainer({app::setupFileApiProvider.overrideWithValue(std::static_pointer_cast<app::SetupFileApi>(files))});
  }

  // Takes the answer by value, so the coroutine owns its copy and a later change of scanAnswer
  // does not reach it.
  static QCoro::Task<std::optional<SetupCodeScan>> answer(std::optional<SetupCodeScan> value) { co_return value; }

  void open(QSize size = {1100, 760}, Brightness brightness = Brightness::light,
            const l10n::AppLocalizations* l10n = nullptr) {
    // Destroys the previous window together with its screen, so a test can open the screen again
    // in another size or language.
    window.reset();
    window = testing::makeWindow(size, brightness);
    // Must come before the screen is created, because its constructor reads the welcome texts only
    // once.
    if (l10n) installLocalizations(window.get(), *l10n);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    screen = new OnboardingScreen(*container,
                                  {.onGetStarted = [this] { ++gotStarted; },
                                   .scanSetupCode =
                                       [this](QWidget*) {
                                         ++scans;
                                         // scanAnswer is read when the button is tapped, not when
                                         // the screen is built, so it can differ from one tap to
                                         // the next.
                                         return answer(scanAnswer);
                                       }},
                                  window.get());
    layout->addWidget(screen);
    QApplication::processEvents();
  }

  // Searches anew on each call, because the screen replaces its buttons whenever its busy flag
  // changes and a kept pointer would go stale.
  BlockButton* button(const char* key) { return screen->findChild<BlockButton*>(QString::fromLatin1(key)); }
  void tap(const char* key) { testing::clickOn(button(key), key); }
  // Relies on the tap having set the busy flag before it returned, which runSetup does ahead of
  // its first await. If the flag was never set, this returns at once. It reads `screen`, so it
  // cannot be used after the screen is deleted.
  void waitIdle() { TW_WAIT_UNTIL(!screen->busy(), 10000); }
  bool buttonsEnabled() {
    // All three must be present and tappable; a missing button counts as disabled.
    for (const char* key : {"onboarding-get-started", "onboarding-scan-code", "onboarding-open-setup"})
      if (!button(key) || !button(key)->tappable()) return false;
    return true;
  }
  QString shownError() {
    auto* e = screen->findChild<TextBlock*>(QStringLiteral("onboarding-error"));
    // A hidden error line reads as an empty string, so comparing with QString() checks that no
    // message is on show.
    return e && e->isVisible() ? e->text() : QString();
  }
  std::string writeSetupFile(const std::string& name, const std::string& text) {
    auto path = (dir.path() / name).string();
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // its path is returned. Binary mode keeps the size exact, which the size limit test needs.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Checks the database as well as the container's state, so a setup that reached only one of them
  // fails. The size assertion protects the index that follows; when it fails it leaves this
  // helper, not the calling test.
  void expectSetupArrivedPaused() {
    EXPECT_TRUE(db->loadSettings().onboardingCompleted);
    EXPECT_TRUE(container->read(app::settingsProvider).onboardingCompleted);
    ASSERT_EQ(container->read(app::accountsProvider).size(), 1u);
    const auto& pairings = container->read(app::pairingsProvider);
    ASSERT_EQ(pairings.size(), 1u);
    EXPECT_EQ(pairings[0].id, "p1");
    EXPECT_TRUE(pairings[0].paused);
    EXPECT_EQ(shownError(), QString());
    EXPECT_TRUE(buttonsEnabled());
  }
};

TEST_F(OnboardingTest, GetStartedStoresTheCompletedFlagBeforeHandingOn) {
  open();
  ASSERT_FALSE(db->loadSettings().onboardingCompleted);
  bool storedWhenHandedOn = false;
  screen->deleteLater();
  // Replaces the fixture's screen by one whose hook reads the database at the moment it is called.
  // Checking only after the tap would not show whether the flag was stored before or after the
  // hook.
  screen = new OnboardingScreen(
      *container, {.onGetStarted = [&] { storedWhenHandedOn = db->loadSettings().onboardingCompleted; }}, window.get());
  window->layout()->addWidget(screen);
  QApplication::processEvents();
  tap("onboarding-get-started");
  EXPECT_TRUE(storedWhenHandedOn);
  EXPECT_TRUE(container->read(app::settingsProvider).onboardingCompleted);
}

TEST_F(OnboardingTest, ASetupFileTakesAnEmptyDatabaseToPausedPairings) {
  files->openPath = writeSetupFile("setup.json", oneRemoteSetup().encodeFile());
  open();
  tap("onboarding-open-setup");
  // While the file is read and applied no way on can start.
  EXPECT_TRUE(screen->busy());
  EXPECT_FALSE(buttonsEnabled());
  // Fetched after the tap, so this is the rebuilt button carrying the busy label.
  EXPECT_EQ(button("onboarding-open-setup")->params().label, qs(localizationsOf(screen).openingSetupAction()));
  waitIdle();
  EXPECT_EQ(files->opened, 1);
  expectSetupArrivedPaused();
  EXPECT_EQ(button("onboarding-open-setup")->params().label, qs(localizationsOf(screen).openExistingSetupAction()));
  // An import completes onboarding through the stored setup and does not run the "Get started"
  // hook.
  EXPECT_EQ(gotStarted, 0);
}

TEST_F(OnboardingTest, TheSetupStillArrivesWhenTheScreenGoesAwayWhileItIsApplied) {
  files->openPath = writeSetupFile("setup.json", oneRemoteSetup().encodeFile());
  open();
  tap("onboarding-open-setup");
  ASSERT_TRUE(screen->busy());
  // Deletes the screen while runSetup is suspended. Its QPointer turns null, so the coroutine
  // returns without touching the screen, while the service it holds carries on.
  delete screen;  // as the root does once onboarding is completed
  screen = nullptr;
  // Waits on the container's state, since there is no screen left to ask whether it is busy.
  TW_WAIT_UNTIL(container->read(app::pairingsProvider).size() == 1, 10000);
  EXPECT_TRUE(db->loadSettings().onboardingCompleted);
  EXPECT_TRUE(container->read(app::pairingsProvider)[0].paused);
}

TEST_F(OnboardingTest, ACancelledFileDialogLeavesTheScreenAsItWas) {
  open();
  // No openPath was set, so the dialog answers with no file; that must count neither as an error
  // nor as a completed setup.
  tap("onboarding-open-setup");
  waitIdle();
  EXPECT_EQ(files->opened, 1);
  EXPECT_EQ(shownError(), QString());
  EXPECT_TRUE(buttonsEnabled());
  EXPECT_FALSE(db->loadSettings().onboardingCompleted);
}

TEST_F(OnboardingTest, AFailedImportShowsItsMessageInTheScreensLanguageAndANewAttemptClearsIt) {
  // 2 * 1024 * 1024 + 1 is 2097153 bytes, one more than the 2 MiB named in the expected message.
  files->openPath = writeSetupFile("big.json", std::string(2 * 1024 * 1024 + 1, ' '));
  open();
  tap("onboarding-open-setup");
  waitIdle();
  EXPECT_EQ(shownError(), "That file is not a valid Tarnwicker setup: Setup file exceeds 2 MiB");
  EXPECT_TRUE(buttonsEnabled());

  const auto de = l10n::lookupAppLocalizations({"de"});
  // The same file again on a German screen: the reason exists only in English, so the generic
  // German text is expected in its place.
  open({1100, 760}, Brightness::light, &de);
  tap("onboarding-open-setup");
  waitIdle();
  EXPECT_EQ(shownError(), qs(de.setupInvalidGenericError()));

  // The next attempt starts without the old message and succeeds.
  files->openPath = writeSetupFile("setup.json", oneRemoteSetup().encodeFile());
  tap("onboarding-open-setup");
  // Checked right after the tap, without waiting, because runSetup clears the old message before
  // it first awaits.
  EXPECT_EQ(shownError(), QString());
  waitIdle();
  expectSetupArrivedPaused();
}

TEST_F(OnboardingTest, AScannedCodeIsAppliedAndArrivesPaused) {
  scanAnswer = SetupCodeScan{.document = oneRemoteSetup()};
  open();
  tap("onboarding-scan-code");
  waitIdle();
  EXPECT_EQ(scans, 1);
  // The scanned document goes straight to the service, without the file dialog.
  EXPECT_EQ(files->opened, 0);
  expectSetupArrivedPaused();
}

TEST_F(OnboardingTest, TheScannerPageCanHandOverToTheFileDialogOrChangeNothing) {
  open();
  scanAnswer = std::nullopt;  // cancelled
  tap("onboarding-scan-code");
  // waitIdle would not wait here, as a cancelled scan never sets the busy flag; handling the
  // pending events gives the coroutine its chance to go on.
  QApplication::processEvents();
  EXPECT_EQ(files->opened, 0);
  EXPECT_FALSE(screen->busy());

  // With openFile set, scan continues as a file import, so the dialog is expected to open once.
  scanAnswer = SetupCodeScan{.openFile = true};
  files->openPath = writeSetupFile("setup.json", oneRemoteSetup().encodeFile());
  tap("onboarding-scan-code");
  waitIdle();
  EXPECT_EQ(files->opened, 1);
  expectSetupArrivedPaused();
}

TEST_F(OnboardingTest, ARefusedScannedSetupLeavesOnboardingWithTheMessage) {
  auto doc = oneRemoteSetup();
  // The document holds only the account "acc-1", so the pairing now points to nothing and the
  // whole setup must be refused, leaving neither the flag nor the pairing behind.
  doc.pairings[0].accountId = "acc-gone";
  scanAnswer = SetupCodeScan{.document = doc};
  open();
  tap("onboarding-scan-code");
  waitIdle();
  EXPECT_EQ(shownError(), "That setup file was rejected: Pairing references a missing account");
  EXPECT_TRUE(buttonsEnabled());
  EXPECT_FALSE(db->loadSettings().onboardingCompleted);
  EXPECT_TRUE(container->read(app::pairingsProvider).empty());
}

TEST(SetupErrorMessage, EachKindOfFailureInEnglishAndOtherLanguages) {
  const auto en = l10n::lookupAppLocalizations({"en"});
  const auto de = l10n::lookupAppLocalizations({"de"});
  const auto ja = l10n::lookupAppLocalizations({"ja"});
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::string english;
    // Picks the expected text from a given catalogue, so one entry serves both German and
    // Japanese.
    std::function<std::string(const l10n::AppLocalizations&)> other;
  };
  // Format errors read as an invalid file, and argument and range errors as a rejected one. Among
  // file-system errors only EACCES has its own text, while EIO and ENOENT share the general one.
  // The thrown int is not derived from std::exception, so it tests the fallback for foreign types.
  const std::vector<Case> cases = {
      {"size", std::make_exception_ptr(FormatError("Setup file exceeds 2 MiB")),
       "That file is not a valid Tarnwicker setup: Setup file exceeds 2 MiB",
       [](const auto& l) { return std::string(l.setupInvalidGenericError()); }},
      {"invalid", std::make_exception_ptr(FormatError("Unsupported setup version")),
       "That file is not a valid Tarnwicker setup: Unsupported setup version",
       [](const auto& l) { return std::string(l.setupInvalidGenericError()); }},
      {"rejected", std::make_exception_ptr(ArgumentError("Pairing values are invalid")),
       "That setup file was rejected: Pairing values are invalid",
       [](const auto& l) { return std::string(l.setupRejectedGenericError()); }},
      {"range", std::make_exception_ptr(RangeError(int64_t{-1}, "port", "out of range")),
       "That setup file was rejected: out of range",
       [](const auto& l) { return std::string(l.setupRejectedGenericError()); }},
      {"permission", std::make_exception_ptr(FileSystemError("Cannot open file", "/x/setup.json", EACCES)),
       "That file could not be read. Check its permissions.",
       [](const auto& l) { return std::string(l.setupPermissionError()); }},
      {"read error", std::make_exception_ptr(FileSystemError("Cannot read file", "/x/setup.json", EIO)),
       "That file could not be read.", [](const auto& l) { return std::string(l.setupReadError()); }},
      {"missing file", std::make_exception_ptr(FileSystemError("Cannot open file", "/x/setup.json", ENOENT)),
       "That file could not be read.", [](const auto& l) { return std::string(l.setupReadError()); }},
      {"generic", std::make_exception_ptr(StateError("disk on fire")), "That file could not be read.",
       [](const auto& l) { return std::string(l.setupReadError()); }},
      {"not an exception", std::make_exception_ptr(42), "That file could not be read.",
       [](const auto& l) { return std::string(l.setupReadError()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(setupErrorMessage(c.error, en), c.english);
    EXPECT_EQ(setupErrorMessage(c.error, de), c.other(de));
    EXPECT_EQ(setupErrorMessage(c.error, ja), c.other(ja));
    // Guards the table itself: if the German text equalled the English one, the comparisons above
    // could not tell the languages apart.
    EXPECT_NE(c.other(de), c.english);
  }
}

TEST_F(OnboardingTest, Screenshots) {
  // The oversized file makes each import in this test fail, which gives the error pictures their
  // message.
  files->openPath = writeSetupFile("big.json", std::string(2 * 1024 * 1024 + 1, ' '));
  for (const testing::ShotCase& shot : testing::shotMatrix()) {
    open(shot.compact ? QSize(390, 760) : QSize(1100, 760), shot.brightness, &shot.localizations());
    auto name = QStringLiteral("onboarding-") + shot.suffix();
    EXPECT_FALSE(testing::saveShot(window.get(), "onboarding", name).isEmpty());
    // Only the Japanese cases go on to the picture with an error; the other languages stop after
    // the plain one.
    if (shot.language != "ja") continue;
    tap("onboarding-open-setup");
    waitIdle();
    testing::saveShot(window.get(), "onboarding", name + "-error");
  }
  // At 560 instead of 760 high, the error line and the buttons leave the welcome much less room,
  // which shows the short layout.
  open({390, 560});
  tap("onboarding-open-setup");
  waitIdle();
  testing::saveShot(window.get(), "onboarding", "onboarding-light-compact-short-en-error");
}

}  // namespace
}  // namespace tw::ui
