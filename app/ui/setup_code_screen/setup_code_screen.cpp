/*
 * Shows the stored setup as a code that expires, and renews it while the page is visible. State is
 * made first and drawn second: regenerate() fills the document, the code or its error, and the
 * expiry; rebuild() then turns these into the header and the code area. The timer's tick either
 * updates the countdown text or, once the code has expired, runs both steps again. The export runs
 * beside this as a coroutine with its own flag, redraws just the footer, and may outlive the page.
 */
#include "app/ui/setup_code_screen/setup_code_screen.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/l10n/setup_error_message.h"
#include "app/services/setup_code.h"
#include "app/services/setup_service/setup_service.h"
#include "app/ui/design_kit/actions.h"
#include "app/ui/design_kit/headers.h"
#include "app/ui/design_kit/launch.h"
#include "app/ui/design_kit/primitives.h"
#include "app/ui/design_kit/rebuild_host.h"
#include "app/ui/design_kit/rows.h"
#include "app/ui/design_kit/scroll_area.h"
#include "app/ui/design_kit/transient_message.h"
#include "app/ui/page_stack/page_stack.h"
#include "app/ui/setup_code_screen/qr_tile.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/metrics.h"

namespace tw::ui {

QString countdownText(int64_t remainingMs) {
  const int64_t seconds = remainingMs > 0 ? remainingMs / 1000 : 0;
  // The second argument is padded to two digits in base 10: 65,999 ms gives 65 s, so 1 and 5,
  // shown as "1:05".
  return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

namespace {

constexpr int kTimerMs = 1000;

TextStyle proseBlock(const NativeColors& c) {
  return proseStyle(c, TypeSize::body);
}

// A body block with the page's side padding.
QWidget* padded(QWidget* child, int horizontal = 20) {
  auto* box = new QWidget;
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(horizontal, 0, horizontal, 0);
  l->addWidget(child);
  return box;
}

}  // namespace

SetupCodeScreen::SetupCodeScreen(app::Container& container, QWidget* parent)
    : QWidget(parent), container_(container), clock_(container.read(app::clockProvider)) {
  setObjectName(QStringLiteral("setup-code-screen"));
  const auto& l = localizationsOf(this);

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  col->addSpacing(static_cast<int>(safeAreaOf(parent).top()) + 12);
  // The hosts are laid out once and stay in place; rebuild() and rebuildFooter() swap what is
  // inside them, so a renewal leaves the layout around them alone.
  header_ = new RebuildHost;
  col->addWidget(header_);

  auto* body = new QWidget;
  auto* bl = new QVBoxLayout(body);
  bl->setContentsMargins(0, Metrics::sectionGap, 0, 0);
  bl->setSpacing(0);
  codeArea_ = new RebuildHost;
  bl->addWidget(codeArea_);
  bl->addSpacing(Metrics::sectionGap);
  bl->addWidget(new Hairline);
  bl->addWidget(new FootNote(qs(l.setupCodeCredentialsNote()),
                             QMargins(Metrics::gutter, Metrics::rowPadding, Metrics::gutter, Metrics::blockGap),
                             TypeSize::caption));
  bl->addStretch(1);
  col->addWidget(plainScrollArea(body, {.key = QStringLiteral("setup-code-scroll")}), 1);

  col->addWidget(new Hairline);
  footer_ = new RebuildHost;
  col->addWidget(footer_);
  bottomSpace_ = new QWidget;
  bottomSpace_->setFixedHeight(static_cast<int>(bottomInset(parent ? parent : this)));
  col->addWidget(bottomSpace_);

  // The order matters: rebuild() reads the document, the code and the error that regenerate()
  // sets. The timer starts last, when the widgets a tick touches exist.
  regenerate();
  rebuild();
  rebuildFooter();

  timer_ = new QTimer(this);
  timer_->setObjectName(QStringLiteral("setup-code-timer"));
  timer_->setInterval(kTimerMs);
  connect(timer_, &QTimer::timeout, this, &SetupCodeScreen::tick);
  timer_->start();
}

void SetupCodeScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), NativeColors::of(this).canvas);
}

void SetupCodeScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The compact and the desktop layout keep different space at the bottom.
  bottomSpace_->setFixedHeight(static_cast<int>(bottomInset(this)));
}

void SetupCodeScreen::regenerate() {
  const int64_t now = clock_.nowMs();
  // Both are cleared before the attempt, so a failure can't leave the expired code or an old error
  // on the page.
  code_.reset();
  encodeError_.reset();
  // Set before anything can throw, so a setup without a code also gets a full period and is tried
  // again when it ends. The document, the code and the expiry share one reading of the clock.
  expiresAtMs_ = now + data::SetupCode::kValidityMs;
  try {
    document_ = container_.read(app::setupServiceProvider)->currentSetup(now);
    code_ = data::SetupCode::encode(document_, now);
  } catch (...) {
    // A setup beyond the document's limits has no code; the export action
    // reports the same failure.
    encodeError_ = qs(l10n::setupErrorMessage(std::current_exception(), localizationsOf(this)));
  }
}

