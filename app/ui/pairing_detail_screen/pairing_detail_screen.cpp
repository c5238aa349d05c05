/*
 * Shows one pairing with its facts, open conflicts and recent runs, in a desktop or a compact
 * layout. Provider changes are gathered into one queued redrawNow, which takes a View of the
 * current state and compares its Shape with the one the content was built from. An equal Shape
 * updates the existing widgets through drawInPlace, a different one builds the page again. The
 * conflict and run lists are cached and read from the database on first use after being marked
 * stale. User actions go to the hooks or the notifiers, and a change to the pairings comes back
 * through the listeners set up in the constructor.
 */
#include "app/ui/pairing_detail_screen/pairing_detail_screen.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "app/state/accounts_notifier.h"
#include "app/state/pairings_notifier.h"
#include "app/state/settings_notifier.h"
#include "app/state/startup_values.h"
#include "app/services/sync_controller/sync_controller.h"
#include "app/state/sync_values.h"
#include "app/ui/design_kit/headers.h"
#include "app/ui/design_kit/launch.h"
#include "app/ui/design_kit/navigation.h"
#include "app/ui/design_kit/rebuild_host.h"
#include "app/ui/design_kit/rows.h"
#include "app/ui/design_kit/scroll_area.h"
#include "app/ui/native_sheet/native_sheet.h"
#include "app/ui/pairing_detail_screen/detail_parts.h"
#include "app/ui/pairing_detail_screen/detail_view.h"
#include "app/ui/pairing_detail_screen/run_history.h"
#include "app/ui/run_formats/run_formats.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/metrics.h"

