/*
 * Shows the pairings as a measured table or, when compact, as a plain list, and keeps their texts
 * current. Changes come in on two paths. A change to pairings, accounts, schedules or the form,
 * and a tick of the clock, replaces the whole content through `rebuild`. A change of sync status
 * or conflict count marks single rows dirty, and `redrawStatuses` rewrites just their texts. Both
 * paths run from zero-interval timers and wait while the view is hidden; `showEvent` then catches
 * up. Row data exists for every pairing, while row widgets are made on demand, so texts and
 * widgets can arrive in either order.
 */
#include "app/ui/home_screen/pairings_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/services/sync_coordinator/sync_coordinator_provider.h"
#include "app/state/accounts_notifier.h"
#include "app/state/clock.h"
#include "app/state/derived_views.h"
#include "app/state/pairings_notifier.h"
#include "app/state/sync_values.h"
#include "app/ui/design_kit/headers.h"
#include "app/ui/design_kit/launch.h"
#include "app/ui/design_kit/lazy_rows.h"
#include "app/ui/design_kit/rebuild_host.h"
#include "app/ui/design_kit/rows.h"
#include "app/ui/design_kit/scroll_area.h"
#include "app/ui/design_kit/table.h"
#include "app/ui/home_screen/home_sync_actions.h"
#include "app/ui/theme/icons.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/metrics.h"

namespace tw::ui {
namespace {

constexpr int kRowHeight = 56;
// The ages and "next in" texts count in minutes, so redrawing twice a minute leaves them at most
// about half a minute behind.
constexpr int kClockMs = 30'000;

TextStyle nameStyle(const NativeColors& c) {
  return plainStyle(TypeSize::body, c.ink, 600);
}
// Serves the measuring in `buildTable`. `routeCell` draws through `monoText` at the same size of
// 12, and the two must agree or the column is measured for a different text.
TextStyle routeStyle(const NativeColors& c, ColorRole color = &NativeColors::inkSecondary) {
  return monoStyle(c, 12, c.*color);
}
TextStyle scheduleStyle(const NativeColors& c) {
  return monoStyle(c, TypeSize::caption, c.inkSecondary);
}
// `drawRow` repeats this size and weight with the status's own colour. Change both together, or
// labels will no longer fit the width measured for them.
TextStyle statusStyle(const NativeColors& c, ColorRole color = &NativeColors::inkTertiary) {
  return plainStyle(TypeSize::caption, c.*color, 600);
}
TextStyle lastSyncStyle(const NativeColors& c) {
  return monoStyle(c, TypeSize::caption, c.inkTertiary);
}

// What the table's cells show, column by column, to measure the columns by.
struct TableTexts {
  // One entry per pairing in each list, gathered before any row widget exists.
  QStringList names, schedules, statuses, lastSyncs;
  qreal routes = 0;  // the widest route cell: its mark and its route side by side
};

// A status takes a second line rather than break a word.
qreal longestWord(const QStringList& texts, const TextStyle& style) {
  // The widest unbreakable piece decides, rounded up with one pixel to spare: 41.2 becomes 43. An
  // empty list gives 1.
  qreal widest = 0;
  for (const QString& t : texts) widest = std::max(widest, unbreakableWidth(t, style));
  return std::ceil(widest) + 1;
}

// Where the status and last-sync columns sit in `pairingColumns`.
constexpr std::size_t kStatusColumn = 3;
constexpr std::size_t kLastSyncColumn = 4;

// The order is a contract: `buildWideRow` passes its six cells in this order, and the status and
// last-sync columns are found again by index, counted from zero. The last column has no heading
// and holds the row's actions; three buttons of 28 take 84 of its 96, which leaves 12 for the gaps
// between them.
std::vector<TableColumn> pairingColumns(const l10n::AppLocalizations& l, const TableTexts& texts) {
  const NativeColors& c = NativeColors::light();
  return {
      {.label = qs(l.pairingColumn()), .flex = 1.1, .fullWidth = widestText(texts.names, nameStyle(c)), .cuts = true},
      {.label = qs(l.routeColumn()), .flex = 1.5, .fullWidth = texts.routes, .cuts = true},
      {.label = qs(l.scheduleSection()), .width = 170, .fullWidth = widestText(texts.schedules, scheduleStyle(c))},
      {.label = qs(l.statusColumn()),
       .width = 110,
       .minWidth = longestWord(texts.statuses, statusStyle(c)),
       .fullWidth = widestText(texts.statuses, statusStyle(c))},
      {.label = qs(l.lastSyncColumn()),
       .width = 80,
       .alignEnd = true,
       .fullWidth = widestText(texts.lastSyncs, lastSyncStyle(c)),
       .cuts = true},
      {.label = QString(), .width = 96, .fixed = true}};
}

// The style is passed as a function of the palette, so size and colour role are captured by value
// and the actual colour is looked up when the function is called.
TextBlock* monoText(const QString& text, qreal size = 12, ColorRole color = &NativeColors::inkSecondary,
                    Qt::Alignment align = Qt::AlignLeft) {
  return new TextBlock(text, [size, color](const NativeColors& c) { return monoStyle(c, size, c.*color); },
                       {.align = align, .wrap = false});
}

// The direction mark in the accent colour, then the route, on one line.
QWidget* routeCell(const data::Pairing& pairing, const data::Account* account, qreal size) {
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* mark = monoText(directionMark(pairing) + " ", size, &NativeColors::accent);
  // The mark keeps its own width, and the route, whose size hint is ignored, takes what is left.
  // In a cell of 100 with a mark of 14 the route gets 86, even if its text would need 140.
  mark->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  row->addWidget(mark);
  auto* route = monoText(routeText(pairing, account), size);
  route->setObjectName("pairingRoute");
  route->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(route, 1);
  return box;
}

// The equal stretches above and below keep the cell's content in the middle of a row that is
// taller than it.
QWidget* vcentered(QWidget* child) {
  auto* box = new QWidget;
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->addStretch();
  col->addWidget(child);
  col->addStretch();
  return box;
}

// The last cell of a table row: a chevron, or the three actions while the
// pointer is over the row.
class RowActions : public QWidget {
 public:
  // Takes buttons without a parent; adding them to the layout makes them children of this widget.
  // The filter goes on `row`, not on this cell, so the pointer counts anywhere along the row. It
  // starts in the chevron state.
  RowActions(std::vector<GhostAction*> actions, QWidget* row) {
    setObjectName("rowActions");
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(Metrics::lineGap);
    line->addStretch();
    for (auto* a : actions) {
      line->addWidget(a);
      actions_.push_back(a);
    }
    chevron_ = new Chevron;
    line->addWidget(chevron_);
    row->installEventFilter(this);
    setHovered(false);
  }
  void setHovered(bool hovered) {
    for (auto* a : actions_) a->setVisible(hovered);
    chevron_->setVisible(!hovered);
  }

