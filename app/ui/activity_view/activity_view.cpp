/*
 * Shows recent sync runs grouped by day, as a table or as a compact list. A change in the recent
 * runs passes through a timer to refresh(), which rebuilds if the runs really differ; a change in
 * the pairings rebuilds directly, since the rows show their names. While the view is hidden these
 * paths just set a stale mark, and showEvent() then reads the runs again and rebuilds. Building
 * turns the runs into day groups and then into one flat list of bands and runs, from which a row
 * maker creates widgets on demand. That maker runs after the build has returned, so it shares
 * ownership of the data it reads.
 */
#include "app/ui/activity_view/activity_view.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <QDateTime>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <map>
#include <memory>

#include "app/services/sync_controller/run_history.h"
#include "app/state/derived_values.h"
#include "app/state/pairing_status.h"
#include "app/state/pairings_notifier.h"
#include "app/state/startup_values.h"
#include "app/state/sync_values.h"
#include "app/ui/design_kit/headers.h"
#include "app/ui/design_kit/lazy_rows.h"
#include "app/ui/design_kit/rebuild_host.h"
#include "app/ui/design_kit/rows.h"
#include "app/ui/design_kit/scroll_area.h"
#include "app/ui/design_kit/table.h"
#include "app/ui/run_formats/run_formats.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/metrics.h"

namespace tw::ui {
namespace {

using engine::SyncStatus;

// One formatter per language; the pattern generator is slow to make.
const icu::SimpleDateFormat* monthDayFormat(const std::string& code) {
  // The formatters are owned through pointers, so the address handed out stays valid as further
  // languages are added. The cache has no lock and has to be used from one thread.
  static std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>> cache;
  auto it = cache.find(code);
  if (it != cache.end()) return it->second.get();
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale(code.c_str());
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  std::unique_ptr<icu::SimpleDateFormat> format;
  if (U_SUCCESS(status)) {
    // "MMMd" names the wanted fields, not their order. The generator turns it into the language's
    // own pattern, with the month first in English and the day first in German.
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("MMMd"), status);
    if (U_SUCCESS(status)) format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (format && U_SUCCESS(status))
      format->adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
    else
      format.reset();
  }
  // A failure is stored as a null entry, so a language without a formatter is not tried again at
  // every call; monthDayLabel() handles the null.
  return cache.emplace(code, std::move(format)).first->second.get();
}

// The compact list's day heading: 32 high, rules above and below.
class CompactBand : public QWidget {
 public:
  // The rule above is left to the row before it, except for the first band.
  CompactBand(const QString& label, bool topRule) : label_(label.toUpper()), topRule_(topRule) {
    // The announced name keeps its normal case; the capitals are for the painted text.
    setAccessibleName(label);
    setFixedHeight(32);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const NativeColors& c = NativeColors::of(this);
    if (topRule_) paintRule(p, rect(), Qt::TopEdge, c.hairline);
    paintRule(p, rect(), Qt::BottomEdge, c.hairline);
    const TextStyle s = eyebrowStyle(c);
    // The text is centred by its line box: a box 16 high in the band of 32 starts at 8. Taking 40
    // off the width leaves 20 free on either side.
    drawText(p, QRectF(20, (height() - s.lineBox()) / 2, width() - 40, s.lineBox()), label_, s, {.wrap = false});
  }