namespace tw::ui {

using namespace pairing_detail;

namespace {

// Any direction other than "push" and "pull", an unknown one included, is shown as two-way;
// directionArrow falls back the same way.
QString directionLabel(const std::string& direction, const l10n::AppLocalizations& l) {
  if (direction == "push") return qs(l.pushDirection());
  if (direction == "pull") return qs(l.pullDirection());
  return qs(l.twoWayStatus());
}

// The arrow reads with the local side on its left, as in the desktop header: push points right to
// the remote, pull points back.
QString directionArrow(const std::string& direction) {
  if (direction == "push") return QStringLiteral("→");
  if (direction == "pull") return QStringLiteral("←");
  return QStringLiteral("⇄");
}

// Pausing hides the schedule kind. An interval without stored minutes is shown as 0, and onChange
// leaves the switch for the return below it.
QString scheduleKindText(const data::Pairing& p, const l10n::AppLocalizations& l) {
  if (p.paused) return qs(l.pausedStatus());
  switch (p.scheduleKind) {
    case data::ScheduleKind::manual:
      return qs(l.manualSchedule());
    case data::ScheduleKind::interval:
      return qs(l.intervalSchedule(p.intervalMinutes.value_or(0)));
    case data::ScheduleKind::onChange:
      break;
  }
  return qs(l.onChangeSchedule());
}

QWidget* heading(const QString& text, QMargins margins) {
  auto* t = new TextBlock(text.toUpper(), [](const NativeColors& c) { return eyebrowStyle(c, c.inkTertiary); },
                          {.maxLines = 1, .wrap = false});
  auto* box = new QWidget;
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(margins);
  l->addWidget(t);
  box->setObjectName(QStringLiteral("recent-runs-heading"));
  return box;
}

QWidget* emptyRuns(const l10n::AppLocalizations& l, QMargins margins) {
  auto* box = new QWidget;
  auto* lay = new QVBoxLayout(box);
  lay->setContentsMargins(margins);
  auto* t = new TextBlock(qs(l.noActivityYet()),
                          [](const NativeColors& c) { return plainStyle(TypeSize::body, c.inkTertiary); });
  t->setObjectName(QStringLiteral("no-activity"));
  lay->addWidget(t);
  return box;
}

// The parallel-transfers chooser's content; built outside any coroutine.
NativeSheet::Builder concurrencyChooser(int64_t current, const l10n::AppLocalizations& l) {
  // The texts are copied here because the returned builder runs later, when `l` need not exist any
  // more; [=] then stores the copies in it.
  const QString title = qs(l.parallelTransfersLabel());
  const QString help = qs(l.parallelTransfersHelp());
  const QString cancel = qs(l.cancelAction());
  return [=](NativeSheet& sheet) -> QWidget* {
    auto* intro = new TextBlock(help, [](const NativeColors& c) { return proseStyle(c); });
    // Stays empty when the stored number is not on offer: 4 marks the cell "4", while 3 marks
    // none.
    std::optional<int> selected;
    for (int v : {1, 2, 4, 8})
      if (v == current) selected = v;
    auto* grid = new SegmentedGrid<int>(
        {{1, "1"}, {2, "2"}, {4, "4"}, {8, "8"}}, selected, [&sheet](int v) { sheet.pop(v); },
        [&sheet, selected] {
          // Closes the sheet with the number already in use; with no marked cell there is nothing
          // to return and the sheet stays open.
          if (selected) sheet.pop(*selected);
        },
        {.cellHeight = 44, .labelSize = 13, .key = QStringLiteral("concurrency-grid")});
    // Cancel pops the sheet without a value, which chooseConcurrency takes as no choice.
    return new SheetScaffold({.title = title,
                              .intro = intro,
                              .children = {new SheetSection(std::nullopt, {grid}, true)},
                              .actions = {{.label = cancel,
                                           .onTap = [&sheet] { sheet.pop(); },
                                           .style = SheetActionStyle::outlined,
                                           .key = QStringLiteral("cancel")}}});
  };
}

}  // namespace

// Sets up an empty host and the listeners but draws nothing. The listeners fall in two groups:
// those that may bring new database rows mark the lists stale, the others only redraw from the
// lists already held.
PairingDetailScreen::PairingDetailScreen(app::Container& container, data::Pairing pairing, PairingDetailHooks hooks,
                                         QWidget* parent)
    : QWidget(parent), container_(container), pairing_(std::move(pairing)), hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("pairingDetailScreen"));
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  host_ = new RebuildHost(this);
  l->addWidget(host_);
  const auto& id = pairing_.id;
  auto redrawLater = [this] { scheduleRedraw(); };
  // What may come with new conflicts or runs in the database.
  auto readLater = [this] { stateChanged(); };
  container_.listen(app::pairingsProvider, this, readLater);
  // A run records its conflicts and report before its status leaves
  // syncing; its progress on the way changes nothing there.
  container_.listen(app::syncControllerProvider(id), this, [this] {
    // Idle to syncing and syncing to idle both read the lists again. A step from 3 of 10 to 4 of
    // 10 files has syncing true on both sides and only redraws, which spares a database read for
    // every progress step.
    const bool syncing =
        std::holds_alternative<app::StatusSyncing>(container_.read(app::syncControllerProvider(pairing_.id)));
    if (syncing && wasSyncing_)
      scheduleRedraw();
    else
      stateChanged();
    // Set after the comparison above, which needs the state before this change.
    wasSyncing_ = syncing;
  });
  container_.listen(app::conflictsProvider, this, readLater);
  container_.listen(app::activityRevisionProvider, this, readLater);
  container_.listen(app::filterRulesProvider(id), this, redrawLater);
  container_.listen(app::accountsProvider, this, redrawLater);
  container_.listen(app::settingsProvider, this, redrawLater);
  if (hooks_.listenSchedule) hooks_.listenSchedule(this, redrawLater);
  // Drawn when first shown: only then is the window, and so the layout, known.
}

PairingDetailScreen::~PairingDetailScreen() = default;

// The provider's row is the current one; pairing_ is the copy from construction and serves when
// the pairing has left the list. The result therefore does not show whether the pairing still
// exists, and openMenuChoice searches the list itself for that.
data::Pairing PairingDetailScreen::currentPairing() const {
  for (const auto& p : container_.read(app::pairingsProvider))
    if (p.id == pairing_.id) return p;
  return pairing_;
}

// Gathers everything a redraw needs, so that the Shape comparison and the drawing work from the
// same values. openConflicts and recentReports may read the database here.
PairingDetailScreen::View PairingDetailScreen::view() const {
  View v{.l10n = localizationsOf(this)};
  v.pairing = currentPairing();
  v.conflicts = openConflicts();
  v.reports = recentReports();
  v.status = container_.read(app::syncControllerProvider(pairing_.id));
  v.syncing = std::holds_alternative<app::StatusSyncing>(v.status);
  for (const auto& r : container_.read(app::filterRulesProvider(pairing_.id)))
    if (r.rule.enabled) ++v.activeRules;
  // Without a match the account stays empty and the desktop header shows the fallback name for the
  // remote.
  for (const auto& a : container_.read(app::accountsProvider))
    if (a.id == v.pairing.accountId) v.account = a;
  v.deviceName = container_.read(app::settingsProvider).deviceName;
  // No open conflict gives the plain page, one adds a card to it, two or more switch to the bulk
  // review.
  v.bulk = v.conflicts->size() >= 2;
  // Counted from the open conflicts, not from the size of choices_, so a choice for a conflict
  // that is no longer open does not count.
  for (const auto& c : *v.conflicts)
    if (choices_.contains(c.id)) ++v.chosen;
  return v;
}

