// The language and the theme of the running application: each of the
// twelve languages, then the dark theme, set through the shared settings
// (as the settings screen sets them; that screen is not part of this build
// yet), shows on the home screen at once. A picture per language goes to
// <build>/screenshots/app_e2e.
#include <QApplication>

#include "app/app/tarnwicker_app.h"
#include "app/l10n/app_localizations.h"
#include "app/state/settings_notifier.h"
#include "app/ui/theme/native_colors.h"
#include "tests/app_e2e/app_e2e_fixture.h"

namespace tw::app_e2e {
namespace {

QString qs(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

TEST_F(AppE2E, EachLanguageAndTheDarkThemeShowAtOnce) {
  startApp();
  click(QStringLiteral("onboarding-get-started"));
  // No account now: the chooser the home screen opens is cancelled.
  click(QStringLiteral("provider-cancel"));
  ASSERT_TRUE(gone(QStringLiteral("provider-cancel")));
  ASSERT_NE(shown(QStringLiteral("sidebar-pairings")), nullptr);

  auto& settings = container().notifier(app::settingsProvider);
  for (const auto& [locale, name] : data::kAppLocaleNames.entries) {
    if (locale == data::AppLocale::system) continue;
    SCOPED_TRACE(name);
    settings.save(settings.state().copyWith({.locale = locale}));
    const l10n::AppLocalizations l10n = l10n::appLocalizationsFor(locale);
    EXPECT_TRUE(waitUntil(
        [&] {
          auto* pairings = find(QStringLiteral("sidebar-pairings"));
          auto* accounts = find(QStringLiteral("sidebar-accounts"));
          auto* activity = find(QStringLiteral("sidebar-activity"));
          return pairings != nullptr && accounts != nullptr && activity != nullptr &&
                 pairings->accessibleName() == qs(l10n.pairingsTitle()) &&
                 accounts->accessibleName() == qs(l10n.accountsTitle()) &&
                 activity->accessibleName() == qs(l10n.activityTitle());
        },
        10000))
        << find(QStringLiteral("sidebar-pairings"))->accessibleName().toStdString();
    shot(QStringLiteral("language-") + QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
  }

  auto* root = window()->findChild<ui::TarnwickerApp*>();
  ASSERT_NE(root, nullptr);
  settings.save(settings.state().copyWith({.themeMode = data::AppThemeMode::dark, .locale = data::AppLocale::en}));
  ASSERT_TRUE(waitUntil([&] { return root->brightness() == ui::Brightness::dark; }, 10000));
  // The change runs over 200 ms; then the window is painted in the dark
  // canvas colour.
  const QColor canvas = ui::NativeColors::dark().canvas;
  EXPECT_TRUE(waitUntil(
      [&] {
        const QImage picture = window()->grab().toImage();
        return picture.pixelColor(picture.width() - 4, picture.height() - 4) == canvas;
      },
      10000));
  shot(QStringLiteral("theme-dark"));
}

}  // namespace
}  // namespace tw::app_e2e