 private:
  QString label_;
  bool topRule_;
};

TextBlock* cell(const QString& text, StyleFn style, Qt::Alignment align = Qt::AlignLeft) {
  return new TextBlock(text, std::move(style), {.align = align, .wrap = false});
}

StyleFn figures() {
  return [](const NativeColors& c) { return monoStyle(c, TypeSize::caption); };
}

TextStyle nameStyle(const NativeColors& c) {
  return plainStyle(TypeSize::body, c.ink, 600);
}
// An ok run's result is plain; any other stands out in its colour.
TextStyle resultStyle(const NativeColors& c, SyncStatus status) {
  if (status == SyncStatus::ok) return plainStyle(TypeSize::body, c.ink);
  return plainStyle(TypeSize::body, c.*statusDotColor(status), 600);
}

// What one table row shows.
struct TableRow {
  // The status has no column of its own. It is kept because the result's weight and colour depend
  // on it, also when the column is measured.
  QString time, name, result, detail, took;
  SyncStatus status;
};

// The table's columns, measured by what its rows show.
std::vector<TableColumn> activityColumns(const l10n::AppLocalizations& l, const std::vector<TableRow>& rows) {
  const NativeColors& c = NativeColors::light();
  QStringList times, names, details, tooks;
  qreal result = 0, resultWord = 0;
  for (const TableRow& r : rows) {
    times << r.time;
    names << r.name;
    details << r.detail;
    tooks << r.took;
    // Measured row by row, unlike the other columns: results other than ok are drawn in a heavier
    // weight, so the longest text need not be the widest.
    result = std::max(result, widestText({r.result}, resultStyle(c, r.status)));
    // The width of the longest piece that cannot be broken, rounded up with one to spare: 61.2
    // becomes 62 + 1 = 63. As the column's minimum, it lets a result wrap between words without
    // splitting one.
    resultWord = std::max(resultWord, std::ceil(unbreakableWidth(r.result, resultStyle(c, r.status))) + 1);
  }
  const TextStyle figures = monoStyle(c, TypeSize::caption);
  // The order must match the cells given to TableLine in buildContent(). The result column is the
  // one not marked as cut, because its text may go on to a second line.
  return {{.label = qs(l.timeColumn()), .width = 70, .fullWidth = widestText(times, figures), .cuts = true},
          {.label = qs(l.pairingColumn()), .flex = 0.9, .fullWidth = widestText(names, nameStyle(c)), .cuts = true},
          {.label = qs(l.resultColumn()), .width = 140, .minWidth = resultWord, .fullWidth = result},
          {.label = qs(l.detailColumn()), .flex = 1.4, .fullWidth = widestText(details, figures), .cuts = true},
          {.label = qs(l.tookColumn()),
           .width = 70,
           .alignEnd = true,
           .fullWidth = widestText(tooks, figures),
           .cuts = true}};
}

QWidget* compactActivityRow(const QString& name, SyncStatus status, const QString& detail, const QString& time,
                            const l10n::AppLocalizations& l) {
  auto* content = new QWidget;
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(Metrics::itemGap);
  auto* col = new QVBoxLayout;
  col->setSpacing(5);
  auto* first = new QHBoxLayout;
  first->setSpacing(Metrics::groupGap);
  auto* title = cell(name, [](const NativeColors& c) { return plainStyle(TypeSize::lead, c.ink, 600); });
  first->addWidget(title, 0);
  // An ok run gets no status word here, so in the compact list a word beside the name means that
  // the run needs a look.
  if (status != SyncStatus::ok) {
    const ColorRole color = statusDotColor(status);
    first->addWidget(cell(activityStatusLabel(status, l),
                          [color](const NativeColors& c) { return plainStyle(TypeSize::caption, c.*color, 600); }),
                     0, Qt::AlignVCenter);
  }
  // Takes the spare width, which keeps the status next to the name instead of pushing it to the
  // far end.
  first->addStretch(1);
  col->addLayout(first);
  // A long detail (a held run's waiting deletions) takes a second line.
  col->addWidget(new TextBlock(detail, [](const NativeColors& c) { return monoStyle(c, TypeSize::note); }));
  row->addLayout(col, 1);
  // Aligned to the top so that the time stays level with the name when the detail wraps.
  row->addWidget(cell(time, figures(), Qt::AlignRight), 0, Qt::AlignTop);
  return new HairlineRow(content,
                         {.padding = QMargins(Metrics::gutter, Metrics::itemGap, Metrics::gutter, Metrics::itemGap)});
}

}  // namespace

ActivityClock ActivityClock::of(app::Clock clock) {
  // The zone is taken once, when the clock is made, so a later change of the system's zone does
  // not reach a view that already exists.
  return {.nowMs = [clock = std::move(clock)] { return clock.nowMs(); }, .zone = QTimeZone::systemTimeZone()};
}

QString monthDayLabel(const QDate& date, const std::string& localeCode) {
  const icu::SimpleDateFormat* format = monthDayFormat(localeCode);
  // Without a formatter the month's name still follows the language, but the order is fixed with
  // the month first.
  if (format == nullptr) return QLocale(QString::fromStdString(localeCode)).toString(date, QStringLiteral("MMM d"));
  // Noon UTC goes with the formatter's UTC zone, and so gives back the same date. With a local
  // zone of UTC+13, noon would become 01:00 on the next day.
  const UDate at = static_cast<UDate>(QDateTime(date, QTime(12, 0), QTimeZone::utc()).toMSecsSinceEpoch());
  icu::UnicodeString text;
  format->format(at, text);
  std::string out;
  text.toUTF8String(out);
  return QString::fromStdString(out);
}