// Const because it only fills caches. It reads both lists together, so whichever accessor comes
// first after a change refreshes the other's list too.
void PairingDetailScreen::readLists() const {
  ++listReads_;
  auto db = container_.read(app::appDatabaseProvider);
  // Held until the method returns, so one lock covers all the reads below.
  const auto held = db->lock();
  // A list of thousands is read without the versions each one recorded:
  // the rows show the files as they are now, and an application reads
  // the versions for its resolutions. A single conflict's card resolves
  // its row as read.
  auto conflicts = db->listOpenConflictPaths(pairing_.id);
  if (conflicts.size() == 1) conflicts = db->listOpenConflicts(pairing_.id);
  // A new pointer makes the Shape differ and so forces a full build; in a bulk review it also has
  // the files checked again. Equal rows keep the old pointer and avoid both. The first read has no
  // list to keep and stores one even if it is empty, which is why view() can dereference it.
  if (!conflicts_ || *conflicts_ != conflicts)
    conflicts_ = std::make_shared<const std::vector<data::ConflictRow>>(std::move(conflicts));
  // The runs without the conflicts each found: the page lists the open
  // ones itself.
  auto reports = db->listReportSummaries(pairing_.id);
  // The same rule for the runs: drawInPlace compares pointers to see whether the section must be
  // replaced.
  if (!reports_ || *reports_ != reports)
    reports_ = std::make_shared<const std::vector<engine::SyncReport>>(std::move(reports));
  // Cleared last: if a read above throws, the lists stay stale and the next access tries again.
  listsStale_ = false;
}

const PairingDetailScreen::ConflictList& PairingDetailScreen::openConflicts() const {
  if (listsStale_) readLists();
  return conflicts_;
}

const PairingDetailScreen::ReportList& PairingDetailScreen::recentReports() const {
  if (listsStale_) readLists();
  return reports_;
}

// The order decides what wins. A paused pairing reads as paused even with conflicts open, and a
// bulk review hides the progress of a run.
QString PairingDetailScreen::statusText(const View& v) const {
  const auto& l = v.l10n;
  if (v.pairing.paused) return qs(l.pausedStatus());
  if (v.bulk) return qs(l.needsAttentionStatus());
  if (auto* s = std::get_if<app::StatusSyncing>(&v.status)) {
    if (s->waitingForKeyring) return qs(l.waitingForKeyringStatus());
    // Scanning and listing come before the plan's total: no count to give
    // yet (nor for a plan with nothing to do).
    if (s->total == 0) return qs(l.syncingStatus());
    return qs(l.syncingProgress(s->done, s->total));
  }
  if (std::holds_alternative<app::StatusAttention>(v.status)) return qs(l.needsReviewStatus());
  if (std::holds_alternative<app::StatusError>(v.status)) return qs(l.lastRunFailedStatus());
  // Whatever was not matched above is taken to be idle; a further alternative in the variant needs
  // its own test before this line, or std::get throws.
  const auto& idle = std::get<app::StatusIdle>(v.status);
  if (!idle.lastReport) return qs(l.neverSyncedStatus());
  return statusLabel(idle.lastReport->status, l);
}

// A value left out of the Shape must be drawn by drawInPlace, or a change to it never reaches the
// screen. The run's status is such a value: it changes with each progress step and should not
// rebuild the page.
PairingDetailScreen::Shape PairingDetailScreen::shapeOf(const View& v) const {
  Shape s{.compact = isCompact(this),
          .localeCode = v.l10n.localeCode(),
          .pairing = v.pairing,
          .conflicts = v.conflicts,
          .versionsRevision = versionsRevision_,
          .resolving = resolving_,
          .failures = failures_,
          .runsExpanded = runsExpanded_,
          .activeRules = v.activeRules,
          .account = v.account,
          .deviceName = v.deviceName,
          .syncingWithConflicts = v.syncing && !v.conflicts->empty()};
  // Outside a bulk review this stays null on both sides of the comparison, so a new run replaces
  // only the runs section.
  if (v.bulk) s.bulkReports = v.reports;
  return s;
}

