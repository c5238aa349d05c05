// Writes a picture of every shared component, light and dark, compact and
// desktop, into <build>/screenshots/gallery, in English, German (long texts)
// and Japanese (CJK fallback), and checks that nothing overflows its slot.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGlyphRun>
#include <QGridLayout>
#include <QLineEdit>
#include <QMenu>
#include <QRawFont>
#include <QScrollArea>
#include <QTest>
#include <QTextLayout>
#include <QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/state/tests/support/qt_wait.h"
#include "app/ui/design_kit/headers.h"
#include "app/ui/design_kit/navigation.h"
#include "app/ui/design_kit/rows.h"
#include "app/ui/design_kit/table.h"
#include "app/ui/form_controls/form_controls.h"
#include "app/ui/native_sheet/native_sheet.h"
#include "app/ui/tests/support/ui_test_support.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/metrics.h"

namespace tw::ui {
namespace {

using l10n::AppLocalizations;

// Value type of the direction pickers drawn here. The page starts on twoWay and gives each segment
// an arrow, while the sheet starts on push and has labels alone, so between them the pictures show
// both forms.
enum class Direction { push, pull, twoWay };

// As the pairing list does: the status column holds its words.
qreal statusWidth(const AppLocalizations& l) {
  const TextStyle s = plainStyle(12, {}, 600);
  // The wider of the two status words decides, so the column suits either of them in any language.
  // Rounding up and adding one keeps a fractional width from cutting the last letter: a word of
  // 61.3 gives 62, then 63.
  return std::ceil(
             std::max(unbreakableWidth(qs(l.inSyncStatus()), s), unbreakableWidth(qs(l.needsAttentionStatus()), s))) +
         1;
}

// Shared by the column measurement and by the route cells, so the width asked for belongs to the
// text that is shown.
constexpr const char* kRoute = "~/Documents → webdav:/backup/docs";

// Measured by what the rows show, as the pairing list is.
std::vector<TableColumn> pairingColumns(const AppLocalizations& l) {
  // These styles only serve to measure text, and colour does not change a text's width, so the
  // light palette does for the dark variants too.
  const NativeColors& c = NativeColors::light();
  const TextStyle status = plainStyle(12, {}, 600);
  // The six entries stand in the order of the cells that fillPage gives each TableLine: name,
  // route, schedule, status, age and menu. Adding or moving one means changing both places. Each
  // fullWidth is measured from the same words and text styles as the cells, so a new sample text
  // has to be entered here as well. The last column has no label because it holds the row menu.
  return {
      {.label = qs(l.pairingColumn()),
       .flex = 1.1,
       .fullWidth = widestText({"Documents", "Photos 2024"}, plainStyle(13, c.ink)),
       .cuts = true},
      {.label = qs(l.routeColumn()), .flex = 1.5, .fullWidth = widestText({kRoute}, monoStyle(c, 11.5)), .cuts = true},
      {.label = qs(l.runField()),
       .width = 170,
       .fullWidth = widestText({qs(l.onChangeSchedule())}, plainStyle(13, c.ink))},
      {.label = qs(l.statusColumn()),
       .width = 110,
       .minWidth = statusWidth(l),
       .fullWidth = widestText({qs(l.inSyncStatus()), qs(l.needsAttentionStatus())}, status)},
      {.label = qs(l.lastSyncColumn()),
       .width = 80,
       .alignEnd = true,
       .fullWidth = widestText({"4m"}, monoStyle(c, 11.5))},
      {.label = QString(), .width = 96, .fixed = true}};
}

// The style is a function of the palette, not a finished TextStyle, so the same helper serves
// light and dark windows. The size is captured by value because the function can be called after
// this one has returned.
QWidget* text(const QString& s, qreal size = 13) {
  return new TextBlock(s, [size](const NativeColors& c) { return plainStyle(size, c.ink); }, {.wrap = false});
}

// A route cell, which shortens as the pairing list's does.
TextBlock* route(const QString& text) {
  auto* t = new TextBlock(text, [](const NativeColors& c) { return monoStyle(c, 11.5); }, {.wrap = false});
  t->setObjectName("pairingRoute");
  return t;
}

// Builds the whole sample page into `page`, which must not have a layout yet: Qt does not replace
// an existing one. It is called with a window itself and also with the content of a scroll area.
// The widgets are created without a parent and get one when their layout is added to the page.
void fillPage(QWidget* page, const AppLocalizations& l, bool compact) {
  auto* col = new QVBoxLayout(page);
  col->setContentsMargins(0, compact ? static_cast<int>(compactTopInset(page)) : 0, 0, 0);
  col->setSpacing(0);
  // An empty Action and one that does nothing are two different samples: `none` leaves a control
  // without a handler, while `noop` gives it one that can be called.
  const Action none;
  const Action noop = [] {};
  if (compact) {
    col->addWidget(new ScreenHeader({.title = qs(l.pairingsTitle()),
                                     .subtitle = qs(l.noPairingsBody()),
                                     .warning = qs(l.needsAttentionStatus()),
                                     .detail = "/home/ada/Documents/Projects/very/long/path/that/never/wraps",
                                     .onBack = noop}));
    col->addSpacing(16);
  } else {
    col->addWidget(new DesktopHeader(
        {.title = qs(l.pairingsTitle()),
         .subtitle = qs(l.inSyncStatus()),
         .warning = qs(l.needsAttentionStatus()),
         .detail = "/home/ada/Documents/Projects",
         .onBack = noop,
         .actions = {new HeaderAction({.icon = Icon::sync, .label = qs(l.syncAllAction()), .onTap = noop}),
                     new HeaderAction({.icon = Icon::add, .label = qs(l.newPairingTitle()), .onTap = noop}),
                     new HeaderAction({.icon = Icon::filter, .label = qs(l.filtersTitle())})}}));
  }
  col->addWidget(new ActionStrip({{.icon = Icon::sync, .label = qs(l.syncAllAction()), .onTap = noop},
                                  {.icon = Icon::eye, .label = qs(l.previewTitle()), .onTap = noop},
                                  {.label = qs(l.editAction()), .onTap = noop, .muted = true}}));

  // Block buttons fill their slots: four in a row on the desktop, two by
  // two on compact windows.
  auto* buttons = new QWidget;
  auto* bl = new QGridLayout(buttons);
  bl->setContentsMargins(20, 14, 20, 14);
  bl->setSpacing(10);
  // Colours are named as NativeColors roles, not as colour values, so one list serves both
  // brightnesses. The last entry passes the empty action, to show a button that has no handler
  // beside three that have one.
  const std::vector<BlockButtonParams> blocks = {{.label = qs(l.saveAction()),
                                                  .onTap = noop,
                                                  .fill = &NativeColors::accent,
                                                  .textColor = &NativeColors::onAccent,
                                                  .height = 44},
                                                 {.label = qs(l.deleteAction()),
                                                  .onTap = noop,
                                                  .borderColor = &NativeColors::danger,
                                                  .textColor = &NativeColors::danger,
                                                  .height = 44},
                                                 {.label = qs(l.cancelAction()), .onTap = noop, .height = 44},
                                                 {.label = qs(l.saveChangesAction()), .onTap = none, .height = 44}};
  for (int i = 0; i < 4; ++i) {
    auto* b = new BlockButton(blocks[static_cast<std::size_t>(i)]);
    // Ignored takes the label's own width out of the grid's reckoning. Without it a long German
    // label would widen its column at the cost of the others, or push the page past the window's
    // edge.
    b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Compact fills row by row: button 2 goes to row 1, column 0, and button 3 to row 1, column 1.
    // On the desktop the index is the column.
    if (compact)
      bl->addWidget(b, i / 2, i % 2);
    else
      bl->addWidget(b, 0, i);
  }
  col->addWidget(buttons);

  auto* misc = new QWidget;
  auto* ml = new QHBoxLayout(misc);
  ml->setContentsMargins(20, 0, 20, 14);
  ml->addWidget(new TextAction(qs(l.chooseAction()), noop));
  ml->addWidget(new TextAction(qs(l.openAction()), none));
  ml->addStretch();
  col->addWidget(misc);
  // Both variables now move on to a second row. The first row stays alive, since adding it to the
  // page's layout made the page its parent.
  misc = new QWidget;
  ml = new QHBoxLayout(misc);
  ml->setContentsMargins(20, 0, 20, 14);
  ml->addStretch();
  ml->addWidget(new HeaderAction({.icon = Icon::add, .label = qs(l.newPairingTitle()), .onTap = noop}));
  ml->addWidget(new RowMenu(noop, noop, misc));
  col->addWidget(misc);

  auto* grids = new QWidget;
  auto* gl = new QVBoxLayout(grids);
  gl->setContentsMargins(20, 0, 20, 14);
  gl->setSpacing(10);
  gl->addWidget(new SegmentedGrid<Direction>({{Direction::push, qs(l.pushDirection()), QString("→")},
                                              {Direction::pull, qs(l.pullDirection()), QString("←")},
                                              {Direction::twoWay, qs(l.twoWayDirection()), QString("⇄")}},
                                             Direction::twoWay, [](Direction) {}));
  // The selection is given as an entry's value and not as its position: 4 picks the third entry
  // here.
  gl->addWidget(
      new SegmentedGrid<int>({{1, "1"}, {2, "2"}, {4, "4"}, {8, "8"}}, 4, [](int) {}, {}, {.cellHeight = 40}));
  col->addWidget(grids);

  col->addWidget(new Eyebrow(qs(l.directionSection())));
  col->addWidget(new SettingRow({.label = qs(l.nameField()), .value = "ada-laptop", .monoValue = true, .onTap = noop}));
  col->addWidget(new SettingRow({.label = qs(l.runField()), .value = qs(l.onChangeSchedule()), .onTap = noop}));
  col->addWidget(new SettingRow({.label = qs(l.deleteAccountAction()), .accentLabel = true, .height = 46}));

  auto* form = new QWidget;
  auto* fl = new QVBoxLayout(form);
  fl->setContentsMargins(20, 14, 20, 14);
  fl->setSpacing(0);
  auto* edit = new QLineEdit;
  edit->setPlaceholderText("https://dav.example.org/remote.php");
  fl->addWidget(new LabeledField(qs(l.fieldServerUrl()), edit, qs(l.remoteFolderField())));
  fl->addWidget(new FieldGap);
  // Starts from std::nullopt, so neither entry 0 nor entry 1 is chosen and the picture shows the
  // field before a choice is made.
  fl->addWidget(
      new LabeledField(qs(l.runField()), new SelectField<int>(
                                             std::nullopt, {{0, qs(l.manualSchedule())}, {1, qs(l.hourlySchedule())}},
                                             [](int) {}, "pairing-schedule", qs(l.chooseAction()))));
  fl->addWidget(new FieldGap);
  fl->addWidget(new SwitchRow(
      {.label = qs(l.fieldUseHttps()), .help = qs(l.noPairingsBody()), .value = true, .onChanged = [](bool) {}}));
  fl->addWidget(new SwitchRow({.label = qs(l.pausedStatus()), .value = false, .onChanged = [](bool) {}}));
  // Has no onChanged, unlike the switches around it, so that a switch without a handler is
  // pictured too.
  fl->addWidget(new SwitchRow({.label = qs(l.neverSyncedStatus()), .value = true}));
  col->addWidget(form);
  col->addWidget(
      new SwitchRow({.label = qs(l.fieldUseHttps()), .value = false, .onChanged = [](bool) {}, .divided = true}));

  if (compact) {
    col->addWidget(new DayBand(qs(l.justNow())));
  } else {
    auto* prefs = new QWidget;
    auto* pl = new QVBoxLayout(prefs);
    pl->setContentsMargins(30, 10, 30, 10);
    pl->addWidget(new PrefsSection(qs(l.settingsTitle())));
    pl->addWidget(new PrefsRow(qs(l.nameField()), new QLineEdit("ada-laptop")));
    col->addWidget(prefs);
    // The header and each line call pairingColumns with the same localizations and so get equal
    // columns, which keeps the cells under their headings.
    col->addWidget(new TableHeader(pairingColumns(l)));
    // Row 0 pairs "Documents" with the in-sync word in the ok colour, row 1 "Photos 2024" with the
    // needs-attention word in the warning colour. These are the names and words that
    // pairingColumns measured.
    for (int i = 0; i < 2; ++i) {
      col->addWidget(
          new TableLine(pairingColumns(l),
                        {text(i == 0 ? "Documents" : "Photos 2024"), route(kRoute),
                         // On two lines where it needs them, as in the pairing list.
                         new TextBlock(qs(l.onChangeSchedule()),
                                       [](const NativeColors& c) { return plainStyle(13, c.ink); }, {.maxLines = 2}),
                         new StatusWord(qs(i == 0 ? l.inSyncStatus() : l.needsAttentionStatus()),
                                        i == 0 ? &NativeColors::ok : &NativeColors::warn, QString("12 files")),
                         new TextBlock("4m", [](const NativeColors& c) { return monoStyle(c, 11.5); },
                                       {.align = Qt::AlignRight, .wrap = false}),
                         new RowMenu(noop, noop)},
                        {.onTap = noop, .height = 56}));
    }
    col->addWidget(new DayBand(qs(l.justNow())));
  }
  col->addWidget(new EmptyState(Icon::inbox, qs(l.noPairingsTitle()), qs(l.noPairingsBody())));
  col->addWidget(new FootNote(qs(l.noPairingsBody()), QMargins(20, 14, 20, 20), 12));
  // Takes up the height that is left over, so the parts above keep their own heights and the
  // compact tab bar added after it sits at the bottom edge.
  col->addStretch(1);
  if (compact) {
    col->addWidget(new AppTabBar({{Icon::pairings, qs(l.pairingsTitle()), "tab-pairings"},
                                  {Icon::cloud, qs(l.accountsTitle()), "tab-accounts"},
                                  {Icon::clock, qs(l.activityTitle()), "tab-activity"},
                                  {Icon::settings, qs(l.settingsTitle()), "tab-settings"}},
                                 0, [](int) {}));
  }
}

// The name becomes part of each picture's file name, so it has to be unique or one variant would
// overwrite another's picture.
struct Variant {
  const char* name;
  Brightness brightness;
  bool compact;
};
constexpr Variant kVariants[] = {{"light-compact", Brightness::light, true},
                                 {"dark-compact", Brightness::dark, true},
                                 {"light-desktop", Brightness::light, false},
                                 {"dark-desktop", Brightness::dark, false}};

class Gallery : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::prepareUi();
    // Set before any window is made, so that pictures are not taken halfway through an animation.
    setReducedMotionOverride(true);
  }
  // The override outlives the fixture object, so it is lifted here. GoogleTest runs TearDown also
  // after a failed assertion has ended the test body early.
  void TearDown() override { setReducedMotionOverride(std::nullopt); }
};

