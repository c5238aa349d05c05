// The setup code screen on the real application state: the code carries the
// stored setup and is renewed from the database when it expires, the
// countdown, a setup too large for a code or beyond the document's limits,
// the export action, and the drawing: reversed in the light theme, whole
// device pixels at every scale factor, and read back by our own scanner in
// both themes at scale factors 1, 1.5 and 2.
#include <gtest/gtest.h>

#include <qcoro/qcorosignal.h>
#include <QApplication>
#include <QDateTime>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "app/data/setup_document.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/setup_error_message.h"
#include "app/services/setup_code.h"
#include "app/services/setup_service/setup_service.h"
#include "app/state/tests/support/state_fixture.h"
#include "app/ui/design_kit/actions.h"
#include "app/ui/design_kit/primitives.h"
#include "app/ui/design_kit/transient_message.h"
#include "app/ui/page_stack/page_stack.h"
#include "app/ui/setup_code_scanner/scan_setup_code_screen.h"
#include "app/ui/setup_code_scanner/tests/scanner_test_support.h"
#include "app/ui/setup_code_screen/qr_tile.h"
#include "app/ui/setup_code_screen/setup_code_screen.h"
#include "app/ui/tests/support/ui_test_support.h"
#include "app/ui/theme/localizations_scope.h"
#include "core/errors.h"