// Several notifications in one turn of the event loop lead to a single redraw. With `this` as the
// timer's context, the call is dropped if the page is destroyed first.
void PairingDetailScreen::scheduleRedraw() {
  if (redrawPending_) return;
  redrawPending_ = true;
  QTimer::singleShot(0, this, [this] { redrawNow(); });
}

// Marks the lists before asking for the redraw, so one that is already pending reads them fresh as
// well.
void PairingDetailScreen::stateChanged() {
  listsStale_ = true;
  scheduleRedraw();
}

// Reads the lists again and draws before returning, without waiting for the event loop.
void PairingDetailScreen::redraw() {
  listsStale_ = true;
  redrawNow();
}

void PairingDetailScreen::redrawNow() {
  // Cleared before drawing, so a change that arrives during the draw can queue another one.
  redrawPending_ = false;
  // A page never shown has no layout to build for yet; showEvent draws it. Once built, the content
  // is kept current even while hidden.
  if (!content_ && !isVisible()) return;
  const View v = view();
  if (content_ && builtShape_ && *builtShape_ == shapeOf(v))
    drawInPlace(v);
  else
    build(v);
}

void PairingDetailScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first show builds. Later ones keep the content, which the redraws have kept up to
  // date.
  if (!content_) build(view());
}

void PairingDetailScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Resizing within one layout schedules nothing. Crossing over changes Shape::compact, so the
  // queued redraw builds the other layout, outside the resize event.
  if (isCompact(this) != builtCompact_) scheduleRedraw();
}

void PairingDetailScreen::build(const View& v) {
  builtShape_ = std::make_unique<Shape>(shapeOf(v));
  builtCompact_ = builtShape_->compact;
  // The old content is about to be replaced, so the pointers into it are dropped first. The
  // builders set again the ones their layout has, and drawInPlace tests each before use.
  statusCell_ = scheduleCell_ = syncControl_ = nullptr;
  runs_ = nullptr;
  choiceGrids_.clear();
  applyBar_ = nullptr;
  // Remembers which list the runs section shows, for the comparison in drawInPlace.
  builtReports_ = v.reports;
  // Files that changed since show once checked again.
  if (v.bulk && v.conflicts != checkedConflicts_) checkFiles(v.conflicts, v.pairing);
  content_ = host_->set(builtCompact_ ? buildCompact(v) : buildDesktop(v));
}

// Updates the widgets of the last build without replacing them. It relies on the Shape being
// unchanged, so the same cells exist and builtCompact_ still tells which kind of control
// syncControl_ is.
void PairingDetailScreen::drawInPlace(const View& v) {
  if (statusCell_) setFactValue(statusCell_, statusText(v));
  if (scheduleCell_) setFactValue(scheduleCell_, scheduleValue(v));
  // The compact control is a footer cell, whose stored action setFooterTap must change too; the
  // desktop one is a header button and takes the action directly. An empty action from syncAction
  // reaches both.
  if (syncControl_ && builtCompact_)
    setFooterTap(syncControl_, syncAction(v));
  else if (auto* button = qobject_cast<Tappable*>(syncControl_.data()))
    button->setOnTap(syncAction(v));
  if (applyBar_) drawChoices(v);
  // Pointers are compared, not rows: readLists keeps the pointer when nothing changed, so this is
  // cheap even for a long history.
  if (runs_ && v.reports != builtReports_) {
    builtReports_ = v.reports;
    runs_->set(runsSection(v, builtCompact_));
  }
}

// A bulk review shows that syncing waits for the conflicts in place of the schedule. Otherwise the
// hook's text, when there is one, takes the place of scheduleKindText.
QString PairingDetailScreen::scheduleValue(const View& v) const {
  if (v.bulk) return qs(v.l10n.pausedUntilResolved());
  return hooks_.scheduleText ? hooks_.scheduleText(v.pairing, v.l10n) : scheduleKindText(v.pairing, v.l10n);
}

// Returns an empty action while a run is going, when paused and during a bulk review. Otherwise
// the pairing is read at the tap, not now, so the run starts with the settings of that moment.
Action PairingDetailScreen::syncAction(const View& v) {
  if (v.syncing || v.pairing.paused || v.bulk) return {};
  return [this] {
    if (hooks_.runNow) hooks_.runNow(this, currentPairing());
  };
}

