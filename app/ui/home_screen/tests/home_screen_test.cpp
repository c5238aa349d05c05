// The home screen frame on the real application state: the layout chosen
// at the 640 breakpoint, the sidebar with its pairings count, the tab bar
// and its scroll back to the top, the new-pairing entry and the account form
// opened after the first frame. Pictures of every section go to
// <build>/screenshots/home_screen.
#include "app/ui/home_screen/home_screen.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <filesystem>

#include "app/state/accounts_notifier.h"
#include "app/state/pairings_notifier.h"
#include "app/state/tests/support/state_fixture.h"
#include "app/ui/accounts_view/accounts_view.h"
#include "app/ui/activity_view/activity_view.h"
#include "app/ui/design_kit/primitives.h"
#include "app/ui/home_screen/pairings_view.h"
#include "app/ui/native_sheet/native_sheet.h"
#include "app/ui/settings_screen/settings_view.h"
#include "app/ui/tests/support/ui_test_support.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/metrics.h"
#include "app/state/tests/support/qt_wait.h"

namespace tw::ui {
namespace {

namespace fs = std::filesystem;

// Mounts a real HomeScreen in a window of its own, on the container of the state fixture, and
// drives it by widget keys. A test fills the state with addPairings, builds the screen with show,
// acts with tap, then waits with the TW_WAIT macros, because section and layout changes can land
// on a later turn of the event loop. Each show throws the previous window away, so one test can
// look at several sizes, sections or languages. `window` owns the screen; `home` and the widgets
// found by key are plain pointers into it.
class HomeScreenTest : public app::testing::StateFixture {
 protected:
  HomeScreenTest() {
    // The motion override is not tied to this object, so the destructor has to clear it again or
    // it would carry over into tests that run afterwards.
    testing::prepareUi();
    setReducedMotionOverride(true);
  }
  ~HomeScreenTest() override {
    // The window is destroyed while the override still holds; left to its member's own
    // destruction, it would go after the override was cleared.
    window.reset();
    setReducedMotionOverride(std::nullopt);
  }

  // Numbering goes on from the pairings already there: with three present, a count of 2 adds p3
  // and p4. They all share the account acc-1, which is added only while there is no account.
  void addPairings(int count) {
    if (container->read(app::accountsProvider).empty())
      app::testing::runTask(container->notifier(app::accountsProvider)
                                .add(app::testing::webdavAccount("acc-1", "Home"), data::StringMap{{"password", "pw"}}));
    // Read once before the loop, since each add makes the list longer and a bound taken from it
    // again would keep moving ahead of `i`.
    const auto before = static_cast<int>(container->read(app::pairingsProvider).size());
    for (int i = before; i < before + count; ++i) {
      auto p = app::testing::pairingNamed("p" + std::to_string(i), "acc-1");
      // A folder of its own for each pairing, named by its id, made on disk before the pairing is
      // added.
      p.localPath = (dir.path() / "local" / p.id).string();
      fs::create_directories(p.localPath);
      container->notifier(app::pairingsProvider).add(p);
    }
  }

  void show(QSize size, AppSection section = AppSection::pairings, bool openForm = false,
            Brightness brightness = Brightness::light, const l10n::AppLocalizations& l10n = l10n::AppLocalizationsEn()) {
    // Deletes the previous screen along with its window, so widget pointers taken before a second
    // show must not be used after it.
    window.reset();
    window = testing::makeWindow(size, brightness);
    // Comes before the screen is constructed, so that its widgets find the language when they make
    // their texts.
    installLocalizations(window.get(), l10n);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    home = new HomeScreen(*container, section, openForm, window.get());
    layout->addWidget(home);
    // One turn lets the layout give the screen its size before a test measures anything.
    QApplication::processEvents();
  }

  QWidget* key(const QString& name) const { return testing::findKey(window.get(), name); }
  void tap(const QString& name) { testing::clickOn(key(name), name); }
  // Reads a dynamic property; one that was never set converts to an empty string, so "no count"
  // compares equal to QString(). The sidebar must be showing, as the key is looked up without a
  // null check.
  QString sidebarCount() const { return key("sidebar-pairings")->property("count").toString(); }
  // A sheet on its way out may still be a child of the window, so those already closing are left
  // out of the count.
  int sheets() const {
    int n = 0;
    for (auto* s : window->findChildren<NativeSheet*>())
      if (!s->closing()) ++n;
    return n;
  }