QString SetupCodeScreen::summary() const {
  const auto& l = localizationsOf(this);
  std::size_t rules = 0;
  // Rules are stored per pairing, so the total is a sum: pairings with 2 and 3 rules count as 5.
  for (const auto& [id, records] : document_.rulesByPairing) rules += records.size();
  return qs(l.setupCodeSummary(l.accountCount(static_cast<int64_t>(document_.accounts.size())),
                               l.pairingCount(static_cast<int64_t>(document_.pairings.size())),
                               l.filterRuleCount(static_cast<int64_t>(rules))));
}

QString SetupCodeScreen::countdown() const {
  return countdownText(expiresAtMs_ - clock_.nowMs());
}

void SetupCodeScreen::rebuild() {
  const auto& l = localizationsOf(this);
  auto* header = header_->set(new ScreenHeader(
      {.title = qs(l.setupCodeTitle()), .titleSize = 32, .subtitle = summary(), .onBack = [this] { popPage(this); }}));
  if (auto* back = header->findChild<BackChevron*>()) back->setObjectName(QStringLiteral("setup-code-back"));
  // The subtitle is the header's second text.
  const auto texts = header->findChildren<TextBlock*>();
  if (texts.size() > 1) texts[1]->setObjectName(QStringLiteral("setup-code-summary"));

  // Replacing the area's content takes the old countdown block with it. The pointer is cleared
  // first because the branch without a code makes no new block, and tick() tests it for null.
  countdown_ = nullptr;
  if (!code_) {
    // Without a code there are two cases: an error text means that reading or encoding threw, and
    // no error means that encode() returned none because the code would be too long.
    const bool tooLarge = !encodeError_;
    auto* text = new TextBlock(tooLarge ? qs(l.setupTooLarge()) : *encodeError_, proseBlock);
    text->setObjectName(tooLarge ? QStringLiteral("setup-code-too-large") : QStringLiteral("setup-code-error"));
    codeArea_->set(padded(text));
    return;
  }
  auto* area = new QWidget;
  auto* al = new QVBoxLayout(area);
  al->setContentsMargins(Metrics::gutter, 0, Metrics::gutter, 0);
  al->setSpacing(0);
  std::optional<QrMatrix> matrix = encodeQr(*code_);
  if (matrix) {
    al->addWidget(new QrTile(std::move(*matrix), qs(l.setupCodeTitle())), 0, Qt::AlignHCenter);
  }
  al->addSpacing(Metrics::rowPadding);
  countdown_ =
      new TextBlock(QString(), [](const NativeColors& c) { return eyebrowStyle(c, std::nullopt, TypeSize::fine); },
                    {.align = Qt::AlignHCenter, .wrap = false});
  countdown_->setObjectName(QStringLiteral("setup-code-expires"));
  al->addWidget(countdown_);
  codeArea_->set(area);
  countdown_->setText(qs(l.expiresIn(countdown().toStdString())).toUpper());
}

void SetupCodeScreen::rebuildFooter() {
  const auto& l = localizationsOf(this);
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(Metrics::gutter, Metrics::lineGap, Metrics::gutter, Metrics::lineGap);
  row->addStretch(1);
  // While an export runs the action has an empty handler and another label. exportFile() rebuilds
  // the footer whenever it changes the flag, as the label and the handler are chosen here at build
  // time.
  row->addWidget(new TextAction(qs(exporting_ ? l.openingAction() : l.exportSetupFileInstead()),
                                exporting_ ? Action{} : Action([this] { launch(exportFile()); }), 44,
                                QStringLiteral("setup-code-export")));
  row->addStretch(1);
  footer_->set(box);
}

void SetupCodeScreen::tick() {
  // A hidden page keeps its expired code; the first tick after it is visible again renews it.
  if (!isVisible()) return;
  // At the exact expiry the time left is 0 and this is false, so that tick renews the code.
  if (expiresAtMs_ > clock_.nowMs()) {
    if (countdown_) countdown_->setText(qs(localizationsOf(this).expiresIn(countdown().toStdString())).toUpper());
    return;
  }
  regenerate();
  rebuild();
}

QCoro::Task<> SetupCodeScreen::exportFile() {
  if (exporting_) co_return;
  // The page can be destroyed while the export is awaited. After the co_await no member may be
  // touched until this pointer has been checked, which is why what the message needs is held in
  // locals.
  QPointer<SetupCodeScreen> self(this);
  exporting_ = true;
  rebuildFooter();
  // The message goes to the window the page is shown in, also when the
  // page has gone by the time the export ends.
  QPointer<QWidget> host(window());
  // A copy, as the error text may be worded after the page has gone. The shared pointer below
  // keeps the service alive through the wait in the same way.
  const l10n::AppLocalizations l = localizationsOf(this);
  std::shared_ptr<app::SetupService> service = container_.read(app::setupServiceProvider);
  std::optional<QString> message;
  try {
    // A false result, as after a cancelled dialog, leaves the message empty and nothing is shown.
    if (co_await service->exportSetup()) message = qs(l.setupExportedMessage());
  } catch (...) {
    message = qs(l10n::setupErrorMessage(std::current_exception(), l));
  }
  // The message comes before the check of the page, since the window can still be there when the
  // page isn't.
  if (message && host) showTransientMessage(host, *message);
  if (!self) co_return;
  exporting_ = false;
  rebuildFooter();
}

}  // namespace tw::ui