// The compact rows go straight into the section, because the whole compact page scrolls. The
// desktop table gets a scroll area of its own, below facts that stay in place.
QWidget* PairingDetailScreen::runsSection(const View& v, bool compact) const {
  const auto& l = v.l10n;
  const auto& reports = *v.reports;
  auto* section = new QWidget;
  section->setObjectName(QStringLiteral("detail-runs"));
  auto* col = new QVBoxLayout(section);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  if (compact) {
    if (reports.empty())
      col->addWidget(emptyRuns(l, QMargins(Metrics::gutter, Metrics::lineGap, Metrics::gutter, 0)));
    for (std::size_t i = 0; i < reports.size(); ++i) col->addWidget(compactRunRow(reports[i], i == 0, l));
    return section;
  }
  if (reports.empty()) {
    col->addWidget(emptyRuns(l, QMargins(Metrics::pageGutter, Metrics::lineGap, Metrics::pageGutter, 0)));
    col->addStretch(1);
    return section;
  }
  auto* body = new QWidget;
  auto* bl = new QVBoxLayout(body);
  bl->setContentsMargins(0, 0, 0, 0);
  bl->setSpacing(0);
  for (auto* row : runsTable(reports, l)) bl->addWidget(row);
  // Takes up the spare height, so a few rows stay at the top instead of spreading out.
  bl->addStretch(1);
  col->addWidget(plainScrollArea(body), 1);
  return section;
}

// Label and icon are fixed when built. That is enough, as the pairing is part of the Shape and a
// change of its paused state builds the page again.
QWidget* PairingDetailScreen::pauseAction(const View& v, bool footer) {
  const auto& l = v.l10n;
  const bool paused = v.pairing.paused;
  const QString label = paused ? qs(l.resumeSyncingAction()) : qs(l.pauseSyncingAction());
  const Icon icon = paused ? Icon::play : Icon::pause;
  Action toggle = [this] { togglePause(); };
  if (footer) return footerAction({.icon = icon, .label = label, .onTap = toggle, .key = "detail-pause"});
  return new HeaderAction({.icon = icon, .label = label, .onTap = toggle, .key = "detail-pause"});
}

// The first string of each entry is what openMenuChoice compares, so the two must change together.
QWidget* PairingDetailScreen::menuButton(bool footerCell) {
  const auto& l = localizationsOf(this);
  return new MenuButton(
      {{"preview", qs(l.previewTitle())},
       {"edit", qs(l.editAction())},
       {"delete", qs(l.deleteAction()), &NativeColors::danger}},
      [this](QString value) { launch(openMenuChoice(value)); }, qs(l.moreAction()),
      footerCell ? QSize(56, 56) : QSize(44, 44));
}

