#pragma once
// The main page once onboarding is done: one of the four sections
// (pairings, accounts, activity, settings), chosen in a sidebar on windows
// 640 wide or more and in a tab bar at the bottom below that. The frame owns
// only the choice of section and the navigation; each section is a view of
// its own that reads the shared state itself and draws its own header.
//
// Keys: the sidebar entries "sidebar-pairings", "sidebar-accounts",
// "sidebar-activity", "sidebar-settings" (the pairings entry's count
// "sidebar-count") and "sidebar-newPairing"; the tabs "tab-pairings",
// "tab-accounts", "tab-activity", "tab-settings".
//
// The current section lives in the frame alone: a frame made anew starts at
// its initial section again, while a change of theme or language keeps it.
// A section's view is made when it is first shown and kept (hidden) while
// another is current, so switching back finds it as it was; a change of
// language makes them anew.
//
// Threading: event loop only.

#include <QPointer>
#include <QWidget>
#include <map>

#include "app/state/container.h"
#include "app/ui/design_kit/navigation.h"

class QHBoxLayout;
class QScrollArea;
class QVariantAnimation;
class QVBoxLayout;

namespace tw::ui {

class RebuildHost;

class AppTabBar;
class HomeSidebar;

class HomeScreen : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kSidebarWidth = 212;
  static constexpr int kScrollBackMs = 200;

  // `openAccountFormOnStart`: the account form for a new account opens once
  // the frame has been drawn the first time.
  HomeScreen(app::Container& container, AppSection initialSection, bool openAccountFormOnStart,
             QWidget* parent = nullptr);

  AppSection section() const { return section_; }
  // True while the tab bar is shown (narrower than 640).
  bool compactLayout() const { return compact_; }
  // The current section's view.
  QWidget* sectionView() const { return view_; }
  // The scroll view the current section's list scrolls in, or none (an
  // empty state).
  QScrollArea* primaryScrollView() const;

  // A tab's tap: another section becomes current; the current one brings
  // its list back to the top.
  void select(AppSection section);
  // The views again with the texts of the language now in force.
  void retranslate();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void setSection(AppSection section);
  void buildChrome();
  // Gives the focus to the entry of the current section in the new chrome.
  void focusCurrentEntry(bool byKeyboard);
  void buildView();
  void scrollBack();
  void openNewPairing();
  void openAccountForm();
  int pairingCount() const;

  app::Container& container_;
  AppSection section_;
  bool openAccountForm_;
  bool compact_ = false;
  bool built_ = false;
  bool retranslatePending_ = false;
  QHBoxLayout* row_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  RebuildHost* sidebarHost_ = nullptr;
  RebuildHost* viewHost_ = nullptr;
  RebuildHost* tabBarHost_ = nullptr;
  QPointer<HomeSidebar> sidebar_;
  QPointer<AppTabBar> tabBar_;
  QPointer<QWidget> view_;
  // The views made so far, in the stack the view host holds.
  QPointer<QWidget> stack_;
  std::map<AppSection, QPointer<QWidget>> views_;
  QPointer<QVariantAnimation> scrollBack_;
};

}  // namespace tw::ui