 protected:
  // Qt sends no Leave to a widget when the pointer moves onto one of its children, so the actions
  // stay up while the pointer travels to a button. Returning false lets the row handle the same
  // events itself.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Enter) setHovered(true);
    if (event->type() == QEvent::Leave) setHovered(false);
    return false;
  }

 private:
  std::vector<GhostAction*> actions_;
  Chevron* chevron_;
};

}  // namespace

// The button shows an icon and no words, so its text serves as both tooltip and accessible name.
// `onTap` may be empty, as it is for running a paused pairing.
GhostAction::GhostAction(Icon icon, QString text, Action onTap, QString key, QWidget* parent)
    : Tappable(parent), icon_(icon) {
  setObjectName(key);
  setToolTip(text);
  setAccessibleName(text);
  setOnTap(std::move(onTap));
  setFixedSize(28, 28);
}

void GhostAction::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const auto& c = NativeColors::of(this);
  paintFeedback(p, rect());
  p.setPen(c.hairline);
  // The half-pixel inset puts the centre of a one-pixel line inside the outermost pixels: for a
  // button of 28 the frame runs from 0.5 to 27.5 and is not clipped at the edge.
  p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  paintIcon(p, icon_, rect(), 14, tappable() ? c.ink : c.inkTertiary);
}