// Stacks the header, the fact row and then either the bulk review or the optional conflict card
// with the runs. The last block gets the stretch and fills the window.
QWidget* PairingDetailScreen::buildDesktop(const View& v) {
  const auto& l = v.l10n;
  auto* page = new QWidget;
  auto* col = new QVBoxLayout(page);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  QString remote = v.account ? qs(v.account->label) : qs(l.remoteFallback());
  // The prefix is added only behind a known account: label "Work" with prefix "docs" gives
  // "Work/docs", and without an account the fallback stands alone.
  if (v.account && !v.pairing.remotePrefix.empty()) remote += "/" + qs(v.pairing.remotePrefix);
  auto* syncButton = new HeaderAction(
      {.icon = Icon::sync, .label = qs(l.syncNowAction()), .onTap = syncAction(v), .key = "detail-sync"});
  syncControl_ = syncButton;
  auto* header =
      new DesktopHeader({.title = qs(v.pairing.name),
                         .subtitle = qs(v.pairing.localPath) + " " + directionArrow(v.pairing.direction) + " " + remote,
                         .subtitleKey = QStringLiteral("pairingRoute"),
                         .onBack =
                             [this] {
                               if (hooks_.pop) hooks_.pop();
                             },
                         .actions = {pauseAction(v, false), syncButton, menuButton(false)}});
  header->setObjectName(QStringLiteral("detail-header"));
  col->addWidget(header);

  std::vector<SpecCell> cells;
  cells.push_back({.label = qs(l.statusColumn()),
                   .value = statusText(v),
                   .color = v.bulk ? std::optional<ColorRole>(&NativeColors::warn) : std::nullopt,
                   .key = "detail-status"});
  cells.push_back(
      {.label = qs(l.directionSection()), .value = directionLabel(v.pairing.direction, l), .key = "detail-direction"});
  cells.push_back({.label = qs(l.scheduleSection()), .value = scheduleValue(v), .key = "detail-schedule"});
  cells.push_back({.label = qs(l.filtersTitle()),
                   .value = qs(l.activeRules(v.activeRules)),
                   .color = &NativeColors::accent,
                   .onTap = [this] { openFilters(); },
                   .key = "detail-filters"});
  // The fifth cell changes its role: a bulk review shows the number of open conflicts where the
  // parallel transfers otherwise stand, so the row has five cells either way.
  if (v.bulk) {
    cells.push_back({.label = qs(l.conflictsColumn()),
                     .value = qs(l.openConflicts(static_cast<int64_t>(v.conflicts->size()))),
                     .color = &NativeColors::warn,
                     .key = "detail-conflicts"});
  } else {
    cells.push_back({.label = qs(l.parallelTransfersLabel()),
                     .value = QString::number(v.pairing.concurrency),
                     .color = &NativeColors::accent,
                     .onTap = [this] { launch(chooseConcurrency()); },
                     .key = "detail-concurrency"});
  }
  auto* facts = specRow(cells);
  // specRow returns only the row, so the cells are looked up by key, which each cell takes as its
  // object name. A changed key in the list above must change here too, or the cell is no longer
  // updated in place.
  statusCell_ = facts->findChild<QWidget*>(QStringLiteral("detail-status"));
  scheduleCell_ = facts->findChild<QWidget*>(QStringLiteral("detail-schedule"));
  col->addWidget(facts);

  if (v.bulk) {
    col->addWidget(desktopBulk(v), 1);
    return page;
  }
  // The bulk case has returned, so at most one conflict is left here.
  if (v.conflicts->size() == 1) col->addWidget(singleCard(v, false));
  col->addWidget(heading(qs(l.recentRunsHeading()),
                         QMargins(Metrics::pageGutter, Metrics::titleGap, Metrics::pageGutter, Metrics::controlGap)));
  // A host of its own lets drawInPlace swap the runs while the rest of the page stays.
  runs_ = new RebuildHost;
  runs_->set(runsSection(v, false));
  col->addWidget(runs_, 1);
  return page;
}

// Stacks a header, a scrolling body and a footer that stays at the bottom. Status and schedule are
// kept in members as on the desktop, but here directly, since factRow returns the row itself.
QWidget* PairingDetailScreen::buildCompact(const View& v) {
  const auto& l = v.l10n;
  auto* page = new QWidget;
  auto* col = new QVBoxLayout(page);
  col->setContentsMargins(0, static_cast<int>(compactTopInset(this, 70)), 0, 0);
  col->setSpacing(0);
  auto* header = new ScreenHeader(
      {.title = qs(v.pairing.name), .titleSize = 30, .subtitle = qs(v.pairing.localPath), .onBack = [this] {
         if (hooks_.pop) hooks_.pop();
       }});
  header->setObjectName(QStringLiteral("detail-header"));
  col->addWidget(header);
  // The review takes all the room below the header: this path ends before the fact rows and the
  // footer.
  if (v.bulk) {
    col->addWidget(compactBulk(v), 1);
    return page;
  }

  auto* body = new QWidget;
  auto* bl = new QVBoxLayout(body);
  bl->setContentsMargins(0, Metrics::itemGap, 0, Metrics::itemGap);
  bl->setSpacing(0);
  statusCell_ =
      factRow({.label = qs(l.statusColumn()), .value = statusText(v), .topRule = true, .key = "detail-status"});
  bl->addWidget(statusCell_);
  bl->addWidget(factRow({.label = qs(l.directionSection()),
                         .value = directionArrow(v.pairing.direction) + "  " + directionLabel(v.pairing.direction, l),
                         .key = "detail-direction"}));
  scheduleCell_ = factRow({.label = qs(l.scheduleSection()), .value = scheduleValue(v), .key = "detail-schedule"});
  bl->addWidget(scheduleCell_);
  bl->addWidget(factRow({.label = qs(l.filtersTitle()),
                         .value = qs(l.activeRules(v.activeRules)),
                         .accent = true,
                         .onTap = [this] { openFilters(); },
                         .key = "detail-filters"}));
  bl->addWidget(factRow({.label = qs(l.parallelTransfersLabel()),
                         .value = QString::number(v.pairing.concurrency),
                         .accent = true,
                         .onTap = [this] { launch(chooseConcurrency()); },
                         .key = "detail-concurrency"}));
  if (v.conflicts->size() == 1) bl->addWidget(singleCard(v, true));
  bl->addWidget(heading(qs(l.recentRunsHeading()),
                        QMargins(Metrics::gutter, Metrics::titleGap, Metrics::gutter, Metrics::controlGap)));
  runs_ = new RebuildHost;
  runs_->set(runsSection(v, true));
  bl->addWidget(runs_);
  bl->addStretch(1);
  col->addWidget(plainScrollArea(body), 1);
  col->addWidget(new Hairline);

  auto* footer = new QWidget;
  auto* fl = new QHBoxLayout(footer);
  fl->setContentsMargins(0, 0, 0, static_cast<int>(bottomInset(this)));
  fl->setSpacing(0);
  // Pause and sync share what the fixed parts leave: at 360 wide, 360 - 56 for the menu - 2 for
  // the rules gives 151 each.
  fl->addWidget(pauseAction(v, true), 1);
  fl->addWidget(verticalRule(56));
  syncControl_ =
      footerAction({.icon = Icon::sync, .label = qs(l.syncNowAction()), .onTap = syncAction(v), .key = "detail-sync"});
  fl->addWidget(syncControl_, 1);
  fl->addWidget(verticalRule(56));
  fl->addWidget(menuButton(true));
  col->addWidget(footer);
  return page;
}

