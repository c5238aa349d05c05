/*
 * Builds the widgets that show a pairing's recent runs, as a desktop table, as one collapsed row
 * or as compact rows. A report is first turned into text by the shared formats and the one-line
 * summary, and that text goes into single-line or wrapping blocks. The desktop table is measured
 * before it is built, from the same texts and style functions its cells draw with, so a change of
 * a cell's text or style has to reach the measuring too. The returned widgets have no parent yet;
 * the caller places them.
 */
#include "app/ui/pairing_detail_screen/run_history.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "app/l10n/localized_sync_error.h"
#include "app/ui/design_kit/rows.h"
#include "app/ui/design_kit/table.h"
#include "app/ui/run_formats/run_formats.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/metrics.h"

namespace tw::ui::pairing_detail {
namespace {

// Gives a pointer to a palette member instead of a colour, so a style can look it up in whichever
// palette it is drawn with. Partial and attention share the warning colour; failed, and a value
// outside the enumeration, end at the danger colour.
ColorRole resultColor(engine::SyncStatus s) {
  switch (s) {
    case engine::SyncStatus::ok:
      return &NativeColors::ink;
    case engine::SyncStatus::partial:
    case engine::SyncStatus::attention:
      return &NativeColors::warn;
    case engine::SyncStatus::failed:
      break;
  }
  return &NativeColors::danger;
}

TextStyle stampStyle(const NativeColors& c) {
  return monoStyle(c, TypeSize::caption, c.inkTertiary);
}
TextStyle detailStyle(const NativeColors& c) {
  return plainStyle(TypeSize::prose, c.inkTertiary);
}
TextStyle tookStyle(const NativeColors& c) {
  return monoStyle(c, TypeSize::caption, c.inkSecondary);
}
// An ok run's result is plain; any other stands out in its colour.
TextStyle resultStyle(const NativeColors& c, engine::SyncStatus status) {
  // The weight is part of the style, and semibold text is wider than regular, so measuring has to
  // pass the run's own status here as drawing does.
  return plainStyle(TypeSize::body, c.*resultColor(status), status == engine::SyncStatus::ok ? 400 : 600);
}

// The table's columns, measured by what its rows show.
std::vector<TableColumn> runColumns(const std::vector<engine::SyncReport>& reports, const l10n::AppLocalizations& l) {
  // Any palette would do for measuring, because the colours have no effect on the widths.
  const NativeColors& c = NativeColors::light();
  QStringList stamps, details, tooks;
  qreal result = 0, resultWord = 0;
  for (const auto& r : reports) {
    stamps << stamp(r.startedAtMs);
    details << runDetail(r, l);
    tooks << durationText(r.durationMs);
    const QString label = statusLabel(r.status, l);
    result = std::max(result, widestText({label}, resultStyle(c, r.status)));
    // The widest piece of a label that cannot be broken, rounded up and given one pixel to spare:
    // 41.2 becomes 43. As the column's least width it lets a label wrap between words without
    // cutting into one.
    resultWord = std::max(resultWord, std::ceil(unbreakableWidth(label, resultStyle(c, r.status))) + 1);
  }
  // The order of the columns is the order in which runsTable fills its cells; change both
  // together.
  return {{.label = qs(l.finishedColumn()), .width = 150, .fullWidth = widestText(stamps, stampStyle(c)), .cuts = true},
          {.label = qs(l.resultColumn()), .width = 120, .minWidth = resultWord, .fullWidth = result},
          {.label = qs(l.detailColumn()), .flex = 1, .fullWidth = widestText(details, detailStyle(c)), .cuts = true},
          {.label = qs(l.tookColumn()),
           .width = 70,
           .alignEnd = true,
           .fullWidth = widestText(tooks, tookStyle(c)),
           .cuts = true}};
}

QWidget* line(const QString& text, StyleFn style, Qt::Alignment align = Qt::AlignLeft, const QString& key = {}) {
  auto* t = new TextBlock(text, std::move(style), {.maxLines = 1, .align = align, .wrap = false});
  t->setObjectName(key);
  return t;
}

// The chevron of the collapsed row, pointing up while open.
class UpDownChevron : public QWidget {
 public:
  explicit UpDownChevron(bool up) : up_(up) { setFixedSize(16, 16); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Turned by half a circle about the widget's centre: the origin moves to the centre, the
    // painter rotates, and the origin moves back, so the same icon rectangle serves both
    // directions.
    if (up_) {
      p.translate(width() / 2.0, height() / 2.0);
      p.rotate(180);
      p.translate(-width() / 2.0, -height() / 2.0);
    }
    paintIcon(p, Icon::chevronDown, QRectF(rect()), 14, NativeColors::of(this).inkTertiary);
  }