// Every text block fits its slot when it may not wrap or ends in an
// ellipsis; labels that run out of their widget show as cut glyphs.
void expectTextsInsideWindow(QWidget* window) {
  for (auto* t : window->findChildren<TextBlock*>()) {
    // A hidden block may never have been given a place by its layout, so its geometry says nothing
    // about overflow.
    if (!t->isVisible()) continue;
    const QRect r(t->mapTo(window, QPoint(0, 0)), t->size());
    // The whole rectangle has to lie inside: in a window 390 wide, a block 100 wide at x 300
    // reaches to 399 and fails, although most of it can be seen.
    EXPECT_TRUE(window->rect().contains(r)) << t->text().toStdString();
  }
}

TEST_F(Gallery, EveryComponentInEveryVariant) {
  const std::pair<const char*, AppLocalizations> languages[] = {{"en", l10n::AppLocalizationsEn()},
                                                                {"de", l10n::AppLocalizationsDe()},
                                                                {"fr", l10n::lookupAppLocalizations({"fr"})},
                                                                {"ru", l10n::AppLocalizationsRu()},
                                                                {"ja", l10n::AppLocalizationsJa()}};
  for (const auto& [code, loc] : languages) {
    for (const Variant& v : kVariants) {
      // The page goes straight into the window with no scroll area, so one tall picture holds it
      // from header to footer.
      auto window = testing::makeWindow(v.compact ? QSize(390, 1720) : QSize(1000, 1720), v.brightness);
      installLocalizations(window.get(), loc);
      fillPage(window.get(), loc, v.compact);
      // Lays the page out at once, where Qt would otherwise wait for a posted event. The wait
      // below then delivers what is still pending, before positions are read and the picture is
      // taken.
      window->layout()->activate();
      QTest::qWait(0);
      testing::saveShot(window.get(), "gallery", QString("components-%1-%2").arg(code, v.name));
      expectTextsInsideWindow(window.get());
    }
  }
}