// One pairing's data together with the widgets that show it, if they exist. It holds copies of the
// pairing and account, because rows can be made long after the build that read them. The row list
// and the `LazyRows` callback share ownership, so a callback still finds its row after `rows_` is
// cleared.
struct PairingsView::Row {
  data::Pairing pairing;
  std::optional<data::Account> account;
  bool wide = false;  // a table row (its widgets may not be made yet)
  // The widget pointers turn null by themselves when Qt deletes the widget, so each has to be
  // tested before use.
  QPointer<QWidget> widget;
  QPointer<TableLine> line;          // table
  QPointer<TextBlock> statusLabel;   // table
  QPointer<TextBlock> lastSync;      // table
  QPointer<RebuildHost> statusSlot;  // compact: holds the status word
  // Empty until `fillStatus` has run once; `drawRow` draws nothing before that. Afterwards it is
  // what new texts are compared with.
  std::optional<StatusLine> shown;
  QString lastSyncText;
};

PairingsView::PairingsView(app::Container& container, NewPairingOpener openNewPairing, QWidget* parent)
    : QWidget(parent), container_(container), openNewPairing_(std::move(openNewPairing)) {
  setObjectName("pairingsView");
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  host_ = new RebuildHost(this);
  layout_->addWidget(host_);
  // Single-shot with no delay: the work runs when control returns to the event loop, so several
  // changes in one go cause one rebuild or one redraw.
  for (QTimer* t : {&rebuildTimer_, &statusTimer_}) {
    t->setSingleShot(true);
    t->setInterval(0);
  }
  connect(&rebuildTimer_, &QTimer::timeout, this, &PairingsView::rebuild);
  connect(&statusTimer_, &QTimer::timeout, this, &PairingsView::redrawStatuses);
  clock_.setInterval(kClockMs);
  connect(&clock_, &QTimer::timeout, this, &PairingsView::scheduleRebuild);
  clock_.start();
  container_.read(app::pairingsProvider);
  container_.read(app::accountsProvider);
  container_.read(app::conflictsProvider);
  container_.listen(app::pairingsProvider, this, [this] { scheduleRebuild(); });
  container_.listen(app::accountsProvider, this, [this] { scheduleRebuild(); });
  // A finished run publishes the counts: they redraw the statuses, not the
  // table.
  container_.listen(app::conflictsProvider, this, [this] { conflictsChanged(); });
  container_.read(app::scheduleRuntimeProvider);
  container_.listen(app::scheduleRuntimeProvider, this, [this] { scheduleRebuild(); });
  compact_ = isCompact(this);
  // If the view counts as hidden at this point, this just notes that a build is due, and the first
  // show does it.
  rebuild();
}

PairingsView::~PairingsView() = default;

void PairingsView::refresh() {
  rebuild();
}

void PairingsView::scheduleRebuild() {
  rebuildTimer_.start();
}
void PairingsView::scheduleStatusRedraw(const std::string& id) {
  // An empty id marks all rows. A timer already running is left alone, so a steady stream of
  // updates cannot keep pushing the redraw back.
  if (id.empty())
    allDirty_ = true;
  else
    dirty_.insert(id);
  if (!statusTimer_.isActive()) statusTimer_.start();
}

// Finds the rows whose count differs from the one last drawn. With {a: 2, b: 1} drawn and {a: 3}
// now, `a` is dirty because its number changed and `b` because it is gone and counts as 0.
void PairingsView::conflictsChanged() {
  const auto& counts = container_.read(app::conflictsProvider);
  if (counts == conflictsDrawn_) return;
  // `conflictsDrawn_` stays as it was, since nothing is drawn now; the rebuild at the next show
  // reads the counts afresh.
  if (isHidden()) {
    rebuildPending_ = true;
    return;
  }
  for (const auto& [id, n] : counts)
    if (auto it = conflictsDrawn_.find(id); it == conflictsDrawn_.end() || it->second != n) dirty_.insert(id);
  for (const auto& [id, n] : conflictsDrawn_)
    if (!counts.contains(id)) dirty_.insert(id);
  // Must come after both loops, which need the old counts to compare with.
  conflictsDrawn_ = counts;
  // The header's warning counts them all.
  if (header_) header_->set(buildHeader());
  if (!statusTimer_.isActive()) statusTimer_.start();
}

void PairingsView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Most size changes leave the form as it is. Just crossing the limit between compact and wide
  // asks for a rebuild; flipping the flag at once keeps the next resize from asking again.
  if (isCompact(this) != compact_) {
    compact_ = !compact_;
    scheduleRebuild();
  }
}

// Moving to another parent can change both the form and the localizations found through the widget
// tree, so this rebuilds even when `compact_` comes out the same.
void PairingsView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ParentChange) {
    compact_ = isCompact(this);
    scheduleRebuild();
  }
}