// Groups come out in the order in which their days first appear, and runs keep their order within
// a group. Nothing is sorted here, so the caller's order decides what is on top.
std::vector<DayGroup> groupActivityByDay(const std::vector<data::PairingReport>& entries,
                                         const l10n::AppLocalizations& l10n, const ActivityClock& clock) {
  const QDate today = QDateTime::fromMSecsSinceEpoch(clock.nowMs(), clock.zone).date();
  // Yesterday is counted in calendar days rather than as 24 hours less, which stays right on days
  // when the clocks change.
  const QDate yesterday = today.addDays(-1);
  std::vector<DayGroup> groups;
  for (const data::PairingReport& entry : entries) {
    const QDate day = QDateTime::fromMSecsSinceEpoch(entry.report.startedAtMs, clock.zone).date();
    QString label = monthDayLabel(day, l10n.localeCode());
    if (day == today)
      label = qs(l10n.todayWithDate(label.toStdString()));
    else if (day == yesterday)
      label = qs(l10n.yesterdayWithDate(label.toStdString()));
    // The whole list is searched, not just the last group, so runs of one day share a band even if
    // others lie between them.
    auto it = std::find_if(groups.begin(), groups.end(), [&](const DayGroup& g) { return g.label == label; });
    if (it == groups.end()) {
      groups.push_back({label, {}});
      // push_back() makes the old end iterator invalid, so the position of the new group is taken
      // again.
      it = groups.end() - 1;
    }
    it->entries.push_back(entry);
  }
  return groups;
}

QString activityTime(int64_t atMs, const QTimeZone& zone) {
  // A 24-hour time in every language. The zone should be the one used for grouping, or a run near
  // midnight could show a time that does not fit its day.
  return QDateTime::fromMSecsSinceEpoch(atMs, zone).time().toString(QStringLiteral("HH:mm"));
}

// Zero gives an empty text, so the table's cell stays blank. Otherwise 1250 ms gives 1300 / 100 =
// 13 tenths and "1.3 s", while 40 ms gives 90 / 100 = 0 and "0.0 s".
QString activityDuration(int64_t durationMs) {
  if (durationMs == 0) return {};
  // Tenths rounded half up, in whole numbers: no binary rounding of 1.25.
  const int64_t tenths = (durationMs + 50) / 100;
  return QString::number(tenths / 10) + QLatin1Char('.') + QString::number(tenths % 10) + QStringLiteral(" s");
}

QString activityDetail(const engine::SyncReport& report, const l10n::AppLocalizations& l10n, bool withDuration) {
  QString text = runCounts(report, l10n);
  // The table passes false because it shows the duration in a column of its own. A run without a
  // duration gets no separator either.
  if (withDuration && report.durationMs > 0) text += QStringLiteral(" · ") + activityDuration(report.durationMs);
  return text;
}

// The switch has no default, so a compiler can warn when a new status is not handled. The return
// after it covers a value outside the enumeration.
QString activityStatusLabel(SyncStatus status, const l10n::AppLocalizations& l10n) {
  switch (status) {
    case SyncStatus::ok:
      return qs(l10n.completedStatus());
    case SyncStatus::partial:
      return qs(l10n.partialStatus());
    case SyncStatus::attention:
      return qs(l10n.needsAttentionStatus());
    case SyncStatus::failed:
      return qs(l10n.failedStatus());
  }
  return qs(l10n.unknownStatus());
}

// Returns which palette member to use rather than a colour. Callers apply it to the palette they
// are given when styling, so one status works in both light and dark.
ColorRole statusDotColor(SyncStatus status) {
  switch (status) {
    case SyncStatus::ok:
      return &NativeColors::ok;
    case SyncStatus::partial:
    case SyncStatus::attention:
      // Partial and attention share a colour, so the status word has to tell them apart.
      return &NativeColors::warn;
    case SyncStatus::failed:
      return &NativeColors::danger;
  }
  return &NativeColors::inkTertiary;
}