TEST_F(Gallery, SheetsInEveryVariant) {
  const AppLocalizations loc = l10n::AppLocalizationsEn();
  for (const Variant& v : kVariants) {
    // Each variant gets two sheets: a form with a filled save button, and a deletion prompt with a
    // danger button, stacked actions and a coloured edge. That makes eight pictures, such as
    // sheet-dark-compact-stacked.
    for (bool stacked : {false, true}) {
      auto window = testing::makeWindow(v.compact ? QSize(390, 760) : QSize(1000, 720), v.brightness);
      auto* frame = new QVBoxLayout(window.get());
      frame->setContentsMargins(0, 0, 0, 0);
      auto* scroller = new QScrollArea;
      scroller->setFrameShape(QFrame::NoFrame);
      // Lets the page follow the width of the viewport and scroll only where it is taller. These
      // windows are far lower than those of the component pictures.
      scroller->setWidgetResizable(true);
      auto* pageContent = new QWidget;
      fillPage(pageContent, loc, v.compact);
      scroller->setWidget(pageContent);
      frame->addWidget(scroller);
      window->layout()->activate();
      // The builder captures `loc` and `stacked` by reference, so the sheet must be finished
      // before the loop moves on; the wait for `outcome->done` at the end sees to that.
      auto outcome = testing::track(showNativeSheet<bool>(
          window.get(),
          [&](NativeSheet& sheet) {
            auto* name = new QLineEdit;
            name->setObjectName("field-name");
            return new SheetScaffold(
                {.title = stacked ? qs(loc.deleteAccountAction()) : qs(loc.newPairingTitle()),
                 .intro =
                     new TextBlock(qs(loc.deleteAccountBody()), [](const NativeColors& c) { return proseStyle(c); }),
                 .children = {new SheetSection(
                                  qs(loc.directionSection()),
                                  {new LabeledField(qs(loc.nameField()), name), new FieldGap,
                                   new SegmentedGrid<Direction>({{Direction::push, qs(loc.pushDirection())},
                                                                 {Direction::pull, qs(loc.pullDirection())},
                                                                 {Direction::twoWay, qs(loc.twoWayDirection())}},
                                                                Direction::push, [](Direction) {})}),
                              new SheetSection(std::nullopt,
                                               {new SwitchRow({.label = qs(loc.pausedStatus()),
                                                               .value = true,
                                                               .onChanged = [](bool) {},
                                                               .divided = true})},
                                               true)},
                 .actions = {{.label = qs(loc.cancelAction()), .onTap = [&sheet] { sheet.pop(); }},
                             {.label = stacked ? qs(loc.deleteAction()) : qs(loc.saveAction()),
                              .onTap = [&sheet] { sheet.pop(true); },
                              .style = stacked ? SheetActionStyle::danger : SheetActionStyle::filled,
                              .weight = 1.4}},
                 .stackActions = stacked});
          },
          {.edgeColor = stacked ? std::optional<ColorRole>(&NativeColors::warnBorder) : std::nullopt}));
      QTest::qWait(0);
      testing::saveShot(window.get(), "gallery", QString("sheet-%1%2").arg(v.name, stacked ? "-stacked" : ""));
      // Sent to the widget that has the focus, as a typed key would be; Qt hands a key that a
      // widget does not accept on to its parents. The sheet therefore closes without either of its
      // buttons.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
      TW_WAIT(outcome->done);
    }
  }
}

