#include "app/app/tarnwicker_app.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QPainter>
#include <QTranslator>
#include <QVBoxLayout>

#include "app/app/update_notice.h"
#include "app/state/settings_notifier.h"
#include "app/ui/home_screen/home_screen.h"
#include "app/ui/onboarding_screen/onboarding_screen.h"
#include "app/ui/page_stack/page_stack.h"
#include "app/ui/setup_code_scanner/scan_setup_code_screen.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/platform_appearance.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/theme_transition.h"

namespace tw::ui {

Brightness brightnessFor(data::AppThemeMode mode) {
  return brightnessFor(mode, platformBrightness());
}

Brightness brightnessFor(data::AppThemeMode mode, Brightness platform) {
  switch (mode) {
    case data::AppThemeMode::light:
      return Brightness::light;
    case data::AppThemeMode::dark:
      return Brightness::dark;
    case data::AppThemeMode::system:
      break;
  }
  return platform;
}

l10n::Locale interfaceLocale(data::AppLocale setting, const std::vector<l10n::Locale>& preferred) {
  // English closes the list, so a platform that prefers none of the
  // supported languages gets English.
  std::vector<l10n::Locale> candidates = preferred;
  candidates.push_back({.languageCode = "en"});
  const l10n::Locale resolved = l10n::resolveScreenLocale(l10n::appLocale(setting), candidates);
  return {.languageCode = resolved.languageCode};
}

TarnwickerApp::TarnwickerApp(app::Container& container, QWidget* parent) : TarnwickerApp(container, Options{}, parent) {}

TarnwickerApp::TarnwickerApp(app::Container& container, Options options, QWidget* parent)
    : QWidget(parent), container_(container), options_(std::move(options)), previousDefaultLocale_(QLocale()) {
  setObjectName(QStringLiteral("tarnwickerApp"));
  setWindowTitle(QString::fromLatin1(kTitle));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  pages_ = new PageStack(this);
  layout->addWidget(pages_);
  notice_ = new UpdateNotice(container_, this);
  container_.listen(app::settingsProvider, this, [this] { scheduleBuild(); });
  appearance_ = options_.appearance;
  if (appearance_) connect(appearance_, &PlatformAppearance::brightnessChanged, this, [this] { scheduleBuild(); });
  build();
}

TarnwickerApp::~TarnwickerApp() {
  // The application-wide texts go back to what they were before the root.
  delete toolkitTexts_.data();
  setApplicationLocalizations(l10n::AppLocalizationsEn());
  QLocale::setDefault(previousDefaultLocale_);
}

QWidget* TarnwickerApp::firstScreen() const {
  return pages_->rootPage();
}

// Changes arrive in bursts ("Get started" completes onboarding and then
// reports it): one build per turn sees them all.
void TarnwickerApp::scheduleBuild() {
  if (buildPending_) return;
  buildPending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        buildPending_ = false;
        build();
      },
      Qt::QueuedConnection);
}

void TarnwickerApp::build() {
  const data::AppSettings settings = container_.read(app::settingsProvider);
  const Brightness platform = appearance_ ? appearance_->brightness() : platformBrightness();
  applyTheme(brightnessFor(settings.themeMode, platform), built_);
  applyLanguage(interfaceLocale(settings.locale, options_.preferredLocales ? options_.preferredLocales()
                                                                           : std::vector<l10n::Locale>{}));
  const bool onboarded = settings.onboardingCompleted;
  // The home screen, once made, keeps its section and does not open the
  // account form again on later builds.
  if (!showsHome_ || *showsHome_ != onboarded) {
    pages_->setRoot(makeFirstScreen(onboarded));
    showsHome_ = onboarded;
  }
  built_ = true;
}

QWidget* TarnwickerApp::makeFirstScreen(bool onboarded) {
  if (onboarded) {
    return new HomeScreen(container_, justOnboarded_ ? AppSection::accounts : AppSection::pairings, justOnboarded_);
  }
  OnboardingHooks hooks;
  hooks.onGetStarted = [this] {
    justOnboarded_ = true;
    scheduleBuild();
  };
  app::Container* container = &container_;
  hooks.scanSetupCode = [container](QWidget* screen) { return scanSetupCode(*container, screen); };
  return new OnboardingScreen(container_, std::move(hooks));
}

void TarnwickerApp::applyTheme(Brightness brightness, bool animate) {
  brightness_ = brightness;
  if (animate) {
    ThemeTransition::start(this, brightness);
  } else {
    installTheme(this, brightness);
  }
  installOnWindow();
}

void TarnwickerApp::applyLanguage(const l10n::Locale& locale) {
  if (catalogue_ && locale.languageCode == locale_.languageCode) return;
  locale_ = locale;
  catalogue_ = std::make_unique<l10n::AppLocalizations>(l10n::lookupAppLocalizations(locale));
  installLocalizations(this, *catalogue_);
  // Sheets and dialogs laid over the window find the same catalogue.
  setApplicationLocalizations(*catalogue_);
  const QLocale qtLocale(QString::fromStdString(locale.languageCode));
  QLocale::setDefault(qtLocale);
  // The toolkit's own texts (dialog buttons, tooltips, the date picker).
  delete toolkitTexts_.data();
  auto* translator = new QTranslator(this);
  if (translator->load(qtLocale, QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(translator);
    toolkitTexts_ = translator;
  } else {
    delete translator;
  }
  if (!built_) return;
  QWidget* first = firstScreen();
  if (auto* home = qobject_cast<HomeScreen*>(first)) {
    home->retranslate();
  } else if (auto* onboarding = qobject_cast<OnboardingScreen*>(first); onboarding && !onboarding->busy()) {
    // The onboarding screen has nothing to keep while it is not busy.
    pages_->setRoot(makeFirstScreen(false));
  }
}

// The window around the root carries the theme and the title too, for the
// sheets laid over it and for the platform's window list.
void TarnwickerApp::installOnWindow() {
  QWidget* w = window();
  if (w == this) return;
  installTheme(w, brightness_);
  w->setWindowTitle(QString::fromLatin1(kTitle));
  window_ = w;
}

void TarnwickerApp::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (window() != window_.data()) installOnWindow();
}

void TarnwickerApp::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), NativeColors::of(this).canvas);
}

void TarnwickerApp::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ParentChange) installOnWindow();
}

}  // namespace tw::ui