app::PairingStatus PairingsView::statusOf(const std::string& id) {
  return container_.read(app::syncControllerProvider(id));
}

// A pairing without an entry has no open conflicts.
int64_t PairingsView::conflictsOf(const std::string& id) const {
  const auto& counts = container_.read(app::conflictsProvider);
  auto it = counts.find(id);
  return it == counts.end() ? 0 : it->second;
}

// The listeners hang on an object of their own, replaced at each rebuild, so that they follow the
// present set of pairings. The id is captured by value because the list being walked may change
// before a status does.
void PairingsView::listenToStatuses() {
  delete statusListeners_;
  statusListeners_ = new QObject(this);
  for (const auto& p : container_.read(app::pairingsProvider)) {
    container_.read(app::syncControllerProvider(p.id));
    container_.listen(app::syncControllerProvider(p.id), statusListeners_,
                      [this, id = p.id] { scheduleStatusRedraw(id); });
  }
}

// A rebuild redraws the statuses too, so it takes precedence over the rows marked while hidden.
void PairingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (rebuildPending_)
    rebuild();
  else if (allDirty_ || !dirty_.empty())
    redrawStatuses();
}

// Replaces the whole content, in a fixed order: the snapshots of schedules and counts first, since
// the builders read them, then the header, the rows and last the statuses. Both timers stop
// because this covers whatever they were waiting to do.
void PairingsView::rebuild() {
  rebuildTimer_.stop();
  statusTimer_.stop();
  // `isHidden` looks at this widget alone; a view that is out of sight just because its parent is
  // hidden still rebuilds.
  if (isHidden()) {
    rebuildPending_ = true;
    return;
  }
  rebuildPending_ = false;
  columnsStale_ = false;
  ++rebuilds_;
  compact_ = isCompact(this);
  schedules_ = container_.read(app::scheduleRuntimeProvider);
  conflictsDrawn_ = container_.read(app::conflictsProvider);
  listenToStatuses();
  rows_.clear();
  auto* content = new QWidget;
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  // The header has no setters: redrawStatuses puts a new one in its place.
  header_ = new RebuildHost;
  header_->set(buildHeader());
  col->addWidget(header_);
  const auto& l = localizationsOf(this);
  if (container_.read(app::pairingsProvider).empty()) {
    auto* empty = new EmptyState(Icon::swap, qs(l.noPairingsTitle()), qs(l.noPairingsBody()));
    empty->setObjectName("noPairings");
    col->addWidget(empty, 1);
  } else {
    col->addWidget(compact_ ? buildCompactList() : buildTable(), 1);
  }
  host_->set(content);
  // The new rows have no texts yet, so all of them must be filled, not just those marked earlier.
  allDirty_ = true;
  redrawStatuses();
}

// Also stores the subtitle in `headerSubtitle_`, which `redrawStatuses` compares to decide whether
// the header needs replacing. Without pairings the "sync all" action is left out and the subtitle
// says that nothing is set up.
QWidget* PairingsView::buildHeader() {
  const auto& l = localizationsOf(this);
  const auto& pairings = container_.read(app::pairingsProvider);
  int64_t conflicts = 0;
  for (const auto& [id, n] : container_.read(app::conflictsProvider)) conflicts += n;
  std::optional<QString> warning;
  if (conflicts > 0) warning = qs(l.conflictsNeedReview(conflicts));
  headerSubtitle_ = pairings.empty() ? qs(l.nothingConfiguredYet())
                                     : pairingSummarySentence(
                                           pairings, [this](const std::string& id) { return statusOf(id); }, l);
  QWidget* header;
  if (compact_) {
    header = new QWidget;
    auto* col = new QVBoxLayout(header);
    col->setContentsMargins(0, static_cast<int>(compactTopInset(this)), 0, 0);
    col->setSpacing(0);
    col->addWidget(new ScreenHeader({.title = qs(l.pairingsTitle()), .subtitle = headerSubtitle_, .warning = warning}));
    col->addSpacing(Metrics::itemGap);
    std::vector<StripAction> strip;
    if (!pairings.empty())
      strip.push_back(
          {.icon = Icon::sync, .label = qs(l.syncAllAction()), .onTap = [this] { syncAll(); }, .key = "syncAllAction"});
    strip.push_back({.icon = Icon::add,
                     .label = qs(l.newPairingTitle()),
                     .onTap =
                         [this] {
                           if (openNewPairing_) openNewPairing_(this);
                         },
                     .key = "newPairingTitle"});
    col->addWidget(new ActionStrip(std::move(strip)));
  } else {
    std::vector<QWidget*> actions;
    if (!pairings.empty())
      actions.push_back(new HeaderAction({.icon = Icon::sync,
                                          .label = qs(l.syncAllAction()),
                                          .onTap = [this] { syncAll(); },
                                          .key = "syncAllAction"}));
    header = new DesktopHeader(
        {.title = qs(l.pairingsTitle()), .subtitle = headerSubtitle_, .warning = warning, .actions = actions});
  }
  header->setObjectName("pairingsHeader");
  return header;
}