namespace tw::ui {
namespace {

namespace fs = std::filesystem;

// Answers the path a test sets, as the native save dialog would; while
// `holdDialog` is set the dialog stays open until the test answers it.
class ScriptedSetupFiles : public app::SetupFileApi {
 public:
  // A single shot of zero length: once a test calls start(), the waiting save() resumes on a later
  // turn of the event loop, not inside the call.
  ScriptedSetupFiles() {
    answer.setSingleShot(true);
    answer.setInterval(0);
  }
  QCoro::Task<std::optional<std::string>> open() override { co_return std::optional<std::string>(); }
  QCoro::Task<std::optional<std::string>> save() override {
    // Counted before the wait, so a test can tell how many dialogs were opened while one is still
    // held.
    ++saved;
    if (holdDialog) co_await qCoro(&answer, &QTimer::timeout);
    // An empty path plays the cancelled dialog. The path is read after the wait, so a test may
    // still change it while the dialog is open.
    co_return std::optional<std::string>(savePath);
  }
  std::optional<std::string> savePath;
  int saved = 0;
  bool holdDialog = false;
  QTimer answer;
};

QString randomText(int length) {
  // The fixed seed makes each run of the program draw the same sequence, while the static
  // generator goes on from call to call, so that successive labels differ.
  static QRandomGenerator random(42);
  QString text;
  for (int i = 0; i < length; ++i) text += QChar(u'a' + static_cast<char16_t>(random.bounded(26)));
  return text;
}

QImage renderAt(QWidget* widget, qreal scale) {
  // The image is sized in device pixels, and the ratio set below makes the painter scale the page:
  // 1100 x 760 at 1.5 becomes 1650 x 1140.
  QImage image((QSizeF(widget->size()) * scale).toSize(), QImage::Format_RGB32);
  image.setDevicePixelRatio(scale);
  // A spot that the widget leaves unpainted stays magenta and stands out, instead of showing
  // whatever the memory held.
  image.fill(Qt::magenta);
  widget->render(&image);
  return image;
}

TEST(SetupCodeCountdown, WholeSecondsCutTowardsZeroAndNeverBelowZero) {
  // The pairs sit on both sides of a step: 299,999 and 299,000 both give "4:59", and 999 already
  // gives "0:00". The negative values stand for ticks that come after the expiry.
  const std::pair<int64_t, const char*> cases[] = {
      {300'000, "5:00"}, {299'999, "4:59"}, {299'000, "4:59"}, {65'000, "1:05"}, {65'999, "1:05"},
      {10'000, "0:10"},  {999, "0:00"},     {0, "0:00"},       {-1, "0:00"},     {-61'000, "0:00"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(countdownText(ms), text) << ms;
}

struct SetupCodeScreenTest : app::testing::StateFixture {
  std::shared_ptr<ScriptedSetupFiles> files = std::make_shared<ScriptedSetupFiles>();
  std::shared_ptr<testing::FakeCamera> camera = std::make_shared<testing::FakeCamera>();
  // Starts at the real time and then moves only when advance() adds to it, so the expected
  // countdown texts are exact however slowly a test runs.
  int64_t now = QDateTime::currentMSecsSinceEpoch();
  std::unique_ptr<QWidget> window;
  PageStack* stack = nullptr;
  QWidget* home = nullptr;
  SetupCodeScreen* screen = nullptr;

  void SetUp() override {
    testing::prepareUi();
    // The clock's function reads `now` through the fixture at each call, so a change to it is seen
    // by pages that are already open.
    rebuildContainer({app::setupFileApiProvider.overrideWithValue(std::static_pointer_cast<app::SetupFileApi>(files)),
                      app::clockProvider.overrideWithValue(app::Clock([this] { return now; })),
                      frameSourceFactoryProvider.overrideWithValue(testing::FakeCamera::factoryOf(camera))});
  }

  void seed() {
    db->insertAccount(app::testing::webdavAccount("acc-1", "Home"));
    db->insertPairing(app::testing::pairingNamed("p1", "acc-1"));
  }
  // `count` accounts whose labels gzip cannot shrink much.
  void addAccounts(int count, int from = 2) {
    for (int i = from; i < from + count; ++i)
      db->insertAccount(app::testing::webdavAccount("acc-" + std::to_string(i), randomText(40).toStdString()));
  }

  void open(QSize size = {1100, 760}, Brightness brightness = Brightness::light,
            const l10n::AppLocalizations* l10n = nullptr) {
    // The former window goes first, with the pages in it. The three raw pointers are set anew
    // below; a pointer to a widget taken before a second open() must not be used after it.
    window.reset();
    window = testing::makeWindow(size, brightness);
    // Must come before the page is made, because the page's constructor already builds its texts
    // from the localizations in effect.
    if (l10n) installLocalizations(window.get(), *l10n);
    home = new QWidget;
    stack = testing::fillWithPageStack(window.get(), home);
    screen = new SetupCodeScreen(*container, home);
    pushPage(home, screen);
    QApplication::processEvents();
  }

  QString shown(const char* key) {
    auto* block = screen->findChild<TextBlock*>(QString::fromLatin1(key));
    // A block that is absent and one that is hidden both give an empty string, so comparing with
    // QString() checks that the text can't be seen.
    return block && block->isVisible() ? block->text() : QString();
  }
  QrTile* tile() { return screen->findChild<QrTile*>(QStringLiteral("setup-code-qr")); }
  TextAction* exportAction() { return screen->findChild<TextAction*>(QStringLiteral("setup-code-export")); }
  void advance(int64_t ms) {
    now += ms;
    // Ticks by hand instead of waiting for the timer. If the real timer also fires while events
    // are processed, the clock stands still, so an extra tick shows the same text again.
    screen->tick();
    QApplication::processEvents();
  }
  std::string storedSetup() { return db->exportSetup(now).encode(); }
};

TEST_F(SetupCodeScreenTest, TheCodeCarriesTheStoredSetupAndCountsDown) {
  seed();
  open();
  ASSERT_TRUE(screen->code());
  EXPECT_LE(screen->code()->size(), data::SetupCode::kMaxLength);
  // Comparing the encoded forms compares the whole document at once. Both sides are made at the
  // same `now`.
  EXPECT_EQ(data::SetupCode::decode(*screen->code(), now).encode(), storedSetup());
  // The count is taken from the database, as seed() adds no rules itself; the expected sentence
  // then picks the singular or the plural.
  const auto rules = db->listFilterRules("p1").size();
  EXPECT_EQ(shown("setup-code-summary"),
            QStringLiteral("Scan this from the other device to copy 1 account, 1 pairing, and %1.")
                .arg(rules == 1 ? QStringLiteral("1 filter rule") : QStringLiteral("%1 filter rules").arg(rules)));
  ASSERT_NE(tile(), nullptr);
  EXPECT_EQ(tile()->accessibleName(), "Setup code");
  EXPECT_EQ(tile()->size(), QSize(232, 232));
  EXPECT_EQ(shown("setup-code-expires"), "EXPIRES IN 5:00");
  EXPECT_EQ(screen->expiresAtMs(), now + 300'000);

  auto* timer = screen->findChild<QTimer*>(QStringLiteral("setup-code-timer"));
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 1000);

  const std::string first = *screen->code();
  // One millisecond is enough to leave 299,999, which is cut to 299 s.
  advance(1);
  EXPECT_EQ(shown("setup-code-expires"), "EXPIRES IN 4:59");
  // 1 + 234,999 = 235,000 ms have passed, leaving 65,000 and thus 1:05.
  advance(234'999);
  EXPECT_EQ(shown("setup-code-expires"), "EXPIRES IN 1:05");
  // A pairing added meanwhile waits for the next code.
  db->insertPairing(app::testing::pairingNamed("p2", "acc-1"));
  // Now 299,999 ms have passed and 1 ms is left: the countdown shows 0:00, but the code is still
  // valid, so the old code and the old summary stay.
  advance(64'999);
  EXPECT_EQ(shown("setup-code-expires"), "EXPIRES IN 0:00");
  EXPECT_EQ(*screen->code(), first);
  EXPECT_TRUE(shown("setup-code-summary").contains("1 pairing"));

  // The first tick at the expiry brings a new code from the database.
  advance(1);
  ASSERT_TRUE(screen->code());
  EXPECT_NE(*screen->code(), first);
  EXPECT_EQ(screen->expiresAtMs(), now + 300'000);
  EXPECT_EQ(shown("setup-code-expires"), "EXPIRES IN 5:00");
  EXPECT_TRUE(shown("setup-code-summary").contains("2 pairings"));
  EXPECT_EQ(data::SetupCode::decode(*screen->code(), now).pairings.size(), 2u);
}

TEST_F(SetupCodeScreenTest, AHiddenPageLetsItsTicksPass) {
  seed();
  open();
  const std::string first = *screen->code();
  window->hide();
  // 100 seconds beyond the expiry, yet tick() returns early for a page that isn't visible.
  advance(400'000);
  EXPECT_EQ(*screen->code(), first);
  window->show();
  // No time passes here; being visible again is enough for the overdue renewal.
  advance(0);
  EXPECT_NE(*screen->code(), first);
}

TEST_F(SetupCodeScreenTest, ASetupTooLargeForACodeShowsTheTextUntilARenewalFits) {
  seed();
  // Adds acc-2 to acc-81, which makes 81 accounts with the seeded one.
  addAccounts(80);
  open();
  EXPECT_FALSE(screen->code());
  EXPECT_EQ(shown("setup-code-too-large"), qs(l10n::lookupAppLocalizations({"en"}).setupTooLarge()));
  EXPECT_EQ(tile(), nullptr);
  // The countdown isn't built at all when there is no code.
  EXPECT_EQ(shown("setup-code-expires"), QString());
  EXPECT_TRUE(shown("setup-code-summary").contains("81 accounts"));
  ASSERT_NE(exportAction(), nullptr);
  EXPECT_TRUE(exportAction()->tappable());

  // Leaves just acc-1, so the setup would fit at once. The page still waits for the end of the
  // period that the failed attempt began: 299,999 ms change nothing and one more brings the code.
  for (int i = 2; i < 82; ++i) db->deleteAccount("acc-" + std::to_string(i));
  advance(299'999);
  EXPECT_FALSE(screen->code());
  advance(1);
  ASSERT_TRUE(screen->code());
  EXPECT_NE(tile(), nullptr);
  EXPECT_EQ(shown("setup-code-expires"), "EXPIRES IN 5:00");
  // The comma tells the counts apart, since "81 accounts" also contains "1 account".
  EXPECT_TRUE(shown("setup-code-summary").contains("1 account,"));
}

TEST_F(SetupCodeScreenTest, ASetupBeyondTheDocumentLimitsKeepsThePageAndItsExportUsable) {
  seed();
  // acc-2 to acc-101 with acc-1 make 101 accounts. Here encoding throws rather than finding the
  // code too long, so the page takes its error branch and not the too-large one.
  for (int i = 2; i <= 101; ++i) db->insertAccount(app::testing::webdavAccount("acc-" + std::to_string(i)));
  open();
  EXPECT_FALSE(screen->code());
  EXPECT_EQ(shown("setup-code-error"), "That setup file was rejected: Setup document exceeds item limits");
  EXPECT_EQ(tile(), nullptr);
  // With a path set, the file's absence at the end can't be put down to a cancelled dialog.
  files->savePath = (dir.path() / "out.json").string();
  QTest::mouseClick(exportAction(), Qt::LeftButton);
  TW_WAIT_UNTIL(
      (transientMessageOf(window.get())) == ("That setup file was rejected: Setup document exceeds item limits"),
      10000);
  TW_WAIT_UNTIL(!screen->exporting(), 10000);
  EXPECT_FALSE(fs::exists(dir.path() / "out.json"));
  EXPECT_TRUE(exportAction()->tappable());
}

TEST_F(SetupCodeScreenTest, ExportingASetupFileInstead) {
  seed();
  open();
  const auto& l = localizationsOf(screen);
  EXPECT_EQ(exportAction()->accessibleName(), qs(l.exportSetupFileInstead()));

  // Cancelled: no message, and the action can be tapped again.
  QTest::mouseClick(exportAction(), Qt::LeftButton);
  // No path has been set yet, so save() answers as a cancelled dialog does.
  TW_WAIT_UNTIL(!screen->exporting(), 10000);
  EXPECT_EQ(files->saved, 1);
  EXPECT_EQ(transientMessageOf(window.get()), QString());
  EXPECT_TRUE(exportAction()->tappable());

  // Written: "Opening..." and no second export while it runs.
  files->savePath = (dir.path() / "setup.json").string();
  files->holdDialog = true;
  QTest::mouseClick(exportAction(), Qt::LeftButton);
  // True right after the click: the coroutine runs inside the click handler until its first
  // suspension, which is the held dialog.
  EXPECT_TRUE(screen->exporting());
  EXPECT_EQ(exportAction()->accessibleName(), qs(l.openingAction()));
  EXPECT_FALSE(exportAction()->tappable());
  // Called directly, as the disabled action would swallow a click. It returns at the `exporting_`
  // check, so the count stays at 2: the cancelled dialog and the held one.
  screen->exportFile();
  EXPECT_EQ(files->saved, 2);
  // The save() under way already waits on the timer and isn't affected; clearing the flag lets the
  // later export in this test go through without a hold.
  files->holdDialog = false;
  files->answer.start();
  TW_WAIT_UNTIL((transientMessageOf(window.get())) == ("Setup exported."), 10000);
  TW_WAIT_UNTIL(!screen->exporting(), 10000);
  EXPECT_EQ(files->saved, 2);
  // Written from the database at the moment of the export.
  auto written = data::SetupDocument::parseFile(*files->savePath);
  auto stored = db->exportSetup(now);
  // The time of export is zeroed on both sides so that only the contents are compared.
  written.exportedAtUs = stored.exportedAtUs = 0;
  EXPECT_EQ(written.encode(), stored.encode());
  EXPECT_TRUE(exportAction()->tappable());

  // A failed write is worded by the setup error texts; the code stays.
  files->savePath = (dir.path() / "missing" / "setup.json").string();
  const std::string code = *screen->code();
  QTest::mouseClick(exportAction(), Qt::LeftButton);
  TW_WAIT_UNTIL((transientMessageOf(window.get())) == ("That file could not be read."), 10000);
  TW_WAIT_UNTIL(!screen->exporting(), 10000);
  EXPECT_EQ(*screen->code(), code);
}

TEST_F(SetupCodeScreenTest, AnExportStillReportsWhenThePageHasGone) {
  seed();
  open();
  files->savePath = (dir.path() / "setup.json").string();
  files->holdDialog = true;
  QTest::mouseClick(exportAction(), Qt::LeftButton);
  ASSERT_TRUE(screen->exporting());
  auto* back = screen->findChild<Tappable*>(QStringLiteral("setup-code-back"));
  ASSERT_NE(back, nullptr);
  QPointer<SetupCodeScreen> page(screen);
  QTest::mouseClick(back, Qt::LeftButton);
  EXPECT_EQ(stack->depth(), 1);
  // The page must be destroyed before the dialog is answered; otherwise the export would resume
  // with its page still alive and the case wouldn't be tested. `screen` dangles from here on, so
  // just the window and the files are used.
  TW_WAIT_UNTIL(page.isNull(), 10000);
  files->answer.start();
  TW_WAIT_UNTIL((transientMessageOf(window.get())) == ("Setup exported."), 10000);
  EXPECT_TRUE(fs::exists(*files->savePath));
}

// The tile as drawn at `scale`: its device-pixel square in `image`.
QImage tileIn(const QImage& image, QWidget* window, QrTile* tile, qreal scale) {
  // The position is in logical pixels and is rounded after scaling, as paintEvent() rounds its
  // origin onto the device grid. At 1.25 the square is 232 x 1.25 = 290 pixels wide.
  const QPoint at = tile->mapTo(window, QPoint(0, 0));
  const int size = static_cast<int>(std::lround(QrTile::kTileSize * scale));
  return image.copy(static_cast<int>(std::lround(at.x() * scale)), static_cast<int>(std::lround(at.y() * scale)), size,
                    size);
}

TEST_F(SetupCodeScreenTest, TheCodeIsReversedInTheLightThemeAndDrawnOnWholeDevicePixels) {
  seed();
  for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
    open({1100, 760}, brightness);
    const NativeColors& c = NativeColors::forBrightness(brightness);
    const QrMatrix& matrix = tile()->matrix();
    // The smallest QR symbol has 21 modules per side.
    ASSERT_GT(matrix.size, 20);
    // 1.25 and 1.5 are the telling ones: there a logical pixel isn't a whole number of device
    // pixels, and plain scaling would blur the edges.
    for (const qreal scale : {1.0, 1.25, 1.5, 2.0, 3.0}) {
      SCOPED_TRACE(QStringLiteral("%1 at %2").arg(testing::brightnessName(brightness)).arg(scale).toStdString());
      const QImage image = renderAt(window.get(), scale);
      const QImage drawn = tileIn(image, window.get(), tile(), scale);
      // Only the two colours: no blended edge, no seam of the ground
      // between modules.
      int ground = 0;
      int modules = 0;
      for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
          // QColor::rgb() has its alpha byte fully set, so the pixel gets the same before the two
          // are compared.
          const QRgb px = drawn.pixel(x, y) | 0xFF000000u;
          if (px == c.ink.rgb()) {
            ++ground;
          } else if (px == c.canvas.rgb()) {
            ++modules;
          } else {
            FAIL() << "pixel " << x << "," << y << " is #" << std::hex << px;
          }
        }
      EXPECT_GT(ground, 0);
      EXPECT_GT(modules, 0);
      // The tile is ink, the modules are the page's canvas colour.
      EXPECT_EQ(drawn.pixelColor(0, 0), c.ink);
      if (brightness == Brightness::light) {
        EXPECT_LT(c.ink.lightness(), c.canvas.lightness());
      } else {
        EXPECT_GT(c.ink.lightness(), c.canvas.lightness());
      }
      // The finder pattern's top edge: 7 whole modules of one colour.
      const int margin = static_cast<int>(std::ceil(QrTile::kMargin * scale));
      const int module = std::max(1, (drawn.width() - 2 * margin) / matrix.size);
      const int offset = (drawn.width() - module * matrix.size) / 2;
      EXPECT_GE(offset, margin);
      // The margin's rounding may cost a little room, 254 instead of 255 pixels at 1.25, but the
      // module must not come out smaller than the unrounded margin would allow.
      EXPECT_GE(module, static_cast<int>(std::floor((QrTile::kTileSize - 2 * QrTile::kMargin) * scale / matrix.size)));
      EXPECT_EQ(drawn.pixelColor(offset - 1, offset), c.ink);
      for (int x = offset; x < offset + 7 * module; ++x) ASSERT_EQ(drawn.pixelColor(x, offset), c.canvas) << x;
      // A finder pattern is bordered by a light separator, so the run of set modules ends after
      // exactly seven.
      EXPECT_EQ(drawn.pixelColor(offset + 7 * module, offset), c.ink);
      // Every module is a solid square.
      for (int my = 0; my < matrix.size; ++my)
        for (int mx = 0; mx < matrix.size; ++mx) {
          const QColor expected = matrix.at(mx, my) ? c.canvas : c.ink;
          // The first and the last pixel of each module are checked. A module that was one pixel
          // off or too small would show its neighbour's colour or the ground wherever the two
          // differ.
          ASSERT_EQ(drawn.pixelColor(offset + mx * module, offset + my * module), expected) << mx << "," << my;
          ASSERT_EQ(drawn.pixelColor(offset + (mx + 1) * module - 1, offset + (my + 1) * module - 1), expected)
              << mx << "," << my;
        }
    }
  }
}

TEST_F(SetupCodeScreenTest, OurScannerReadsEveryCodeThisScreenShows) {
  seed();
  // A small setup and one whose code is near the longest a code may be.
  for (const bool large : {false, true}) {
    if (large) {
      int next = 2;
      // Grows the setup one account at a time until its code passes 1900 characters. If an account
      // makes it too long for a code, that account is removed again and the last setup that fitted
      // is used.
      for (;;) {
        addAccounts(1, next);
        const auto code = data::SetupCode::encode(db->exportSetup(now), now);
        if (!code) {
          db->deleteAccount("acc-" + std::to_string(next));
          break;
        }
        if (code->size() > 1900) break;
        ++next;
      }
    }
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
      open({1100, 760}, brightness);
      ASSERT_TRUE(screen->code());
      if (large) {
        EXPECT_GT(screen->code()->size(), 1800u);
      }
      // The page's own document is the reference, as it is the one this code was made from.
      const std::string expected = screen->document().encode();
      for (const qreal scale : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(QStringLiteral("%1, %2 at %3, %4 characters")
                         .arg(large ? "large" : "small", testing::brightnessName(brightness))
                         .arg(scale)
                         .arg(screen->code()->size())
                         .toStdString());
        // Taken before the scanner opens, because the scanner's page will cover this one in the
        // same stack.
        const QImage picture = renderAt(window.get(), scale);
        auto outcome = testing::track(scanSetupCode(*container, home));
        QApplication::processEvents();
        // The comma expression feeds the picture again at each poll, then tests for the result.
        // Frames offered before the scanner has started its source are dropped, so a single feed
        // could be lost.
        TW_WAIT_UNTIL((camera->feed(picture), outcome->done), 20000);
        ASSERT_TRUE(outcome->value && outcome->value->document);
        EXPECT_EQ(outcome->value->document->encode(), expected);
        // The scanner has closed itself, which leaves the code page on top for the next scale.
        EXPECT_EQ(stack->top(), screen);
      }
    }
  }
}

TEST_F(SetupCodeScreenTest, TheBackChevronClosesThePageAndItsTimer) {
  seed();
  open();
  // The timer is a child of the page, so its pointer turning null shows that the page was really
  // destroyed and not just taken off the stack.
  QPointer<QTimer> timer = screen->findChild<QTimer*>(QStringLiteral("setup-code-timer"));
  QTest::mouseClick(screen->findChild<Tappable*>(QStringLiteral("setup-code-back")), Qt::LeftButton);
  EXPECT_EQ(stack->depth(), 1);
  TW_WAIT_UNTIL(timer.isNull(), 10000);
}

TEST_F(SetupCodeScreenTest, Screenshots) {
  seed();
  const auto en = l10n::lookupAppLocalizations({"en"});
  const auto de = l10n::lookupAppLocalizations({"de"});
  const auto ru = l10n::lookupAppLocalizations({"ru"});
  const auto ja = l10n::lookupAppLocalizations({"ja"});
  const std::pair<const char*, const l10n::AppLocalizations*> languages[] = {
      {"en", &en}, {"de", &de}, {"ru", &ru}, {"ja", &ja}};
  for (const testing::ShotCase& shot : testing::shotMatrix()) {
    open(shot.compact ? QSize(390, 760) : QSize(1100, 760), shot.brightness, &shot.localizations());
    // Each open() starts a new period, so every shot shows the same time left: 300 - 61 = 239 s,
    // or 3:59.
    advance(61'000);
    auto name = QStringLiteral("setup-code-") + shot.suffix();
    EXPECT_FALSE(testing::saveShot(window.get(), "setup-code", name).isEmpty());
    // The countdown keeps the accents over its capitals (LÄUFT AB IN 4:59):
    // the rows above their height hold them.
    auto* countdown = screen->findChild<TextBlock*>(QStringLiteral("setup-code-expires"));
    ASSERT_NE(countdown, nullptr);
    DrawnTextRecorder recorder;
    // The grab paints the window, and the recorder has to exist by then to note the texts that are
    // drawn.
    const QImage picture = window->grab().toImage();
    const auto drawn = std::find_if(recorder.texts().begin(), recorder.texts().end(),
                                    [&](const DrawnText& d) { return d.widget == countdown; });
    ASSERT_NE(drawn, recorder.texts().end()) << name.toStdString();
    const bool accents = drawn->text.contains(QRegularExpression(QStringLiteral("[ÄÖÜÉÈÑЙ]")));
    // Of the shot languages just German is expected to have one of these letters in the line; the
    // check also keeps the measurement below from being skipped there unnoticed.
    EXPECT_EQ(accents, shot.language == "de") << drawn->text.toStdString();
    if (accents) {
      EXPECT_GE(testing::inkAboveCapHeight(picture, window.get(), *drawn), 3) << name.toStdString();
    }
  }
  // Twice the pixels, as on a high-density screen.
  open({390, 760}, Brightness::light, &en);
  // 390 x 760 at scale 2 gives a picture of 780 x 1520 pixels.
  renderAt(window.get(), 2).save(testing::screenshotDir("setup-code").filePath("setup-code-light-compact-en@2x.png"));
  // Added after the shots with a code, since from here on the setup is too large for one and each
  // newly opened page shows the text instead.
  addAccounts(80);
  for (const auto& [lang, l10n] : languages) {
    open({390, 760}, Brightness::dark, l10n);
    testing::saveShot(window.get(), "setup-code", QStringLiteral("setup-code-dark-compact-%1-too-large").arg(lang));
  }
}

}  // namespace
}  // namespace tw::ui