  std::unique_ptr<QWidget> window;
  // Owned by `window` through the widget tree and replaced by each show.
  HomeScreen* home = nullptr;
};

TEST_F(HomeScreenTest, SidebarFrom640AndTabBarBelowKeepingTheSection) {
  // 640 is the narrowest width that still gets the sidebar; 639 further down is the widest with
  // the tab bar.
  show({640, 720});
  EXPECT_FALSE(home->compactLayout());
  ASSERT_NE(key("homeSidebar"), nullptr);
  EXPECT_TRUE(key("homeSidebar")->isVisible());
  EXPECT_EQ(key("homeSidebar")->width(), HomeScreen::kSidebarWidth);
  // Null, not merely hidden: the navigation of the other layout does not exist.
  EXPECT_EQ(key("appTabBar"), nullptr);
  // The section takes the width right of the sidebar and its rule.
  TW_WAIT_EQ(home->sectionView()->width(), 640 - HomeScreen::kSidebarWidth - 1);

  tap("sidebar-activity");
  TW_WAIT_EQ(home->section(), AppSection::activity);
  EXPECT_NE(qobject_cast<ActivityView*>(home->sectionView()), nullptr);

  // One pixel under the breakpoint, with the activity section open, so the section must survive
  // the change of layout.
  window->resize(639, 720);
  TW_WAIT(home->compactLayout());
  // Waited for separately, as the old sidebar may be deleted a little later than the layout flips.
  TW_WAIT_EQ(key("homeSidebar"), nullptr);
  ASSERT_NE(key("appTabBar"), nullptr);
  EXPECT_TRUE(key("appTabBar")->isVisible());
  EXPECT_EQ(home->section(), AppSection::activity);
  // The tabs count from 0: pairings, accounts, activity.
  EXPECT_EQ(static_cast<AppTabBar*>(key("appTabBar"))->selectedIndex(), 2);
  // Without a sidebar and its rule the section has the full 639.
  TW_WAIT_EQ(home->sectionView()->width(), 639);

  window->resize(900, 720);
  TW_WAIT(!home->compactLayout());
  TW_WAIT_EQ(key("appTabBar"), nullptr);
  EXPECT_EQ(home->section(), AppSection::activity);
}

TEST_F(HomeScreenTest, EachSectionShowsItsOwnView) {
  show({1000, 700});
  EXPECT_NE(qobject_cast<PairingsView*>(home->sectionView()), nullptr);
  tap("sidebar-accounts");
  TW_WAIT(qobject_cast<AccountsView*>(home->sectionView()) != nullptr);
  tap("sidebar-settings");
  TW_WAIT(qobject_cast<SettingsView*>(home->sectionView()) != nullptr);
  EXPECT_TRUE(static_cast<Tappable*>(key("sidebar-settings"))->checked());
  EXPECT_FALSE(static_cast<Tappable*>(key("sidebar-pairings"))->checked());
  // Starts on accounts directly, so the tab bar must show index 1 without any tap having set it.
  show({390, 800}, AppSection::accounts);
  EXPECT_NE(qobject_cast<AccountsView*>(home->sectionView()), nullptr);
  EXPECT_EQ(static_cast<AppTabBar*>(key("appTabBar"))->selectedIndex(), 1);
  tap("tab-pairings");
  TW_WAIT(qobject_cast<PairingsView*>(home->sectionView()) != nullptr);
  TW_WAIT_EQ(static_cast<AppTabBar*>(key("appTabBar"))->selectedIndex(), 0);
}

// A section shown again is the view it was, shown alone; a change of
// language makes the views anew.
TEST_F(HomeScreenTest, ASectionShownAgainIsTheViewItWas) {
  // With no pairings, the search for pairing-p0 at the end of the loop would find nothing in any
  // case and prove nothing.
  addPairings(3);
  for (QSize size : {QSize(1000, 700), QSize(390, 800)}) {
    SCOPED_TRACE(size.width());
    show(size);
    // The same section has a different key in each layout: tab-accounts below 640,
    // sidebar-accounts from there on.
    const QString prefix = size.width() < 640 ? "tab-" : "sidebar-";
    // Kept as a plain pointer to compare identity: the view must be hidden and shown again, not
    // deleted and made anew.
    QWidget* pairings = home->sectionView();
    ASSERT_NE(qobject_cast<PairingsView*>(pairings), nullptr);
    tap(prefix + "accounts");
    TW_WAIT(qobject_cast<AccountsView*>(home->sectionView()) != nullptr);
    QWidget* accounts = home->sectionView();
    EXPECT_FALSE(pairings->isVisible());
    tap(prefix + "pairings");
    TW_WAIT_EQ(home->sectionView(), pairings);
    EXPECT_TRUE(pairings->isVisible());
    EXPECT_FALSE(accounts->isVisible());
    // A view shown again must fill its parent as it did before it was hidden.
    EXPECT_EQ(pairings->size(), home->sectionView()->parentWidget()->size());
    tap(prefix + "accounts");
    TW_WAIT_EQ(home->sectionView(), accounts);
    // Only the shown view's rows are found as shown.
    EXPECT_EQ(testing::findShown(window.get(), "pairing-p0"), nullptr);
  }
  // A QPointer, because the language change may delete this view; it then turns null instead of
  // dangling. The loop ended on the accounts section, so that is the view to be replaced.
  QPointer<QWidget> before = home->sectionView();
  QEvent changed(QEvent::LanguageChange);
  QApplication::sendEvent(home, &changed);
  TW_WAIT(before.isNull() || !before->isVisible());
  // The type alone would also fit the old view, so the new one must differ from it as well.
  TW_WAIT(qobject_cast<AccountsView*>(home->sectionView()) != nullptr && home->sectionView() != before.data());
}

TEST_F(HomeScreenTest, OnlyTheCurrentTabLooksSelectedAfterATap) {
  // The bar is made anew for each section; the old one going away must not
  // hand the focus on as if the user had tabbed there.
  show({390, 800});
  // Qt gives keyboard focus to widgets of the active window, so a stray focus would not show up
  // without this.
  window->activateWindow();
  const QStringList tabs = {"tab-pairings", "tab-accounts", "tab-activity", "tab-settings"};
  // The screen starts on pairings, so each of these taps changes the section and replaces the bar.
  for (const QString& current : {QStringLiteral("tab-activity"), QStringLiteral("tab-settings"),
                                 QStringLiteral("tab-accounts")}) {
    SCOPED_TRACE(current.toStdString());
    tap(current);
    TW_WAIT(static_cast<Tappable*>(key(current))->checked());
    QApplication::processEvents();
    const QColor canvas = NativeColors::light().canvas;
    // The selected tab is checked too: its selection must not colour the corner either.
    for (const QString& tab : tabs) {
      const QImage picture = key(tab)->grab().toImage();
      // A corner of the cell, clear of the icon and the label.
      EXPECT_EQ(picture.pixelColor(2, 2), canvas) << tab.toStdString();
    }
  }
}

TEST_F(HomeScreenTest, TheSidebarCountsPairingsOnlyWhenThereAreAny) {
  show({1000, 700});
  EXPECT_EQ(sidebarCount(), QString());
  addPairings(12);
  TW_WAIT_EQ(sidebarCount(), QString("12"));
  for (const char* other : {"sidebar-accounts", "sidebar-activity", "sidebar-settings"})
    EXPECT_EQ(key(other)->property("count").toString(), QString()) << other;
  // Ids run from p0 to p11, so p3 exists and 12 pairings become 11.
  container->notifier(app::pairingsProvider).remove("p3");
  TW_WAIT_EQ(sidebarCount(), QString("11"));
}

TEST_F(HomeScreenTest, TappingTheCurrentSidebarEntryChangesNothing) {
  addPairings(2);
  show({1000, 700});
  QWidget* view = home->sectionView();
  tap("sidebar-pairings");
  // Two turns, so that a change queued by the tap, and one queued by that change in turn, would
  // have landed before the checks.
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_EQ(home->section(), AppSection::pairings);
  EXPECT_EQ(home->sectionView(), view);
}

TEST_F(HomeScreenTest, TheCurrentTabBringsItsListBackToTheTop) {
  // Thirty rows are taller than the window. The wait below for a maximum over 200 makes sure that
  // setting the bar to 200 is not clamped to less.
  addPairings(30);
  show({390, 700});
  TW_WAIT(home->primaryScrollView() != nullptr);
  QScrollBar* bar = home->primaryScrollView()->verticalScrollBar();
  TW_WAIT(bar->maximum() > 200);
  QWidget* view = home->sectionView();

  // At the top already: nothing changes.
  tap("tab-pairings");
  QApplication::processEvents();
  EXPECT_EQ(bar->value(), 0);
  EXPECT_EQ(home->sectionView(), view);

  // Scrolled: back to the top in an animation, on the same view.
  bar->setValue(200);
  // Filled only after the bar has been put at 200, so that jump is not in it. A direct jump back
  // would leave one entry, an animation several.
  std::vector<int> seen;
  QObject::connect(bar, &QScrollBar::valueChanged, bar, [&seen](int v) { seen.push_back(v); });
  tap("tab-pairings");
  TW_WAIT_EQ(bar->value(), 0);
  EXPECT_EQ(home->sectionView(), view);
  EXPECT_EQ(home->section(), AppSection::pairings);
  // Steps between, not one jump.
  EXPECT_GT(seen.size(), 1u);
}

TEST_F(HomeScreenTest, TheCurrentTabOverAnEmptyStateDoesNothing) {
  // No run has happened, so the activity view shows its empty state and has no scroll view; the
  // tap must cope with that null.
  show({390, 700}, AppSection::activity);
  auto* activity = qobject_cast<ActivityView*>(home->sectionView());
  ASSERT_NE(activity, nullptr);
  EXPECT_EQ(activity->scrollView(), nullptr);
  tap("tab-activity");
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_EQ(home->sectionView(), activity);
  EXPECT_EQ(home->section(), AppSection::activity);
}

TEST_F(HomeScreenTest, TheNewPairingEntryOpensThePairingForm) {
  addPairings(1);
  show({1000, 700});
  EXPECT_EQ(key("sidebar-newPairing")->accessibleName(), "New pairing");
  tap("sidebar-newPairing");
  // The tap opens the sheet on a later turn, and the form's name field is waited for after it.
  TW_WAIT_EQ(sheets(), 1);
  TW_WAIT(key("pairing-name") != nullptr);
}

TEST_F(HomeScreenTest, TheAccountFormOpensOnceAfterTheFirstFrameWhenAsked) {
  show({1000, 700}, AppSection::accounts, true);
  TW_WAIT_EQ(sheets(), 1);
  EXPECT_EQ(home->section(), AppSection::accounts);
  // The provider chooser comes first; later frames open nothing more.
  home->update();
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_EQ(sheets(), 1);

  // The earlier sheet went with its window, so zero here shows that the screen opens no form when
  // the flag is false.
  show({1000, 700}, AppSection::pairings, false);
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_EQ(sheets(), 0);
}

TEST_F(HomeScreenTest, Pictures) {
  addPairings(3);
  // A route longer than its share of the table.
  auto first = container->read(app::pairingsProvider).front();
  first.remotePrefix = "c26-1f4e/backup/photos";
  app::testing::runTask(container->notifier(app::pairingsProvider).update(first));
  // No entry under the pointer left there by an earlier click.
  QCursor::setPos(-100, -100);
  const std::vector<std::pair<AppSection, QString>> sections = {{AppSection::pairings, "pairings"},
                                                                {AppSection::accounts, "accounts"},
                                                                {AppSection::activity, "activity"},
                                                                {AppSection::settings, "settings"}};
  // Two brightnesses, two sizes and four sections make 16 pictures for each language, each from a
  // window built afresh, so nothing carries over from one to the next.
  for (auto br : {Brightness::light, Brightness::dark})
    for (QSize size : {QSize(390, 800), QSize(1080, 700)})
      for (const l10n::AppLocalizations* l10n : testing::shotLanguages())
        for (const auto& [section, name] : sections) {
          show(size, section, false, br, *l10n);
          QApplication::processEvents();
          testing::saveShot(
              window.get(), "home_screen",
              QString("home-%1-%2-%3-%4")
                  .arg(name, testing::brightnessName(br), testing::layoutName(size), qs(l10n->localeCode())));
        }
}

}  // namespace
}  // namespace tw::ui