ActivityView::ActivityView(app::Container& container, QWidget* parent, std::optional<ActivityClock> clock)
    : QWidget(parent),
      container_(container),
      clock_(clock ? std::move(*clock) : ActivityClock::of(container.read(app::clockProvider))) {
  setObjectName(QStringLiteral("activity-view"));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  host_ = new RebuildHost(this);
  root->addWidget(host_);
  // The value is read again after every status change of any pairing, a new
  // pairing list and an activity revision: many in one turn of the loop
  // while pairings run, so the runs are read once per turn.
  refreshTimer_.setSingleShot(true);
  refreshTimer_.setInterval(0);
  connect(&refreshTimer_, &QTimer::timeout, this, [this] { refresh(); });
  container_.listen(app::recentActivityProvider, this, [this] {
    if (isHidden())
      stale_ = true;
    else if (!refreshTimer_.isActive())
      refreshTimer_.start();
  });
  // Names are looked up while building, so a renamed pairing needs a rebuild even though the runs
  // themselves are unchanged.
  container_.listen(app::pairingsProvider, this, [this] { rebuild(); });
  entries_ = container_.read(app::recentActivityProvider);
  // If the view counts as hidden at this point, rebuild() just marks it stale, and showEvent()
  // makes the first content.
  rebuild();
}

void ActivityView::refresh() {
  // refresh() can also be reached while the timer is still pending; stopping it avoids a second
  // read of the same value.
  refreshTimer_.stop();
  // The view may have been hidden between the start of the timer and now, in which case the
  // reading is left to showEvent().
  if (isHidden()) {
    stale_ = true;
    return;
  }
  std::vector<data::PairingReport> next = container_.read(app::recentActivityProvider);
  // The sizes are compared first because std::equal takes its length from `next` and would read
  // past the end of a shorter entries_.
  const bool same = next.size() == entries_.size() &&
                    std::equal(next.begin(), next.end(), entries_.begin(), [](const auto& a, const auto& b) {
                      return a.pairingId == b.pairingId && a.report == b.report;
                    });
  // With equal runs the existing rows stay as they are; a status change that adds no run costs one
  // comparison.
  if (same) return;
  entries_ = std::move(next);
  rebuild();
}

void ActivityView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (builtCompact_ != static_cast<int>(isCompact(this))) rebuild();
}

void ActivityView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Checked before the layout, because a stale view is rebuilt anyway and rebuild() works out the
  // compact state afresh.
  if (stale_) {
    stale_ = false;
    // The value is read right here, so a pending timer would just read it a second time.
    refreshTimer_.stop();
    entries_ = container_.read(app::recentActivityProvider);
    rebuild();
  } else if (builtCompact_ != static_cast<int>(isCompact(this))) {
    rebuild();
  }
}

void ActivityView::rebuild() {
  // Nothing is built while hidden. The mark makes showEvent() catch up, however many changes came
  // in between.
  if (isHidden()) {
    stale_ = true;
    return;
  }
  const bool compact = isCompact(this);
  builtCompact_ = compact;
  host_->set(buildContent(compact));
}