// The bundled faces have no CJK glyphs; the texts fall back to an
// installed face instead of empty boxes.
TEST_F(Gallery, JapaneseAndChineseTextsFindAFace) {
  for (const QString& text :
       {qs(l10n::AppLocalizationsJa().pairingsTitle()), qs(l10n::AppLocalizationsZh().pairingsTitle()),
        qs(l10n::AppLocalizationsKo().pairingsTitle())}) {
    for (const TextStyle& style : {plainStyle(13, Qt::black), screenTitleStyle(NativeColors::light(), 32),
                                   monoStyle(NativeColors::light(), 11)}) {
      QTextLayout layout(text, style.font());
      layout.beginLayout();
      layout.createLine();
      layout.endLayout();
      const auto runs = layout.glyphRuns();
      // Stops here when nothing was laid out, since the loops below would then check nothing and
      // the test would pass.
      ASSERT_FALSE(runs.isEmpty());
      for (const QGlyphRun& run : runs) {
        // Glyph 0 is the face's "missing glyph", usually drawn as an empty box.
        for (quint32 glyph : run.glyphIndexes()) EXPECT_NE(glyph, 0u) << text.toStdString();
        // The run must come from another family than the one the style asked for, which shows that
        // the fallback supplied the glyphs.
        EXPECT_NE(run.rawFont().familyName(), style.family) << text.toStdString();
      }
    }
  }
}

TEST_F(Gallery, RowMenuOpen) {
  const AppLocalizations loc = l10n::AppLocalizationsDe();
  for (const Variant& v : kVariants) {
    // The window has the same size for every variant, so only the brightness matters and the two
    // desktop entries cover it.
    if (v.compact) continue;
    auto window = testing::makeWindow({400, 300}, v.brightness);
    installLocalizations(window.get(), loc);
    // The window is the parent and deletes the button. There is no layout, so the button is placed
    // by hand and shown explicitly.
    auto* menu = new RowMenu([] {}, [] {}, window.get());
    menu->move(300, 20);
    menu->show();
    QTest::mouseClick(menu, Qt::LeftButton);
    TW_WAIT(menu->openMenu() != nullptr);
    QTest::qWait(0);
    // An open menu is a window of its own and would be absent from a picture of the window below
    // it.
    testing::saveShot(menu->openMenu(), "gallery", QString("rowmenu-%1").arg(v.name));
    // Closed before the iteration ends, while the button and the window it belongs to still exist.
    static_cast<QMenu*>(menu->openMenu())->close();
  }
}

}  // namespace
}  // namespace tw::ui