QWidget* PairingsView::buildTable() {
  const auto& l = localizationsOf(this);
  auto* box = new QWidget;
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  // These pointers lead into the provider's own list and serve during this build; each row copies
  // its account. A pairing whose account is not found gets a null pointer, and its route reads
  // "?".
  std::map<std::string, const data::Account*> accounts;
  for (const auto& a : container_.read(app::accountsProvider)) accounts[a.id] = &a;
  const auto accountOf = [&](const data::Pairing& p) {
    auto it = accounts.find(p.accountId);
    return it == accounts.end() ? nullptr : it->second;
  };
  // The columns are measured by what the rows show now; a status that
  // grows past its column later lays them out again (relayoutColumns).
  TableTexts texts;
  for (const auto& p : container_.read(app::pairingsProvider)) {
    texts.names << QString::fromStdString(p.name);
    const TextStyle route = routeStyle(NativeColors::light());
    // Mark and route are separate blocks with no space between them, so their widths are added per
    // row before the widest is taken: 14 and 120 make 134.
    texts.routes = std::max(
        texts.routes, widestText({directionMark(p) + " "}, route) + widestText({routeText(p, accountOf(p))}, route));
    texts.schedules << scheduleText(p);
    const RowTexts shown = rowTexts(p);
    texts.statuses << shown.line.label;
    texts.lastSyncs << shown.lastSync;
  }
  // Has to be set before any row is made, since `buildWideRow` takes its columns from here. The
  // two room values record the widths measured, for `fillStatus` to check later texts against.
  tableColumns_ = pairingColumns(l, texts);
  statusRoom_ = widestText(texts.statuses, statusStyle(NativeColors::light()));
  lastSyncRoom_ = widestText(texts.lastSyncs, lastSyncStyle(NativeColors::light()));
  tableHeader_ = new TableHeader(tableColumns_);
  col->addWidget(tableHeader_);
  auto* list = new QWidget;
  auto* listCol = new QVBoxLayout(list);
  listCol->setContentsMargins(0, 0, 0, 0);
  listCol->setSpacing(0);
  for (const auto& p : container_.read(app::pairingsProvider)) {
    auto row = std::make_shared<Row>();
    row->pairing = p;
    if (const auto* a = accountOf(p)) row->account = *a;
    row->wide = true;
    rows_.push_back(std::move(row));
  }
  // Only the rows near the view are made: a long list would otherwise show
  // and lay out thousands of widgets each time the section is shown. A row
  // made later takes the columns as they are then and the status its
  // pairing has.
  listCol->addWidget(new LazyRows(static_cast<int>(rows_.size()), [this, rows = rows_](int i) {
    Row& row = *rows[static_cast<std::size_t>(i)];
    QWidget* made = buildWideRow(row.pairing, row.account ? &*row.account : nullptr, row);
    drawRow(row);
    return made;
  }));
  if (auto line = nextRunLine(schedules_, l, container_.read(app::clockProvider).nowMs())) {
    auto* next = monoText(*line, TypeSize::caption, &NativeColors::inkTertiary);
    next->setObjectName("nextRunLine");
    auto* pad = new QWidget;
    auto* pl = new QVBoxLayout(pad);
    pl->setContentsMargins(Metrics::tableGutter, Metrics::rowPadding, Metrics::tableGutter, Metrics::rowPadding);
    pl->addWidget(next);
    listCol->addWidget(pad);
  }
  listCol->addStretch();
  col->addWidget(plainScrollArea(list, {.key = QStringLiteral("pairingsList"), .transparentContent = true}), 1);
  return box;
}

