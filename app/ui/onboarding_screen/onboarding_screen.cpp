/*
 * Lays out a centred column: a scrolling welcome, a swappable group of three buttons, and a
 * description with an error line below it. Importing a file and applying a scanned code both end
 * in runSetup, a coroutine that sets busy_, clears the old error, awaits the setup service and
 * then shows the outcome. The buttons are built from busy_, so each change of that flag goes
 * through setBusy, which rebuilds them. The screen can be deleted during an await, so the
 * coroutines hold a QPointer to it and check that before touching members again.
 */
#include "app/ui/onboarding_screen/onboarding_screen.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/l10n/setup_error_message.h"
#include "app/services/setup_service/setup_service.h"
#include "app/state/settings_notifier.h"
#include "app/ui/design_kit/actions.h"
#include "app/ui/design_kit/launch.h"
#include "app/ui/design_kit/primitives.h"
#include "app/ui/design_kit/rebuild_host.h"
#include "app/ui/design_kit/scroll_area.h"
#include "app/ui/launch_screen/launch_screen.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/native_colors.h"
#include "app/ui/theme/text_style.h"

namespace tw::ui {
namespace {

constexpr int kColumnWidth = 460;
constexpr int kLogoSize = 38;
constexpr qreal kButtonHeight = 52;
constexpr int kButtonGap = 10;

// The single-colour logo, tinted with the accent of the palette in force.
class OnboardingLogo : public QWidget {
 public:
  OnboardingLogo() { setFixedSize(kLogoSize, kLogoSize); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The accent is looked up on each paint, so a changed palette shows with the next repaint; the
    // pixel ratio lets the pixmap match the screen's density.
    p.drawPixmap(0, 0, tintedLogo(NativeColors::of(this).accent, kLogoSize, devicePixelRatioF()));
  }
};

TextStyle titleStyle(const NativeColors& c) {
  return TextStyle{
      .family = headingFont(), .size = 34, .weight = 700, .letterSpacing = -1.0, .height = 1.1, .color = c.ink};
}

}  // namespace

OnboardingScreen::OnboardingScreen(app::Container& container, OnboardingHooks hooks, QWidget* parent)
    : QWidget(parent), container_(container), hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("onboarding-screen"));
  // The texts set in this constructor are read from the catalogue once. Only the button labels are
  // looked up again, on each rebuildActions call.
  const auto& l = localizationsOf(parent ? parent : this);

  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(24, Metrics::sectionGap, 24, 0);
  outer->addStretch(1);
  auto* column = new QWidget;
  column->setMaximumWidth(kColumnWidth);
  column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // The stretch of 100 against 1 on each side gives the column nearly all the width until it
  // reaches its maximum, after which the side stretches share the rest. In a window 1100 wide,
  // 1052 remain inside the margins, so the column takes 460 and each side 296.
  outer->addWidget(column, 100);
  outer->addStretch(1);

  auto* col = new QVBoxLayout(column);
  col->setContentsMargins(0, 0, 0, Metrics::sectionGap);
  col->setSpacing(0);

  // The welcome fills the height and scrolls when the window is too short.
  auto* welcome = new QWidget;
  auto* wl = new QVBoxLayout(welcome);
  wl->setContentsMargins(0, 0, 0, Metrics::sectionGap);
  wl->setSpacing(0);
  wl->addStretch(1);
  wl->addWidget(new OnboardingLogo);
  wl->addSpacing(Metrics::titleGap);
  title_ = new TextBlock(qs(l.welcomeTitle()), titleStyle);
  wl->addWidget(title_);
  wl->addSpacing(Metrics::itemGap);
  body_ = new TextBlock(qs(l.welcomeBody()), [](const NativeColors& c) {
    TextStyle s = plainStyle(TypeSize::lead, c.inkTertiary);
    s.height = 1.5;
    return s;
  });
  wl->addWidget(body_);
  wl->addStretch(1);
  // The buttons and the texts below are added to the outer column, not to the scrolled widget, so
  // they stay in view while the welcome scrolls.
  col->addWidget(plainScrollArea(welcome, {.key = QStringLiteral("onboarding-scroll")}), 1);

  actions_ = new RebuildHost;
  col->addWidget(actions_);
  // Needs actions_ to exist already, since it puts the new buttons into that host.
  rebuildActions();

  col->addSpacing(Metrics::rowPadding);
  description_ = new TextBlock(qs(l.setupTransferDescription()), [](const NativeColors& c) {
    TextStyle s = plainStyle(TypeSize::caption, c.inkTertiary);
    s.height = 1.5;
    return s;
  });
  col->addWidget(description_);
  errorText_ = new TextBlock(QString(), [](const NativeColors& c) {
    TextStyle s = plainStyle(TypeSize::caption, c.danger);
    s.height = 1.5;
    return s;
  });
  errorText_->setObjectName(QStringLiteral("onboarding-error"));
  errorText_->setContentsMargins(0, Metrics::controlGap, 0, 0);
  errorText_->hide();
  col->addWidget(errorText_);
}

void OnboardingScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), NativeColors::of(this).canvas);
}

// Builds a fresh set of buttons from the present busy_ and language and hands it to the host.
// Nothing here follows later changes of busy_, so whoever changes the flag must call this again.
void OnboardingScreen::rebuildActions() {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kButtonGap);
  const auto& l = localizationsOf(this);
  // Busy: no button has an action, so a second attempt cannot start.
  auto action = [this](Action a) { return busy_ ? Action{} : std::move(a); };
  layout->addWidget(new BlockButton({.label = qs(l.getStartedAction()),
                                     .onTap = action([this] { getStarted(); }),
                                     .fill = &NativeColors::accent,
                                     .borderColor = &NativeColors::accent,
                                     .textColor = &NativeColors::onAccent,
                                     .height = kButtonHeight,
                                     .key = QStringLiteral("onboarding-get-started")}));
  layout->addWidget(new BlockButton({.label = qs(l.scanSetupCodeAction()),
                                     .onTap = action([this] { launch(scan()); }),
                                     .height = kButtonHeight,
                                     .key = QStringLiteral("onboarding-scan-code")}));
  // This label also switches while a scanned document is applied, because runSetup sets busy_ on
  // both paths.
  layout->addWidget(new BlockButton({.label = qs(busy_ ? l.openingSetupAction() : l.openExistingSetupAction()),
                                     .onTap = action([this] { launch(importSetup()); }),
                                     .height = kButtonHeight,
                                     .key = QStringLiteral("onboarding-open-setup")}));
  // The tapped button may be among the old ones.
  actions_->set(box);
}

void OnboardingScreen::setBusy(bool busy) {
  // An unchanged flag leaves the existing buttons in place.
  if (busy_ == busy) return;
  busy_ = busy;
  rebuildActions();
}

// An empty optional clears the text and hides the line, so it takes no space; error_ keeps the
// value for the accessor.
void OnboardingScreen::setError(std::optional<QString> error) {
  error_ = std::move(error);
  errorText_->setText(error_.value_or(QString()));
  errorText_->setVisible(error_.has_value());
}

void OnboardingScreen::getStarted() {
  // The flag is set before the hook runs, so the hook already finds onboarding completed. Nothing
  // uses the screen after the hook.
  container_.notifier(app::settingsProvider).completeOnboarding();
  if (hooks_.onGetStarted) hooks_.onGetStarted();
}

QCoro::Task<> OnboardingScreen::importSetup() {
  return runSetup(std::nullopt);
}

QCoro::Task<> OnboardingScreen::runSetup(std::optional<data::SetupDocument> document) {
  // The flag is tested and set without an await in between, so on the one event loop two attempts
  // cannot both get past this line.
  if (busy_) co_return;
  QPointer<OnboardingScreen> self(this);
  setBusy(true);
  setError(std::nullopt);
  // The local shared pointer keeps the service alive across the await even if the screen, and with
  // it container_, is gone by then.
  std::shared_ptr<app::SetupService> service = container_.read(app::setupServiceProvider);
  std::exception_ptr failure;
  try {
    if (document) {
      co_await service->applySetup(std::move(*document));
    } else {
      co_await service->importSetup();
    }
  } catch (...) {
    // The exception is only stored here, so success and failure both pass the check for a deleted
    // screen before any member is used.
    failure = std::current_exception();
  }
  // The root may have replaced the screen while the setup was applied.
  if (!self) co_return;
  if (failure) setError(qs(l10n::setupErrorMessage(failure, localizationsOf(this))));
  setBusy(false);
}

QCoro::Task<> OnboardingScreen::scan() {
  // busy_ stays false while the scanner page is open; runSetup tests and sets it once there is an
  // answer.
  if (busy_ || !hooks_.scanSetupCode) co_return;
  QPointer<OnboardingScreen> self(this);
  std::optional<SetupCodeScan> result = co_await hooks_.scanSetupCode(this);
  if (!self || !result) co_return;
  // A request for the file dialog wins over a document if both are set, and an answer with neither
  // changes nothing.
  if (result->openFile) {
    co_await runSetup(std::nullopt);
  } else if (result->document) {
    co_await runSetup(std::move(result->document));
  }
}

}  // namespace tw::ui
