/*
 * Draws the main page and switches between its sections. buildChrome fills one of two hosts with
 * the sidebar or the tab bar, as compact_ says, and buildView shows the section's view out of a
 * stack of views kept in views_. A tap on a section is queued to the event loop and, when it names
 * another section, reaches setSection, which updates section_, then the navigation, then the view.
 * Crossing the width limit rebuilds the navigation alone, while a language change rebuilds the
 * views too.
 */
#include "app/ui/home_screen/home_screen.h"

#include <QApplication>
#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

#include "app/state/pairings_notifier.h"
#include "app/ui/account_form/account_form.h"
#include "app/ui/accounts_view/accounts_view.h"
#include "app/ui/activity_view/activity_view.h"
#include "app/ui/design_kit/launch.h"
#include "app/ui/design_kit/primitives.h"
#include "app/ui/design_kit/rebuild_host.h"
#include "app/ui/home_screen/home_sync_actions.h"
#include "app/ui/home_screen/pairings_view.h"
#include "app/ui/launch_screen/launch_screen.h"
#include "app/ui/pairing_form/pairing_form.h"
#include "app/ui/settings_screen/settings_view.h"
#include "app/ui/theme/icons.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/text_painting.h"
#include "app/ui/theme/text_style.h"

namespace tw::ui {
namespace {

struct SectionEntry {
  Icon icon;
  QString label;
  QString name;  // the section's part of the keys
};

SectionEntry entryOf(AppSection section, const l10n::AppLocalizations& l) {
  switch (section) {
    case AppSection::pairings:
      return {Icon::pairings, qs(l.pairingsTitle()), QStringLiteral("pairings")};
    case AppSection::accounts:
      return {Icon::cloud, qs(l.accountsTitle()), QStringLiteral("accounts")};
    case AppSection::activity:
      return {Icon::clock, qs(l.activityTitle()), QStringLiteral("activity")};
    case AppSection::settings:
      // Leaves the switch so that the return below serves settings and the function yields a value
      // on every path.
      break;
  }
  return {Icon::settings, qs(l.settingsTitle()), QStringLiteral("settings")};
}

// The enumerator's value doubles as a position, so kAppSections must list the sections in the
// order of their values: items_ is filled in that order, and a tab's index is turned back into a
// section through it.
int indexOf(AppSection section) {
  return static_cast<int>(section);
}

// One entry of the sidebar: the whole row is the tap target.
class SidebarItem : public Tappable {
 public:
  SidebarItem(SectionEntry entry, QWidget* parent) : Tappable(parent), entry_(std::move(entry)) {
    setObjectName(QStringLiteral("sidebar-") + entry_.name);
    setAccessibleName(entry_.label);
    // A tab announces its selected state with it.
    setTapRole(TapRole::tab);
    setFixedHeight(34);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  void setSelected(bool selected) {
    setChecked(selected);
    update();
  }
  // The count text; empty shows none.
  void setCount(const QString& count) {
    // The count is stored as a property, which count() reads back while painting; update asks for
    // the repaint.
    setProperty("count", count);
    update();
  }
  QString count() const { return property("count").toString(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const NativeColors& c = NativeColors::of(this);
    paintFeedback(p, rect());
    const bool on = checked();
    if (on) p.fillRect(QRectF(0, 0, 2, height()), c.accent);
    paintIcon(p, entry_.icon, QRectF(18, (height() - 16) / 2.0, 16, 16), 16, on ? c.accent : c.inkTertiary);
    // The free space is used up from the right, so a long label ends before the count. In a row
    // 212 wide, right starts at 194; a count measuring 19 gets w = 20 and is drawn at 174, right
    // drops to 166, and the label has 122 pixels from x = 44.
    qreal right = width() - 18;
    const QString n = count();
    if (!n.isEmpty()) {
      const TextStyle mono = monoStyle(c, TypeSize::fine, c.inkTertiary);
      const qreal w = std::ceil(naturalWidth(n, mono)) + 1;
      drawText(p, QRectF(right - w, (height() - mono.lineBox()) / 2, w, mono.lineBox()), n, mono, {.wrap = false});
      right -= w + 8;
    }
    const TextStyle label = plainStyle(TypeSize::body, on ? c.ink : c.inkSecondary, on ? 600 : 400);
    drawText(p, QRectF(44, (height() - label.lineBox()) / 2, right - 44, label.lineBox()), entry_.label, label,
             {.wrap = false});
  }

 private:
  SectionEntry entry_;
};

// The new-pairing entry at the foot of the sidebar, under a hairline rule.
class NewPairingEntry : public Tappable {
 public:
  NewPairingEntry(QString label, QWidget* parent) : Tappable(parent), label_(std::move(label)) {
    setObjectName(QStringLiteral("sidebar-newPairing"));
    setAccessibleName(label_);
    setTapRole(TapRole::button);
    setFixedHeight(48);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const NativeColors& c = NativeColors::of(this);
    paintFeedback(p, rect());
    paintRule(p, rect(), Qt::TopEdge, c.hairline);
    paintIcon(p, Icon::add, QRectF(18, (height() - 16) / 2.0, 16, 16), 16, c.accent);
    const TextStyle label = plainStyle(TypeSize::body, c.ink, 500);
    // The 62 pixels are the 44 before the label and a margin of 18 after it.
    drawText(p, QRectF(44, (height() - label.lineBox()) / 2, width() - 62, label.lineBox()), label_, label,
             {.wrap = false});
  }

 private:
  QString label_;
};

// The logo and the product name.
class BrandRow : public QWidget {
 public:
  explicit BrandRow(QWidget* parent) : QWidget(parent) {
    setFixedHeight(64);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const NativeColors& c = NativeColors::of(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The logo is 16 high in a row of 64, so y = 24 centres it; the name below is centred on the
    // same middle, 32. The pixel ratio goes along so that the logo can be rendered for the
    // screen's density.
    p.drawPixmap(QPointF(18, 24), tintedLogo(c.accent, 16, devicePixelRatioF()));
    const TextStyle name{.family = headingFont(), .size = 15, .weight = 600, .letterSpacing = -0.3, .color = c.ink};
    drawText(p, QRectF(44, 32 - name.lineBox() / 2, width() - 62, name.lineBox()), QStringLiteral("Tarnwicker"), name,
             {.wrap = false});
  }
};

}  // namespace

// The wide layout's navigation, 212 wide, in the sidebar colour.
class HomeSidebar : public QWidget {
 public:
  HomeSidebar(AppSection section, std::function<void(AppSection)> onSelect, std::function<void()> onNewPairing,
              QWidget* parent)
      : QWidget(parent) {
    setObjectName(QStringLiteral("homeSidebar"));
    setFixedWidth(HomeScreen::kSidebarWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    const l10n::AppLocalizations& l = localizationsOf(parent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Metrics::hairGap);
    column->addWidget(new BrandRow(this));
    for (AppSection s : kAppSections) {
      auto* item = new SidebarItem(entryOf(s, l), this);
      // onSelect is copied into each item's handler, as all the entries share it; onNewPairing has
      // a single user and is moved.
      item->setOnTap([onSelect, s] { onSelect(s); });
      items_.push_back(item);
      column->addWidget(item);
    }
    // Takes up the spare height, which pushes the new-pairing entry to the foot.
    column->addStretch(1);
    auto* add = new NewPairingEntry(qs(l.newPairingTitle()), this);
    add->setOnTap(std::move(onNewPairing));
    column->addWidget(add);
    // Has to follow the loop, because it indexes items_ by section.
    setSection(section);
  }
  void setSection(AppSection section) {
    for (AppSection s : kAppSections) items_[static_cast<std::size_t>(indexOf(s))]->setSelected(s == section);
    // Keyboard focus within the sidebar rests on the current entry, so its
    // focus tint never marks another section.
    const QWidget* focused = window()->focusWidget();
    // The entry also takes the focus when nothing in the window has it. A focus outside the
    // sidebar, such as in a field of the section's view, is left where it is.
    if (!focused || isAncestorOf(focused)) items_[static_cast<std::size_t>(indexOf(section))]->setFocus();
  }
  // Zero becomes an empty text, so no number is painted. The front item is the pairings entry only
  // as long as pairings comes first in kAppSections.
  void setPairingCount(int count) { items_.front()->setCount(count == 0 ? QString() : QString::number(count)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), NativeColors::of(this).sidebar);
  }

 private:
  std::vector<SidebarItem*> items_;
};

HomeScreen::HomeScreen(app::Container& container, AppSection initialSection, bool openAccountFormOnStart,
                       QWidget* parent)
    : QWidget(parent), container_(container), section_(initialSection), openAccountForm_(openAccountFormOnStart) {
  setObjectName(QStringLiteral("homeScreen"));
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(0);
  auto* body = new QWidget(this);
  column_ = new QVBoxLayout(body);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  // The sidebar (desktop) or tab bar (compact), and the section's view.
  sidebarHost_ = new RebuildHost(this);
  row_->addWidget(sidebarHost_);
  viewHost_ = new RebuildHost(body);
  // The stretch gives the view all the height that the tab bar below it does not need.
  column_->addWidget(viewHost_, 1);
  tabBarHost_ = new RebuildHost(body);
  column_->addWidget(tabBarHost_);
  row_->addWidget(body, 1);
  // This is the width before any layout has run. If the real width falls on the other side of the
  // limit, resizeEvent builds the navigation again.
  compact_ = isCompactWidth(width());
  buildChrome();
  buildView();
  // Until this is set, changeEvent ignores language changes, since the navigation and the view are
  // still being made.
  built_ = true;
}

QScrollArea* HomeScreen::primaryScrollView() const {
  if (!view_) return nullptr;
  // isVisibleTo asks whether the area would show if the view did, so an area on a hidden page
  // inside the view is skipped, yet the search still works while the whole window is hidden.
  for (QScrollArea* area : view_->findChildren<QScrollArea*>())
    if (area->isVisibleTo(view_)) return area;
  return nullptr;
}

// The tab bar's way in. The sidebar calls setSection itself and so does not scroll back when its
// current entry is tapped.
void HomeScreen::select(AppSection section) {
  if (section == section_) {
    scrollBack();
    return;
  }
  setSection(section);
}

void HomeScreen::setSection(AppSection section) {
  // Comes first because buildChrome and buildView both read section_ to know what to mark and
  // show.
  section_ = section;
  if (sidebar_) sidebar_->setSection(section);
  // The tab bar shows its selection from its construction.
  if (tabBar_) buildChrome();
  buildView();
}

void HomeScreen::retranslate() {
  if (retranslatePending_) return;
  retranslatePending_ = true;
  // Once per turn however many changes arrive, and never from inside a
  // handler of a control that is about to be replaced.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the rebuild, so a change that arrives during it can queue another one.
        retranslatePending_ = false;
        buildChrome();
        // Every view again, in the new language.
        views_.clear();
        // With no stack, buildView makes a new one and hands it to the view host. Otherwise the
        // new view would be added to the old stack beside the views in the old language. section_
        // is untouched, so the same section comes back.
        stack_ = nullptr;
        buildView();
      },
      Qt::QueuedConnection);
}

void HomeScreen::scrollBack() {
  QScrollArea* area = primaryScrollView();
  if (!area) return;
  QScrollBar* bar = area->verticalScrollBar();
  if (bar->value() == 0) return;
  // Two running animations would both write the bar's value. A stopped one deletes itself, and
  // scrollBack_ is a guarded pointer, so it is null once the animation has finished and been
  // freed.
  if (scrollBack_) scrollBack_->stop();
  // The bar is the animation's parent, so both go together when the view is rebuilt in the middle
  // of a scroll.
  auto* animation = new QVariantAnimation(bar);
  animation->setStartValue(bar->value());
  animation->setEndValue(0);
  animation->setDuration(kScrollBackMs);
  animation->setEasingCurve(QEasingCurve::OutCubic);
  QPointer<QScrollBar> target(bar);
  connect(animation, &QVariantAnimation::valueChanged, bar, [target](const QVariant& v) {
    if (target) target->setValue(v.toInt());
  });
  scrollBack_ = animation;
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void HomeScreen::buildChrome() {
  // Hiding the control that holds the focus hands it on as a Tab press
  // would, and the next tab would show the keyboard's focus tint; so the
  // focus is taken off first and given to the new current entry below.
  QWidget* focused = QApplication::focusWidget();
  bool hadFocus = false;
  bool byKeyboard = false;
  for (QWidget* old : {static_cast<QWidget*>(sidebar_.data()), static_cast<QWidget*>(tabBar_.data())}) {
    if (!old) continue;
    if (focused && (focused == old || old->isAncestorOf(focused))) {
      hadFocus = true;
      // Asked before clearFocus, while the entry still holds the focus, so that focusCurrentEntry
      // can give back the same kind. A focused widget that is not a Tappable counts as not reached
      // by keyboard.
      if (auto* t = qobject_cast<Tappable*>(focused)) byKeyboard = t->keyboardFocused();
      focused->clearFocus();
    }
  }
  // The old controls may be running the tap that got us here.
  sidebarHost_->clear();
  tabBarHost_->clear();
  // A guarded pointer turns null by itself only when its widget is destroyed, which may come later
  // than clear, so both are reset by hand. Code after this can then take a set pointer to mean the
  // navigation now shown.
  sidebar_ = nullptr;
  tabBar_ = nullptr;
  if (compact_) {
    const l10n::AppLocalizations& l = localizationsOf(this);
    std::vector<TabItem> tabs;
    for (AppSection s : kAppSections) {
      const SectionEntry e = entryOf(s, l);
      tabs.push_back({.icon = e.icon, .label = e.label, .key = QStringLiteral("tab-") + e.name});
    }
    tabBar_ = tabBarHost_->set(new AppTabBar(std::move(tabs), indexOf(section_), [this](int i) {
      // select can rebuild the very tab bar whose callback is running, so the call waits until the
      // callback has returned. Qt drops it if the screen is destroyed first.
      QMetaObject::invokeMethod(
          this, [this, i] { select(kAppSections[i]); }, Qt::QueuedConnection);
    }));
  } else {
    sidebar_ = new HomeSidebar(
        section_,
        [this](AppSection s) {
          QMetaObject::invokeMethod(
              this,
              [this, s] {
                if (s != section_) setSection(s);
              },
              Qt::QueuedConnection);
        },
        [this] { openNewPairing(); }, sidebarHost_);
    // The count is watched only while the sidebar shows it.
    QPointer<HomeSidebar> sidebar = sidebar_;
    // The guarded copy turns a notification that comes after the sidebar's end into nothing.
    container_.listen(app::pairingsProvider, sidebar_, [this, sidebar] {
      if (sidebar) sidebar->setPairingCount(pairingCount());
    });
    // Sets the present number by hand, so the first paint need not wait for a change in the
    // pairings.
    sidebar_->setPairingCount(pairingCount());
    sidebarHost_->set(sidebar_.data());
  }
  // In the wide layout one pixel stays open between the sidebar and the body; paintEvent draws the
  // hairline there, at x = 212.
  row_->setSpacing(compact_ ? 0 : 1);
  // Has to wait until the new sidebar or tab bar is in place, since the focus goes to an entry
  // inside it.
  if (hadFocus) focusCurrentEntry(byKeyboard);
  update();
}

void HomeScreen::focusCurrentEntry(bool byKeyboard) {
  QWidget* chrome = compact_ ? static_cast<QWidget*>(tabBar_.data()) : static_cast<QWidget*>(sidebar_.data());
  if (!chrome) return;
  for (auto* entry : chrome->findChildren<Tappable*>()) {
    // The checked entry is the current section's. The new-pairing entry is a Tappable too, but
    // nothing checks it, so it is passed over.
    if (entry->checked() && entry->tappable()) {
      entry->setFocus(byKeyboard ? Qt::TabFocusReason : Qt::OtherFocusReason);
      return;
    }
  }
}

void HomeScreen::buildView() {
  if (!stack_) {
    // The old views may be running the tap that got us here.
    auto* stack = new QWidget;
    auto* layout = new QStackedLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = viewHost_->set(stack);
  }
  auto* layout = static_cast<QStackedLayout*>(stack_->layout());
  // The lookup inserts a null pointer on a section's first visit, and the reference lets the
  // switch below store the new view straight into the map. A view destroyed in the meantime also
  // reads as null and is made again.
  QPointer<QWidget>& kept = views_[section_];
  if (!kept) {
    QWidget* body = stack_;
    switch (section_) {
      case AppSection::pairings:
        kept = new PairingsView(
            container_, [this](QWidget* context) { launch(showPairingForm(context, container_, std::nullopt)); },
            body);
        break;
      case AppSection::accounts:
        kept = new AccountsView(container_, body);
        break;
      case AppSection::activity:
        kept = new ActivityView(container_, body);
        break;
      case AppSection::settings:
        kept = new SettingsView(container_, body);
        break;
    }
    layout->addWidget(kept);
  }
  view_ = kept;
  // The stacked layout hides the other views without deleting them, so their scroll position and
  // input survive the switch.
  layout->setCurrentWidget(view_);
  // Laid out now, so the first frame shows it at its size.
  view_->setGeometry(stack_->rect());
}

void HomeScreen::openNewPairing() {
  // A tap handler cannot wait for the form to close, so the task is given to launch and runs on by
  // itself.
  launch(showPairingForm(this, container_, std::nullopt));
}

void HomeScreen::openAccountForm() {
  // The call was queued during a paint, and the screen may have been hidden before it runs.
  if (isVisible()) launch(showAccountForm(this, container_));
}

int HomeScreen::pairingCount() const {
  return static_cast<int>(container_.read(app::pairingsProvider).size());
}

void HomeScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const bool compact = isCompactWidth(width());
  // Resizing within one layout costs nothing: with the limit at 640, going from 700 to 660 returns
  // here, while 660 to 600 swaps the sidebar for the tab bar. The section's view stays in either
  // case.
  if (compact == compact_) return;
  compact_ = compact;
  buildChrome();
}

void HomeScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const NativeColors& c = NativeColors::of(this);
  p.fillRect(rect(), c.canvas);
  // The rule between the sidebar and the section.
  if (!compact_) p.fillRect(QRectF(kSidebarWidth, 0, 1, height()), c.hairline);
  // The flag drops before the call is queued, so another paint in between cannot ask for a second
  // form. Queuing also keeps the form from being opened in the middle of painting.
  if (openAccountForm_) {
    // After the first frame, once, and only while the screen is still shown.
    openAccountForm_ = false;
    QMetaObject::invokeMethod(
        this, [this] { openAccountForm(); }, Qt::QueuedConnection);
  }
}

void HomeScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange && built_) retranslate();
}

}  // namespace tw::ui