// Makes the widgets with empty status and last-sync texts and stores them in `row`; the caller
// follows with `drawRow` to fill them.
QWidget* PairingsView::buildWideRow(const data::Pairing& p, const data::Account* account, Row& row) {
  const auto& l = localizationsOf(this);
  const std::string name = p.name;
  auto* nameCell = new TextBlock(QString::fromStdString(p.name), nameStyle, {.wrap = false});
  nameCell->setObjectName("pairingName");
  auto* schedule = new TextBlock(scheduleText(p), scheduleStyle, {.maxLines = 2});
  schedule->setObjectName("pairingSchedule");
  row.statusLabel = new TextBlock(QString(), [](const NativeColors& c) { return statusStyle(c); }, {.maxLines = 2});
  row.statusLabel->setObjectName("pairingStatus");
  row.lastSync = monoText(QString(), TypeSize::caption, &NativeColors::inkTertiary, Qt::AlignRight);
  row.lastSync->setObjectName("pairingLastSync");
  // The handlers keep their own copy of the pairing, so they act on its state at the last rebuild.
  // A change to the pairings rebuilds the rows and with them these copies.
  const data::Pairing pairing = p;
  // Stays empty for a paused pairing: its button is still there, but has nothing to run.
  Action run;
  if (!p.paused) run = [this, pairing] { runNow(pairing); };
  auto* runButton = new GhostAction(Icon::sync, qs(l.syncNamedNow(name)), run, "syncNamedNow");
  auto* pauseButton =
      p.paused ? new GhostAction(
                     Icon::play, qs(l.resumeNamed(name)), [this, pairing] { togglePause(pairing); }, "resumeNamed")
               : new GhostAction(
                     Icon::pause, qs(l.pauseNamed(name)), [this, pairing] { togglePause(pairing); }, "pauseNamed");
  auto* previewButton = new GhostAction(
      Icon::preview, qs(l.previewNamed(name)), [this, pairing] { previewAndRun(pairing); }, "previewNamed");
  auto* actionsCell = new QWidget;
  auto* line = new TableLine(tableColumns_,
                             {vcentered(nameCell), vcentered(routeCell(p, account, 12)), vcentered(schedule),
                              vcentered(row.statusLabel), vcentered(row.lastSync), actionsCell},
                             {.onTap = [this, pairing] { openDetail(pairing); },
                              .height = kRowHeight,
                              .stretch = true,
                              .key = QString::fromStdString("pairing-" + p.id)});
  // The cell is filled after the line is made, because `RowActions` needs the finished line to
  // watch for the pointer.
  auto* al = new QVBoxLayout(actionsCell);
  al->setContentsMargins(0, 0, 0, 0);
  al->addStretch();
  al->addWidget(new RowActions({runButton, pauseButton, previewButton}, line));
  al->addStretch();
  row.widget = line;
  row.line = line;
  return line;
}

QWidget* PairingsView::buildCompactList() {
  const auto& l = localizationsOf(this);
  auto* list = new QWidget;
  auto* col = new QVBoxLayout(list);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  std::map<std::string, const data::Account*> accounts;
  for (const auto& a : container_.read(app::accountsProvider)) accounts[a.id] = &a;
  for (const auto& p : container_.read(app::pairingsProvider)) {
    auto row = std::make_shared<Row>();
    row->pairing = p;
    if (auto it = accounts.find(p.accountId); it != accounts.end()) row->account = *it->second;
    rows_.push_back(std::move(row));
  }
  // As the table: the rows near the view, each made with its status.
  col->addWidget(new LazyRows(static_cast<int>(rows_.size()), [this, rows = rows_](int i) {
    Row& row = *rows[static_cast<std::size_t>(i)];
    QWidget* made = buildCompactRow(row.pairing, row.account ? &*row.account : nullptr, row);
    drawRow(row);
    return made;
  }));
  if (auto line = nextRunLine(schedules_, l, container_.read(app::clockProvider).nowMs())) {
    auto* next = monoText(*line, TypeSize::caption, &NativeColors::inkTertiary);
    next->setObjectName("nextRunLine");
    auto* pad = new QWidget;
    auto* pl = new QVBoxLayout(pad);
    pl->setContentsMargins(Metrics::gutter, Metrics::rowPadding, Metrics::gutter, Metrics::rowPadding);
    pl->addWidget(next);
    col->addWidget(pad);
  }
  col->addStretch();
  return plainScrollArea(list, {.key = QStringLiteral("pairingsList"), .transparentContent = true});
}

