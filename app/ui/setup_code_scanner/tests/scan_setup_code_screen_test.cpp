// The setup-code scanner: frames from a test camera are decoded off the
// event loop (either polarity), a usable code closes the page with its
// document, refused codes become status lines while scanning goes on, the
// footer closes the page with no result or with openFile, and a camera that
// cannot be used says so while the footer keeps working.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCameraDevice>
#include <QDateTime>
#include <QMediaDevices>
#include <QPainter>
#include <QRandomGenerator>
#include <QTest>
#include <QThreadPool>
#include <QVBoxLayout>

#include "app/data/setup_document.h"
#include "app/l10n/app_localizations.h"
#include "app/services/setup_code.h"
#include "app/state/tests/support/state_fixture.h"
#include "app/ui/design_kit/primitives.h"
#include "app/ui/page_stack/page_stack.h"
#include "app/ui/setup_code_scanner/qr_decoder.h"
#include "app/ui/setup_code_scanner/scan_setup_code_screen.h"
#include "app/ui/setup_code_scanner/tests/scanner_test_support.h"
#include "app/ui/tests/support/ui_test_support.h"
#include "app/ui/theme/localizations_scope.h"

namespace tw::ui {
namespace {

using testing::FakeCamera;
using testing::qrPicture;

// The fixed export time lets separate calls give documents that encode alike, which the comparison
// in the first page test needs. The pairing refers to "acc-1", the link that the refused-codes
// test breaks.
data::SetupDocument oneRemoteSetup() {
  data::SetupDocument doc;
  doc.exportedAtUs = 1'700'000'000'000'000;
  doc.accounts.push_back(app::testing::webdavAccount("acc-1", "Home"));
  doc.pairings.push_back(app::testing::pairingNamed("p1", "acc-1"));
  doc.rulesByPairing["p1"] = {};
  return doc;
}

int64_t nowMs() {
  return QDateTime::currentMSecsSinceEpoch();
}

std::string validCode(const data::SetupDocument& doc = oneRemoteSetup()) {
  return *data::SetupCode::encode(doc, nowMs());
}

// A code of the right form carrying `json` as its document.
std::string codeCarrying(const std::string& json) {
  using namespace data::setup_code_detail;
  // Prefix, expiry and payload joined by colons, with the expiry 300 seconds ahead. Building it by
  // hand goes round SetupCode::encode, which takes a SetupDocument, so the JSON can be one that
  // fails the document's checks.
  return std::string(data::SetupCode::kPrefix) + ":" + std::to_string(nowMs() + 300'000) + ":" +
         base64UrlEncode(gzip(json));
}

QImage noise(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  // The fixed seed gives the same picture in each run, so the expected lack of codes cannot vary.
  QRandomGenerator random(7);
  // The top byte is forced to 0xFF, as RGB32 expects; the other three stay random.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setPixel(x, y, random.generate() | 0xFF000000u);
  return image;
}

TEST(QrDecoder, ReadsCodesInEitherPolarityAndNothingFromOtherPictures) {
  // Made once and shared by pictures and expectations, since a later call would carry another
  // expiry.
  const std::string text = validCode();
  struct Case {
    const char* name;
    QImage picture;
    std::vector<std::optional<std::string>> codes;
  };
  QImage framed(640, 480, QImage::Format_RGB32);  // a reversed code in a larger frame
  framed.fill(QColor(0x33, 0x33, 0x33));
  {
    QPainter p(&framed);
    p.drawImage(180, 60, qrPicture(text, false, 3));
  }
  QImage blank(320, 240, QImage::Format_RGB32);
  blank.fill(Qt::white);
  // qrPicture's second argument chooses the polarity, true for dark on light. The reversed rows
  // depend on the inverted second pass of decodeQrCodes, the blank and noise rows go through both
  // passes, and the null picture returns before either.
  const std::vector<Case> cases = {
      {"dark on light", qrPicture(text, true), {text}},
      {"light on dark", qrPicture(text, false), {text}},
      {"reversed, in a frame", framed, {text}},
      {"a link", qrPicture("https://example.com/setup"), {"https://example.com/setup"}},
      {"blank", blank, {}},
      {"noise", noise(320, 240), {}},
      {"no picture", QImage(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeQrCodes(c.picture), c.codes);
  }
}

TEST(QrDecoder, DecodesOneFrameAtATimeAndDropsFramesWhileBusy) {
  // Declared before the decoder, whose handler writes to it by reference, so that it outlives the
  // decoder.
  std::vector<QrCapture> answers;
  auto decoder = std::make_unique<FrameDecoder>([&](const QrCapture& codes) { answers.push_back(codes); });
  const QImage picture = qrPicture("first");
  EXPECT_TRUE(decoder->submit(picture));
  EXPECT_TRUE(decoder->busy());
  // The answer comes back on the event loop, so the decoder is busy until
  // the loop runs again.
  EXPECT_FALSE(decoder->submit(qrPicture("second")));
  TW_WAIT_UNTIL((answers.size()) == (std::size_t{1}), 10000);
  EXPECT_EQ(answers[0], QrCapture{std::string("first")});
  EXPECT_FALSE(decoder->busy());
  EXPECT_TRUE(decoder->submit(qrPicture("third")));
  TW_WAIT_UNTIL((answers.size()) == (std::size_t{2}), 10000);
  // "third" as the second answer shows that "second" was dropped and not queued for later.
  EXPECT_EQ(answers[1], QrCapture{std::string("third")});

  // A decoder that goes away while it decodes is never answered.
  EXPECT_TRUE(decoder->submit(picture));
  decoder.reset();
  // The worker ends first and the loop runs after it, so an answer that was still connected would
  // have arrived before the check.
  QThreadPool::globalInstance()->waitForDone();
  QApplication::processEvents();
  EXPECT_EQ(answers.size(), 2u);
}

// Puts a fake camera behind the page's frame source. A test calls open() for a window with a page
// stack, then scan() to push the page, then feeds pictures or taps the footer and waits for the
// outcome.
struct ScannerTest : app::testing::StateFixture {
  std::shared_ptr<FakeCamera> camera = std::make_shared<FakeCamera>();
  std::unique_ptr<QWidget> window;
  PageStack* stack = nullptr;
  QWidget* home = nullptr;

  void SetUp() override {
    testing::prepareUi();
    // Has to happen before a page opens, because the page reads the provider in its constructor.
    rebuildContainer({frameSourceFactoryProvider.overrideWithValue(FakeCamera::factoryOf(camera))});
  }

  void open(QSize size = {1100, 760}, Brightness brightness = Brightness::light,
            const l10n::AppLocalizations* l10n = nullptr) {
    // The old window goes before the new one is made; `home` and `stack` are replaced just below,
    // so pointers from an earlier open() must not be kept.
    window.reset();
    window = testing::makeWindow(size, brightness);
    if (l10n) installLocalizations(window.get(), *l10n);
    home = new QWidget;
    stack = testing::fillWithPageStack(window.get(), home);
    QApplication::processEvents();
  }

  // The coroutine runs up to its wait within this call, so the page is already pushed; processing
  // events then lets it be shown and start the camera. The outcome is done once the page has gone.
  std::shared_ptr<testing::Outcome<SetupCodeScan>> scan() {
    auto outcome = testing::track(scanSetupCode(*container, home));
    QApplication::processEvents();
    return outcome;
  }
  // Null when the top page is not a scanner.
  ScanSetupCodeScreen* page() { return qobject_cast<ScanSetupCodeScreen*>(stack->top()); }
  QString text(const char* key) {
    auto* block = stack->top()->findChild<TextBlock*>(QString::fromLatin1(key));
    // A hidden text reads as empty, so the viewfinder's problem label counts only once it is
    // shown.
    return block && block->isVisible() ? block->text() : QString();
  }
  void tap(const char* key) { testing::clickOn(testing::findKey<Tappable>(stack->top(), key), key); }
  // Holds `picture` in front of the camera until the status line reads
  // `status` (upper-cased by the page).
  void showUntilStatus(const QImage& picture, std::string_view status) {
    const QString expected = qs(status).toUpper();
    // The picture is fed again at each check because the decoder drops frames while it is busy,
    // and a single one could be lost. Repeats do no more than the first, as the scanner reports an
    // unchanged capture once.
    TW_WAIT_UNTIL((camera->feed(picture), text("scan-status") == expected), 10000);
  }
};

TEST_F(ScannerTest, ACodeInFrontOfTheCameraClosesThePageWithItsDocument) {
  open();
  auto outcome = scan();
  ASSERT_NE(page(), nullptr);
  EXPECT_EQ(stack->depth(), 2);
  ASSERT_TRUE(camera->current);
  EXPECT_TRUE(camera->current->running);  // started by itself
  EXPECT_EQ(text("scan-status"), "LOOKING FOR A CODE");
  const QImage picture = qrPicture(validCode());
  // Feeding goes on until the coroutine has completed, which takes a decode on the worker thread
  // and then the page's destruction.
  TW_WAIT_UNTIL((camera->feed(picture), outcome->done), 10000);
  ASSERT_TRUE(outcome->value);
  ASSERT_TRUE(outcome->value->document);
  EXPECT_FALSE(outcome->value->openFile);
  EXPECT_EQ(outcome->value->document->encode(), oneRemoteSetup().encode());
  EXPECT_EQ(stack->depth(), 1);
  EXPECT_FALSE(camera->current);  // released with the page
}

TEST_F(ScannerTest, RefusedCodesShowTheirTextWhileScanningGoesOn) {
  const l10n::AppLocalizations en = l10n::lookupAppLocalizations({"en"});
  auto broken = oneRemoteSetup().encode();
  // The search starts at the pairings so that the account keeps its id and only the reference to
  // it changes. 7 is the length of "acc-1" with its quotes.
  const auto at = broken.find("\"acc-1\"", broken.find("pairings"));
  ASSERT_NE(at, std::string::npos);
  broken.replace(at, 7, "\"acc-9\"");  // a pairing on a missing account
  struct Case {
    const char* name;
    std::string code;
    std::string status;
  };
  // Each row fails at a different point. The first was issued 301 seconds ago, long enough to have
  // run out; the others have a foreign text, a payload that is not base64 or not gzip, a document
  // with a dangling account, and an expiry too large for a 64-bit number.
  const std::vector<Case> cases = {
      {"expired", *data::SetupCode::encode(oneRemoteSetup(), nowMs() - 301'000), std::string(en.setupCodeExpired())},
      {"a link", "https://example.com/", std::string(en.notSetupCode())},
      {"garbage payload", "TARNWICKER1:99999999999999:%%not-base64%%", std::string(en.codeUnreadable())},
      {"not gzip",
       std::string(data::SetupCode::kPrefix) + ":" + std::to_string(nowMs() + 300'000) + ":" +
           data::setup_code_detail::base64UrlEncode("plain text"),
       std::string(en.codeUnreadable())},
      {"document fails its checks", codeCarrying(broken), std::string(en.codeUnreadable())},
      {"expiry beyond any time", "TARNWICKER1:99999999999999999999999:AAAA", std::string(en.codeUnreadable())},
  };
  open();
  // All rows share one page, so a refusal that closed it would also fail the rows after it.
  auto outcome = scan();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    showUntilStatus(qrPicture(c.code), c.status);
    EXPECT_FALSE(outcome->done);
    EXPECT_EQ(stack->depth(), 2);
  }
  // The renewed code the other device shows next is taken.
  TW_WAIT_UNTIL((camera->feed(qrPicture(validCode())), outcome->done), 10000);
  ASSERT_TRUE(outcome->value && outcome->value->document);
  // "acc-1" and not "acc-9": the document comes from the valid code, not from the broken one shown
  // earlier.
  EXPECT_EQ(outcome->value->document->pairings.at(0).accountId, "acc-1");
}

TEST_F(ScannerTest, CapturesWithoutTextChangeNothingAndOnlyTheFirstTextIsDecoded) {
  open();
  auto outcome = scan();
  // Calling onDetect directly leaves out camera and decoder, so the test decides exactly which
  // codes a capture holds and in what order.
  ScanSetupCodeScreen* scanner = page();
  ASSERT_NE(scanner, nullptr);
  scanner->onDetect({});
  scanner->onDetect({std::nullopt, std::string()});
  // No value was set; the text on screen is the default that setStatus chose when the page was
  // built.
  EXPECT_EQ(scanner->status(), std::nullopt);
  EXPECT_EQ(text("scan-status"), "LOOKING FOR A CODE");

  // The link comes first, so the valid code after it is not looked at.
  scanner->onDetect({std::nullopt, std::string("https://example.com/"), validCode()});
  EXPECT_EQ(text("scan-status"), "NOT A TARNWICKER SETUP CODE");
  EXPECT_FALSE(scanner->handled());

  // One result only: a detection after the first success is dropped.
  scanner->onDetect({validCode()});
  // This and the lines below rely on the page staying alive after it asked to be popped, until the
  // event loop runs again.
  EXPECT_TRUE(scanner->handled());
  EXPECT_EQ(scanner->status(), "Code found");
  // If handled_ did not stop it, the link would replace the status with a refusal.
  scanner->onDetect({std::string("https://example.com/")});
  EXPECT_EQ(scanner->status(), "Code found");
  TW_WAIT_UNTIL(outcome->done, 10000);
  ASSERT_TRUE(outcome->value && outcome->value->document);
}

TEST_F(ScannerTest, TheFooterAndTheBackGestureCloseThePage) {
  // One window serves all four rounds; each pushes a new page on the same stack.
  open();
  {
    auto outcome = scan();
    tap("scan-cancel");
    TW_WAIT_UNTIL(outcome->done, 10000);
    EXPECT_FALSE(outcome->value);
    EXPECT_EQ(stack->depth(), 1);
  }
  {
    auto outcome = scan();
    tap("scan-open-file");
    TW_WAIT_UNTIL(outcome->done, 10000);
    ASSERT_TRUE(outcome->value);
    EXPECT_TRUE(outcome->value->openFile);
    EXPECT_FALSE(outcome->value->document);
  }
  {
    auto outcome = scan();
    QTest::keyClick(page(), Qt::Key_Escape);
    TW_WAIT_UNTIL(outcome->done, 10000);
    EXPECT_FALSE(outcome->value);
  }
  {
    // Another part of the window takes the page away.
    auto outcome = scan();
    // finish() does not run here, so the answer is the empty value the page held from the start.
    stack->popToRoot();
    TW_WAIT_UNTIL(outcome->done, 10000);
    EXPECT_FALSE(outcome->value);
  }
}

TEST_F(ScannerTest, WithoutAStackThePageIsAWindowOfItsOwn) {
  auto screen = testing::makeWindow({500, 700});
  auto outcome = testing::track(scanSetupCode(*container, screen.get()));
  QApplication::processEvents();
  ScanSetupCodeScreen* own = nullptr;
  // With no stack to ask, the page is looked for among the application's top-level windows.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* s = qobject_cast<ScanSetupCodeScreen*>(w); s && s->isVisible()) own = s;
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->size(), QSize(500, 700));
  // Closing must also destroy the page, since the coroutine waits for exactly that.
  own->close();
  TW_WAIT_UNTIL(outcome->done, 10000);
  EXPECT_FALSE(outcome->value);
}

TEST_F(ScannerTest, APageThatGoesAwayWhileAFrameIsDecodedHearsNothing) {
  open();
  auto outcome = scan();
  // Starts a decode whose answer needs the event loop, which does not run before the page is
  // deleted on the next line.
  camera->feed(qrPicture(validCode()));
  delete page();
  // With the worker finished before the loop runs again, a late answer has its chance to arrive,
  // and the empty outcome shows that it reached nobody.
  QThreadPool::globalInstance()->waitForDone();
  TW_WAIT_UNTIL(outcome->done, 10000);
  EXPECT_FALSE(outcome->value);
}

TEST_F(ScannerTest, ARefusedCameraPermissionIsToldApartAndTheFooterStillWorks) {
  // Set before the page opens, because showing the page starts the camera.
  camera->failure = CameraFailure::permissionDenied;
  open();
  auto outcome = scan();
  TW_WAIT_UNTIL((text("scan-camera-problem")) == (qs(l10n::lookupAppLocalizations({"en"}).cameraPermissionError())),
                10000);
  tap("scan-open-file");
  TW_WAIT_UNTIL(outcome->done, 10000);
  ASSERT_TRUE(outcome->value);
  EXPECT_TRUE(outcome->value->openFile);
}

TEST_F(ScannerTest, WithoutACameraTheViewfinderSaysSoAndASetupFileCanBeOpened) {
  // The real camera source is used here, so its failure can be expected only on a machine without
  // a camera.
  if (!QMediaDevices::videoInputs().isEmpty()) GTEST_SKIP() << "this machine has a camera";
  // Rebuilding without overrides removes the fake camera that SetUp put in.
  rebuildContainer({});  // the application's own camera source
  open();
  auto outcome = scan();
  TW_WAIT_UNTIL(
      (text("scan-camera-problem")) == ("The camera is not available on this device. Open a setup file instead."),
      10000);
  tap("scan-open-file");
  TW_WAIT_UNTIL(outcome->done, 10000);
  ASSERT_TRUE(outcome->value);
  EXPECT_TRUE(outcome->value->openFile);
  EXPECT_FALSE(outcome->value->document);
}

TEST_F(ScannerTest, Screenshots) {
  // What the camera sees: a link on a grey card.
  QImage seen(640, 480, QImage::Format_RGB32);
  seen.fill(QColor(0x6A, 0x6F, 0x78));
  {
    QPainter p(&seen);
    p.drawImage(220, 140, qrPicture("https://example.com/", true, 4));
  }
  for (const testing::ShotCase& shot : testing::shotMatrix()) {
    open(shot.compact ? QSize(390, 760) : QSize(1100, 760), shot.brightness, &shot.localizations());
    auto outcome = scan();
    // Waiting for the refusal puts both a camera picture and a status text into the shot.
    showUntilStatus(seen, shot.localizations().notSetupCode());
    // The layout the new status asks for (two lines in French) comes first.
    QApplication::processEvents();
    auto name = QStringLiteral("scanner-") + shot.suffix();
    EXPECT_FALSE(testing::saveShot(window.get(), "setup-code-scanner", name).isEmpty());
    // Each round's page is closed and waited for before the next open() destroys the window, so no
    // coroutine is left over from it.
    page()->cancel();
    TW_WAIT_UNTIL(outcome->done, 10000);
  }
  camera->failure = CameraFailure::unavailable;
  // The view without a camera is taken once per language, in the light compact layout only.
  for (const l10n::AppLocalizations* l10n : testing::shotLanguages()) {
    open({390, 760}, Brightness::light, l10n);
    auto outcome = scan();
    // Any text will do, as the wording depends on the language.
    TW_WAIT_UNTIL(!text("scan-camera-problem").isEmpty(), 10000);
    testing::saveShot(window.get(), "setup-code-scanner",
                      QStringLiteral("scanner-light-compact-%1-no-camera").arg(qs(l10n->localeCode())));
    page()->cancel();
    TW_WAIT_UNTIL(outcome->done, 10000);
  }
}

}  // namespace
}  // namespace tw::ui