QWidget* ActivityView::buildContent(bool compact) {
  const auto& l = localizationsOf(this);
  std::map<std::string, QString> names;
  for (const data::Pairing& p : container_.read(app::pairingsProvider)) names[p.id] = QString::fromStdString(p.name);

  // The earlier scroll area goes with the content being replaced, and with no runs the function
  // returns before a new one is made.
  scroll_ = nullptr;
  auto* content = new QWidget;
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  const QString title = qs(l.activityTitle());
  QString subtitle;
  if (entries_.empty())
    subtitle = qs(l.noSyncsRecorded());
  else if (compact)
    subtitle = qs(l.mostRecentFirst());
  else
    subtitle = qs(l.runsInThreeDays(static_cast<int64_t>(entries_.size()), l.mostRecentFirst()));
  if (compact) {
    col->addSpacing(static_cast<int>(compactTopInset(this)));
    col->addWidget(new ScreenHeader({.title = title, .subtitle = subtitle}));
    col->addSpacing(Metrics::headerGap);
  } else {
    col->addWidget(new DesktopHeader({.title = title, .subtitle = subtitle}));
  }
  if (entries_.empty()) {
    auto* empty = new EmptyState(Icon::clock, qs(l.nothingRunTitle()), qs(l.nothingRunBody()));
    empty->setObjectName(QStringLiteral("activity-empty"));
    col->addWidget(empty, 1);
    return content;
  }

  // Kept with the row maker, which points into them.
  const auto groups = std::make_shared<const std::vector<DayGroup>>(groupActivityByDay(entries_, l, clock_));
  // Holds its own copy of the names, since the row maker calls it after this function has ended. A
  // run whose pairing is no longer in the list shows the pairing's id.
  const auto nameOf = [names](const data::PairingReport& entry) {
    auto named = names.find(entry.pairingId);
    return named != names.end() ? named->second : QString::fromStdString(entry.pairingId);
  };
  // The texts of all runs are needed up front to measure the columns, even though the row widgets
  // are made later. On compact windows this list stays empty.
  std::vector<TableRow> tableRows;
  if (!compact)
    for (const DayGroup& group : *groups)
      for (const data::PairingReport& entry : group.entries)
        tableRows.push_back({activityTime(entry.report.startedAtMs, clock_.zone), nameOf(entry),
                             activityStatusLabel(entry.report.status, l), activityDetail(entry.report, l, false),
                             activityDuration(entry.report.durationMs), entry.report.status});
  const std::vector<TableColumn> columns = activityColumns(l, tableRows);
  if (!compact) col->addWidget(new TableHeader(columns));
  auto* list = new QWidget;
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  // The list in order: each day's band, then its runs.
  struct Item {
    int band = -1;  // the band's index, or -1 for a run
    // Points into the shared groups, which are const and held by the row maker, so the address
    // stays good for as long as rows can be made.
    const data::PairingReport* entry = nullptr;
    int line = 0;  // a run's place among the runs
  };
  auto items = std::make_shared<std::vector<Item>>();
  std::vector<int> kinds;
  int line = 0;
  // Two days with two runs and one run give band 0, run 0, run 1, band 1, run 2, with the kinds 2,
  // 0, 0, 1, 0. One kind is added per item, so an index means the same in both lists.
  for (std::size_t g = 0; g < groups->size(); ++g) {
    items->push_back({.band = static_cast<int>(g)});
    // The first band differs in its rule above.
    kinds.push_back(g == 0 ? 2 : 1);
    for (const data::PairingReport& entry : (*groups)[g].entries) {
      // The numbering goes on across the days. It matches the index in the table rows because both
      // loops walk the groups in the same order.
      items->push_back({.entry = &entry, .line = line++});
      kinds.push_back(0);
    }
  }
  // Moved into shared storage after the columns have been measured; the maker keeps it alive from
  // here on.
  auto keptRows = std::make_shared<const std::vector<TableRow>>(std::move(tableRows));
  // Captures values and shared pointers, no references to locals, because it is called after
  // buildContent() has returned. It also uses the view itself, so it must not outlive it.
  auto make = [this, compact, items, groups, keptRows, columns, nameOf](int i) -> QWidget* {
    const Item& item = (*items)[static_cast<std::size_t>(i)];
    // Looked up again for each row, since the reference from the enclosing function is not
    // captured.
    const auto& l = localizationsOf(this);
    QWidget* row = nullptr;
    if (item.band >= 0) {
      const QString& label = (*groups)[static_cast<std::size_t>(item.band)].label;
      row = compact ? static_cast<QWidget*>(new CompactBand(label, item.band == 0)) : new DayBand(label);
      row->setObjectName(QStringLiteral("day-band-") + QString::number(item.band));
      return row;
    }
    const engine::SyncReport& r = item.entry->report;
    if (compact) {
      row = compactActivityRow(nameOf(*item.entry), r.status, activityDetail(r, l), activityTime(r.startedAtMs, clock_.zone), l);
    } else {
      // Valid in the table layout alone; the compact branch formats its texts from the report, as
      // no table rows are kept for it.
      const TableRow& t = (*keptRows)[static_cast<std::size_t>(item.line)];
      const SyncStatus status = r.status;
      auto* name = cell(t.name, nameStyle);
      name->setObjectName(QStringLiteral("pairingName"));
      // A result longer than its column takes a second line.
      auto* result = new TextBlock(t.result, [status](const NativeColors& c) { return resultStyle(c, status); },
                                   {.maxLines = 2});
      row = new TableLine(
          columns,
          {cell(t.time, figures()), name, result, cell(t.detail, figures()), cell(t.took, figures(), Qt::AlignRight)},
          {.height = 46});
    }
    // Numbered by run and not by position in the list, so day bands do not shift the names.
    row->setObjectName(QStringLiteral("activity-row-") + QString::number(item.line));
    return row;
  };
  // Only the rows near the view are made.
  rows->addWidget(new LazyRows(kinds, make));
  // Keeps a short list at the top of the scroll area by taking the height that is left.
  rows->addStretch();
  scroll_ = plainScrollArea(list, {.key = QStringLiteral("activity-scroll"), .transparentViewport = false});
  col->addWidget(scroll_, 1);
  return content;
}

}  // namespace tw::ui