QWidget* PairingsView::buildCompactRow(const data::Pairing& p, const data::Account* account, Row& row) {
  auto* box = new QWidget;
  auto* line = new QHBoxLayout(box);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(Metrics::itemGap);
  auto* left = new QWidget;
  // With its size hint ignored, a long name or route cannot widen the row and push the status word
  // and chevron out of it.
  left->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* lc = new QVBoxLayout(left);
  lc->setContentsMargins(0, 0, 0, 0);
  lc->setSpacing(Metrics::lineGap);
  auto* name = new TextBlock(QString::fromStdString(p.name),
                             [](const NativeColors& c) { return plainStyle(16, c.ink, 600); }, {.wrap = false});
  name->setObjectName("pairingName");
  lc->addWidget(name);
  lc->addWidget(routeCell(p, account, 12));
  line->addWidget(left, 1);
  // A slot rather than a label: `drawRow` puts a new status word in it each time, as the word
  // carries a detail besides its label and colour.
  row.statusSlot = new RebuildHost;
  line->addWidget(row.statusSlot);
  line->addWidget(new Chevron);
  const data::Pairing pairing = p;
  auto* hairline = new HairlineRow(
      box, {.onTap = [this, pairing] { openDetail(pairing); },
            .padding = QMargins(Metrics::gutter, Metrics::rowPadding, Metrics::gutter, Metrics::rowPadding),
            .key = QString::fromStdString("pairing-" + p.id)});
  row.widget = hairline;
  return hairline;
}

QString PairingsView::scheduleText(const data::Pairing& p) {
  // Reads the snapshot taken by `rebuild`, so all schedule texts and the next-run line of one
  // build agree. A pairing without an entry is passed on as having no schedule.
  return desktopScheduleText(p, schedules_.count(p.id) ? std::optional(schedules_.at(p.id)) : std::nullopt,
                             localizationsOf(this), container_.read(app::clockProvider).nowMs());
}

// Works the texts out afresh from the providers and changes nothing. The last-sync text is given
// just for an idle pairing that has a report; in any other state it stays empty and so does its
// cell.
PairingsView::RowTexts PairingsView::rowTexts(const data::Pairing& pairing) {
  const auto& l = localizationsOf(this);
  const int64_t now = container_.read(app::clockProvider).nowMs();
  const app::PairingStatus status = statusOf(pairing.id);
  RowTexts texts{pairingStatusLine(pairing, status, conflictsOf(pairing.id), l, now), {}};
  if (const auto* idle = std::get_if<app::StatusIdle>(&status); idle && idle->lastReport)
    texts.lastSync = qs(app::relativeSyncAge(idle->lastReport->startedAtMs, l, now));
  return texts;
}

// Updates the row's stored texts and draws them if its widget exists. Unchanged texts end it
// early, which makes it cheap to call for all rows.
void PairingsView::fillStatus(Row& row) {
  auto [line, lastSync] = rowTexts(row.pairing);
  // The table shows no detail, so a new count alone redraws nothing there.
  if (row.wide) line.detail.reset();
  if (row.shown == line && row.lastSyncText == lastSync) return;
  // A status or sync age wider than the table was measured for: the
  // columns are laid out again around it (the rows stay as they are). Rows
  // not made yet count too, so the columns do not move as the list scrolls.
  const NativeColors& c = NativeColors::light();
  // Compared with the widths last measured: in a status column measured at 60, a label of 84 marks
  // the columns stale. Nothing is laid out here; `redrawStatuses` does that once, after all its
  // rows are filled.
  if (row.wide && (widestText({line.label}, statusStyle(c)) > statusRoom_ ||
                   widestText({lastSync}, lastSyncStyle(c)) > lastSyncRoom_))
    columnsStale_ = true;
  row.shown = line;
  row.lastSyncText = lastSync;
  drawRow(row);
}