 private:
  bool up_;
};

}  // namespace

// Tries the two known forms of a stored note in turn and falls back to the text as stored. The
// first form is a fixed prefix followed by a path, and only the part after the prefix is handed to
// the translation.
QString localizedNote(const std::string& note, const l10n::AppLocalizations& l10n) {
  // Stored as the engine's English prefix and the path.
  if (note.starts_with(engine::kBackslashNameNote))
    return qs(l10n.backslashNameNote(std::string_view(note).substr(engine::kBackslashNameNote.size())));
  // Anchored at both ends, so a note that merely contains such words stays as it is. The plural s
  // is optional: "resolved 1 conflict" and "resolved 3 conflicts" both match. Being static, the
  // expression is built once.
  static const QRegularExpression resolved(QStringLiteral("^resolved (\\d+) conflicts?$"));
  const QString text = qs(note);
  const auto match = resolved.match(text);
  if (match.hasMatch()) {
    bool ok = false;
    const qlonglong n = match.captured(1).toLongLong(&ok);
    // A digit string too large for the number type fails the conversion, and the note is then
    // shown unchanged.
    if (ok) return qs(l10n.resolvedConflictsNote(n));
  }
  return text;
}

// The counts are there for every run; a note and a failure are added only when the report has one.
// Just the first of each is taken, which keeps the summary to one line however many the report
// holds.
QString runDetail(const engine::SyncReport& report, const l10n::AppLocalizations& l10n) {
  QStringList parts{runCounts(report, l10n)};
  if (!report.notes.empty()) parts << localizedNote(report.notes.front(), l10n);
  if (!report.failures.empty()) parts << qs(l10n::localizedSyncError(l10n, report.failures.front().message));
  return parts.join(QStringLiteral(" · "));
}

// Measures all reports first and gives the header and every line the same columns, which keeps
// them aligned. An empty list yields the header alone.
std::vector<QWidget*> runsTable(const std::vector<engine::SyncReport>& reports, const l10n::AppLocalizations& l10n) {
  const auto columns = runColumns(reports, l10n);
  std::vector<QWidget*> rows{new TableHeader(columns, 28)};
  rows.front()->setObjectName(QStringLiteral("runs-header"));
  for (const auto& r : reports) {
    // Copied out of the report because the style function below is kept by the text block and may
    // run after the report is gone.
    const engine::SyncStatus status = r.status;
    // A result longer than its column takes a second line.
    auto* result = new TextBlock(statusLabel(status, l10n),
                                 [status](const NativeColors& c) { return resultStyle(c, status); }, {.maxLines = 2});
    // One cell per column, in the order of runColumns: finished, result, detail, took.
    std::vector<QWidget*> cells{line(stamp(r.startedAtMs), stampStyle), result, line(runDetail(r, l10n), detailStyle),
                                line(durationText(r.durationMs), tookStyle, Qt::AlignRight)};
    auto* row = new TableLine(columns, cells, {.height = 44});
    row->setObjectName(QStringLiteral("run-row"));
    rows.push_back(row);
  }
  return rows;
}

// Shows the title, the number of reports given and a chevron for the current state. The row keeps
// no open state of its own: a tap only calls `onToggle`, and the caller builds or updates the row
// with the new `expanded`.
QWidget* collapsedRuns(const std::vector<engine::SyncReport>& reports, bool expanded, Action onToggle,
                       const l10n::AppLocalizations& l10n) {
  auto* box = new QWidget;
  auto* l = new QHBoxLayout(box);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(Metrics::itemGap);
  l->addWidget(
      line(qs(l10n.recentRunsLabel()), [](const NativeColors& c) { return plainStyle(TypeSize::body, c.ink, 600); }));
  l->addWidget(line(qs(l10n.runsLastThreeDays(static_cast<int64_t>(reports.size()))),
                    [](const NativeColors& c) { return monoStyle(c, TypeSize::caption, c.inkTertiary); }));
  // The stretch takes the spare width, which pushes the chevron to the right edge.
  l->addStretch(1);
  l->addWidget(new UpDownChevron(expanded), 0, Qt::AlignVCenter);
  auto* row = new HairlineRow(box, {.onTap = std::move(onToggle),
                                    .padding = QMargins(Metrics::pageGutter, 0, Metrics::pageGutter, 0),
                                    .minHeight = 44,
                                    .semanticLabel = qs(l10n.recentRunsLabel()),
                                    .key = QStringLiteral("recent-runs-toggle")});
  return row;
}

// Puts the summary on the left and the start time on the right. The detail block may wrap, unlike
// the table's, so a long note makes the row taller and the time stays at its top.
QWidget* compactRunRow(const engine::SyncReport& report, bool first, const l10n::AppLocalizations& l10n) {
  auto* box = new QWidget;
  auto* l = new QHBoxLayout(box);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(Metrics::itemGap);
  auto* left = new QWidget;
  auto* ll = new QVBoxLayout(left);
  ll->setContentsMargins(0, 0, 0, 0);
  ll->setSpacing(Metrics::hairGap);
  const bool ok = report.status == engine::SyncStatus::ok;
  // An ok run gets no status line; its detail is drawn in the main ink instead of the muted one,
  // since it is then the row's only text on the left.
  if (!ok) {
    // The pointer is captured by value, so the style function needs nothing of the report later
    // on.
    const ColorRole color = report.status == engine::SyncStatus::failed ? &NativeColors::danger : &NativeColors::warn;
    ll->addWidget(line(statusLabel(report.status, l10n),
                       [color](const NativeColors& c) { return plainStyle(TypeSize::body, c.*color, 600); }));
  }
  auto* detail = new TextBlock(runDetail(report, l10n), [ok](const NativeColors& c) {
    return monoStyle(c, TypeSize::caption, ok ? c.ink : c.inkTertiary);
  });
  ll->addWidget(detail);
  l->addWidget(left, 1);
  l->addWidget(line(hhmm(report.startedAtMs),
                    [](const NativeColors& c) { return monoStyle(c, TypeSize::caption, c.inkTertiary); }),
               0, Qt::AlignTop);
  auto* row = new HairlineRow(
      box, {.padding = QMargins(Metrics::gutter, 11, Metrics::gutter, 11), .topRule = first, .minHeight = 44});
  row->setObjectName(QStringLiteral("run-row"));
  return row;
}

}  // namespace tw::ui::pairing_detail
