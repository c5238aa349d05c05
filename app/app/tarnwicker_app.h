#pragma once
// The root of the interface. It follows the settings: the theme (light,
// dark or the platform's, changed over 200 ms, also when the platform's
// changes while it runs), the language (the
// application's catalogue and the toolkit's own standard texts, changed at
// once) and the first screen — the onboarding screen until onboarding is
// complete, the home screen after it. The first screen is the bottom page of
// the window's page stack; the update notice belongs to the root, so it
// outlives the change from onboarding to home.
//
// Threading: event loop only. The root must not outlive its container.

#include <QLocale>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/data/models.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/locale.h"
#include "app/state/container.h"
#include "app/ui/theme/native_colors.h"

class QTranslator;

namespace tw::ui {

class PageStack;
class PlatformAppearance;
class UpdateNotice;

// The brightness of a theme setting; `system` follows the platform (the
// toolkit's palette at start, or `platform` where it is given).
Brightness brightnessFor(data::AppThemeMode mode);
Brightness brightnessFor(data::AppThemeMode mode, Brightness platform);

// The language the interface uses for a setting: a forced language as it
// is; for `system` the first of the platform's preferred languages that is
// supported (country and script do not matter), else English.
l10n::Locale interfaceLocale(data::AppLocale setting, const std::vector<l10n::Locale>& preferred);

class TarnwickerApp : public QWidget {
  Q_OBJECT
 public:
  static constexpr const char* kTitle = "Tarnwicker";

  struct Options {
    // The platform's preferred languages, asked at every build.
    l10n::PreferredLocales preferredLocales = l10n::platformPreferredLocales;
    // The desktop's brightness, followed while the theme setting is
    // `system`; none: the toolkit's palette at start. Must outlive the root
    // or be destroyed on the event loop before it.
    PlatformAppearance* appearance = nullptr;
  };

  explicit TarnwickerApp(app::Container& container, QWidget* parent = nullptr);
  TarnwickerApp(app::Container& container, Options options, QWidget* parent = nullptr);
  ~TarnwickerApp() override;

  PageStack* pages() const { return pages_; }
  // The bottom page: the onboarding screen or the home screen.
  QWidget* firstScreen() const;
  UpdateNotice* updateNotice() const { return notice_; }
  bool justOnboarded() const { return justOnboarded_; }
  const l10n::Locale& locale() const { return locale_; }
  Brightness brightness() const { return brightness_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void scheduleBuild();
  void build();
  void applyTheme(Brightness brightness, bool animate);
  void applyLanguage(const l10n::Locale& locale);
  void installOnWindow();
  QWidget* makeFirstScreen(bool onboarded);

  app::Container& container_;
  Options options_;
  PageStack* pages_ = nullptr;
  UpdateNotice* notice_ = nullptr;
  bool justOnboarded_ = false;
  bool buildPending_ = false;
  bool built_ = false;
  std::optional<bool> showsHome_;
  Brightness brightness_ = Brightness::light;
  l10n::Locale locale_;
  std::unique_ptr<l10n::AppLocalizations> catalogue_;
  QPointer<QTranslator> toolkitTexts_;
  QPointer<QWidget> window_;
  QPointer<PlatformAppearance> appearance_;
  QLocale previousDefaultLocale_;
};

}  // namespace tw::ui
