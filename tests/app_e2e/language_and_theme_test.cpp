// The language and the theme of the running application: each of the
// twelve languages chosen in the settings screen's language drop-down (its
// list opened and the entry clicked, as a user does), then the dark theme
// chosen on its theme control, shows at once. A picture per language goes to
// <build>/screenshots/app_e2e.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QTest>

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

class LanguageAndTheme : public AppE2E {
 protected:
  // Opens the drop-down with `key` by a click and chooses its entry at
  // `index` in the list it shows with the keys (the list takes no click for
  // the first moments after it opens, so a click there would be lost).
  void choose(const QString& key, int index) {
    auto* box = qobject_cast<QComboBox*>(shown(key));
    ASSERT_NE(box, nullptr) << key.toStdString();
    ASSERT_LT(index, box->count());
    QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
    QAbstractItemView* list = box->view();
    ASSERT_TRUE(waitUntil([&] { return list->isVisible(); }, 10000)) << "the list did not open";
    QTest::keyClick(list, Qt::Key_Home);
    for (int i = 0; i < index; ++i) QTest::keyClick(list, Qt::Key_Down);
    ASSERT_EQ(list->currentIndex().row(), index);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !list->isVisible(); }, 10000)) << "the list stayed open";
  }
};

TEST_F(LanguageAndTheme, EachLanguageAndTheDarkThemeChosenInTheSettingsShowAtOnce) {
  startApp();
  click(QStringLiteral("onboarding-get-started"));
  // No account now: the chooser the home screen opens is cancelled.
  click(QStringLiteral("provider-cancel"));
  ASSERT_TRUE(gone(QStringLiteral("provider-cancel")));
  click(QStringLiteral("sidebar-settings"));
  ASSERT_NE(shown(QStringLiteral("app-locale")), nullptr);

  int index = 0;
  for (const auto& [locale, name] : data::kAppLocaleNames.entries) {
    const int entry = index++;
    if (locale == data::AppLocale::system) continue;
    SCOPED_TRACE(name);
    choose(QStringLiteral("app-locale"), entry);
    ASSERT_TRUE(waitUntil([&] { return container().read(app::settingsProvider).locale == locale; }, 10000));
    const l10n::AppLocalizations l10n = l10n::appLocalizationsFor(locale);
    EXPECT_TRUE(waitUntil(
        [&] {
          auto* pairings = find(QStringLiteral("sidebar-pairings"));
          auto* accounts = find(QStringLiteral("sidebar-accounts"));
          auto* activity = find(QStringLiteral("sidebar-activity"));
          auto* box = find<QComboBox>(QStringLiteral("app-locale"));
          return pairings != nullptr && accounts != nullptr && activity != nullptr && box != nullptr &&
                 pairings->accessibleName() == qs(l10n.pairingsTitle()) &&
                 accounts->accessibleName() == qs(l10n.accountsTitle()) &&
                 activity->accessibleName() == qs(l10n.activityTitle()) &&
                 box->itemText(0) == qs(l10n.languageSystem());
        },
        10000))
        << find(QStringLiteral("sidebar-pairings"))->accessibleName().toStdString();
    shot(QStringLiteral("language-") + QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
  }

  auto* root = window()->findChild<ui::TarnwickerApp*>();
  ASSERT_NE(root, nullptr);
  // English (the second entry) again, then the theme control's third cell.
  choose(QStringLiteral("app-locale"), 1);
  ASSERT_TRUE(waitUntil([&] { return container().read(app::settingsProvider).locale == data::AppLocale::en; }));
  click(QStringLiteral("theme-mode-2"));
  ASSERT_TRUE(waitUntil([&] { return root->brightness() == ui::Brightness::dark; }, 10000));
  EXPECT_EQ(container().read(app::settingsProvider).themeMode, data::AppThemeMode::dark);
  // The change runs over 200 ms; then the window is painted in the dark
  // canvas colour (right of the header, clear of the scroll bar).
  const QColor canvas = ui::NativeColors::dark().canvas;
  EXPECT_TRUE(waitUntil(
      [&] {
        const QImage picture = window()->grab().toImage();
        return picture.pixelColor(picture.width() - 40, 10) == canvas;
      },
      10000));
  shot(QStringLiteral("theme-dark"));
}

}  // namespace
}  // namespace tw::app_e2e