void PairingDetailScreen::togglePause() {
  // Read at the tap, so the choice between pause and resume follows the current state, not the one
  // drawn. Nothing is redrawn here; the change comes back through the listener on
  // pairingsProvider.
  const auto p = currentPairing();
  auto& pairings = container_.notifier(app::pairingsProvider);
  try {
    if (p.paused)
      pairings.resume(p.id);
    else
      pairings.pause(p.id);
  } catch (const StateError&) {
    // The pairing is no longer in the list: nothing changes, nothing shown.
  }
}

void PairingDetailScreen::openFilters() {
  if (hooks_.openFilters) hooks_.openFilters(this, currentPairing());
}

// The page can be destroyed while the sheet is open. The id is therefore copied and `self` taken
// before the wait, and after it nothing goes through `this` until `self` has been tested.
QCoro::Task<> PairingDetailScreen::chooseConcurrency() {
  QPointer<PairingDetailScreen> self(this);
  const auto id = pairing_.id;
  auto chooser = showNativeSheet<int>(this, concurrencyChooser(currentPairing().concurrency, localizationsOf(this)),
                                      {.scrimHeight = 240});
  auto value = co_await std::move(chooser);
  // Ends without a change when the sheet was cancelled or the page is gone.
  if (!value || !self) co_return;
  try {
    // If the pairing was removed in the meantime, the StateError is swallowed, as in togglePause.
    self->container_.notifier(app::pairingsProvider).setConcurrency(id, *value);
  } catch (const StateError&) {
  }
}

// Values are tested one by one and whatever remains is treated as a deletion, so a new menu entry
// needs its own branch above that point.
QCoro::Task<> PairingDetailScreen::openMenuChoice(QString value) {
  QPointer<PairingDetailScreen> self(this);
  if (value == QLatin1String("preview")) {
    if (hooks_.previewAndRun) hooks_.previewAndRun(this, currentPairing());
    co_return;
  }
  if (value == QLatin1String("edit")) {
    if (hooks_.editPairing) hooks_.editPairing(this, currentPairing());
    co_return;
  }
  if (!hooks_.deletePairing) co_return;
  // Copied before the wait, as the page may not outlive the deletion.
  const auto id = pairing_.id;
  auto deleting = hooks_.deletePairing(this, currentPairing());
  co_await std::move(deleting);
  if (!self) co_return;
  // The hook finishing does not mean the pairing was deleted. While it is still in the list the
  // page stays open; only when it is gone does the page close itself.
  for (const auto& p : self->container_.read(app::pairingsProvider))
    if (p.id == id) co_return;
  if (self->hooks_.pop) self->hooks_.pop();
}

// Without a hook the text appears as a transient message on this page.
void PairingDetailScreen::showMessage(const QString& text) {
  if (hooks_.showMessage)
    hooks_.showMessage(this, text);
  else
    showTransientMessage(this, text);
}

}  // namespace tw::ui