// Called from both sides: by `fillStatus` when the texts change and by the `LazyRows` callback
// when the widget is made. Whichever comes first finds the other half absent and leaves the
// drawing to the second.
void PairingsView::drawRow(Row& row) {
  if (!row.widget || !row.shown) return;
  const StatusLine& line = *row.shown;
  ++statusRedraws_;
  row.widget->setAccessibleName(QString::fromStdString(row.pairing.name) + ". " + line.label);
  if (row.statusLabel) {
    const ColorRole color = line.color;
    row.statusLabel->setStyleFn(
        [color](const NativeColors& c) { return plainStyle(TypeSize::caption, c.*color, 600); });
    row.statusLabel->setText(line.label);
  }
  if (row.lastSync) row.lastSync->setText(row.lastSyncText);
  if (row.statusSlot) {
    auto* word = new StatusWord(line.label, line.color, line.detail);
    word->setObjectName("pairingStatusWord");
    row.statusSlot->set(word);
  }
}

void PairingsView::redrawStatuses() {
  // The dirty marks are kept, and `showEvent` returns here to work them off.
  if (isHidden()) return;
  for (auto& row : rows_)
    if (allDirty_ || dirty_.contains(row->pairing.id)) fillStatus(*row);
  allDirty_ = false;
  dirty_.clear();
  if (columnsStale_) relayoutColumns();
  const auto& pairings = container_.read(app::pairingsProvider);
  if (pairings.empty()) return;
  const QString subtitle = pairingSummarySentence(
      pairings, [this](const std::string& id) { return statusOf(id); }, localizationsOf(this));
  // The header is replaced just when the sentence differs, for instance when a pairing goes from
  // syncing to in sync. Its conflict warning is kept current by `conflictsChanged`.
  if (subtitle == headerSubtitle_) return;
  header_->set(buildHeader());
}

void PairingsView::relayoutColumns() {
  columnsStale_ = false;
  // Until a table has been built there are no columns, and the indexes used below would run past
  // the end.
  if (tableColumns_.size() <= kLastSyncColumn) return;
  // Measured as a new table would be: by what every row shows now.
  for (auto& row : rows_) fillStatus(*row);
  // Filling the rows compares them with the old widths and may set the flag again; the measuring
  // below already takes those texts in.
  columnsStale_ = false;
  QStringList statuses, lastSyncs;
  for (const auto& row : rows_) {
    if (!row->wide) continue;
    statuses << (row->shown ? row->shown->label : QString());
    lastSyncs << row->lastSyncText;
  }
  const NativeColors& c = NativeColors::light();
  TableColumn& status = tableColumns_[kStatusColumn];
  status.minWidth = longestWord(statuses, statusStyle(c));
  status.fullWidth = widestText(statuses, statusStyle(c));
  tableColumns_[kLastSyncColumn].fullWidth = widestText(lastSyncs, lastSyncStyle(c));
  // The rooms follow the new widths down as well as up, so a column can shrink again once its long
  // text is gone.
  statusRoom_ = status.fullWidth;
  lastSyncRoom_ = tableColumns_[kLastSyncColumn].fullWidth;
  if (tableHeader_) tableHeader_->setColumns(tableColumns_);
  // Rows without a widget are skipped here; they pick up `tableColumns_` when they are made.
  for (auto& row : rows_)
    if (row->line) row->line->setColumns(tableColumns_);
}

void PairingsView::syncAll() {
  for (const auto& p : container_.read(app::pairingsProvider)) runNow(p);
}

void PairingsView::runNow(const data::Pairing& pairing) {
  auto actions = container_.read(homeSyncActionsProvider);
  launch(actions->runNow(this, pairing));
}

void PairingsView::previewAndRun(const data::Pairing& pairing) {
  auto actions = container_.read(homeSyncActionsProvider);
  launch(actions->previewAndRun(this, pairing));
}

void PairingsView::openDetail(const data::Pairing& pairing) {
  auto actions = container_.read(homeSyncActionsProvider);
  launch(actions->openDetail(this, pairing));
}

// Goes by the paused state in the row's copy. Nothing is redrawn from here: the listener on the
// pairings schedules the rebuild that swaps the pause and resume buttons.
void PairingsView::togglePause(const data::Pairing& pairing) {
  auto& pairings = container_.notifier(app::pairingsProvider);
  try {
    if (pairing.paused)
      pairings.resume(pairing.id);
    else
      pairings.pause(pairing.id);
  } catch (const std::exception&) {
    // The pairing went away meanwhile; the list redraws by itself.
  }
}

}  // namespace tw::ui
