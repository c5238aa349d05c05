// The conflict sections of the pairing page: the single-conflict card and
// the bulk review with its apply bar.
#include <QDateTime>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>

#include "app/l10n/localized_sync_error.h"
#include "app/services/provider_factory/provider_factory.h"
#include "app/state/pairing_status.h"
#include "app/state/startup_values.h"
#include "app/state/sync_values.h"
#include "app/ui/design_kit/launch.h"
#include "app/ui/design_kit/navigation.h"
#include "app/ui/design_kit/rows.h"
#include "app/ui/design_kit/scroll_area.h"
#include "app/ui/design_kit/table.h"
#include "app/ui/pairing_detail_screen/detail_parts.h"
#include "app/ui/pairing_detail_screen/detail_view.h"
#include "app/ui/pairing_detail_screen/pairing_detail_screen.h"
#include "app/ui/pairing_detail_screen/run_history.h"
#include "app/ui/run_formats/run_formats.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/metrics.h"
#include "engine/src/util/hash.h"

namespace tw::ui {

using namespace pairing_detail;
using app::ConflictResolution;

namespace {

// A box outlined in the warn-border colour.
class WarnBox : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(QPen(NativeColors::of(this).warnBorder, 1));
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }
};

// A block with a rule in the warn-border colour along its top.
class WarnBanner : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    paintRule(p, rect(), Qt::TopEdge, NativeColors::of(this).warnBorder);
  }
};

// The text painter breaks lines only at the Unicode line separator.
QString withLineBreaks(QString text) {
  return text.replace(QChar('\n'), QChar::LineSeparator);
}

// One monospaced line made of parts in different inks, cut with an
// ellipsis where it runs out of room.
class PartsLine : public QWidget {
 public:
  explicit PartsLine(std::vector<std::pair<QString, ColorRole>> parts) : parts_(std::move(parts)) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(static_cast<int>(std::ceil(style(NativeColors::light(), &NativeColors::ink).lineBox())));
    QString all;
    for (const auto& [text, color] : parts_) all += text;
    setAccessibleName(all);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const NativeColors& c = NativeColors::of(this);
    qreal x = 0;
    for (const auto& [text, color] : parts_) {
      const TextStyle s = style(c, color);
      const qreal room = width() - x;
      if (room <= 0) break;
      const qreal w = naturalWidth(text, s);
      drawText(p, QRectF(x, 0, room, height()), text, s, {.maxLines = 1, .wrap = false});
      x += w;
    }
  }

 private:
  static TextStyle style(const NativeColors& c, ColorRole color) { return monoStyle(c, TypeSize::caption, c.*color); }
  std::vector<std::pair<QString, ColorRole>> parts_;
};

QWidget* oneLine(const QString& text, StyleFn style, const QString& key = {}) {
  auto* t = new TextBlock(text, std::move(style), {.maxLines = 1, .wrap = false});
  t->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  t->setObjectName(key);
  return t;
}

QWidget* hbox(std::vector<std::pair<QWidget*, int>> items, QMargins margins = {}, int spacing = 12) {
  auto* w = new QWidget;
  auto* l = new QHBoxLayout(w);
  l->setContentsMargins(margins);
  l->setSpacing(spacing);
  for (auto& [item, stretch] : items) {
    if (item)
      l->addWidget(item, stretch);
    else
      l->addStretch(stretch);
  }
  return w;
}

}  // namespace

QString PairingDetailScreen::describeLine(const data::Pairing& current, const std::string& relPath) const {
  std::error_code ec;
  std::filesystem::path path;
  try {
    path = engine::localPathFor(current.localPath, relPath);
  } catch (const std::exception&) {
    return qs(localizationsOf(this).missingValue());
  }
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return qs(localizationsOf(this).missingValue());
  const auto size = std::filesystem::file_size(path, ec);
  const auto mtime = std::filesystem::last_write_time(path, ec);
  if (ec) return qs(localizationsOf(this).missingValue());
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::file_clock::to_sys(mtime).time_since_epoch())
          .count();
  const int64_t ms = micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
  return fmtBytes(static_cast<int64_t>(size)) + QStringLiteral(" · ") + hhmm(ms);
}

QWidget* PairingDetailScreen::singleCard(const View& v, bool compact) {
  const auto& l = v.l10n;
  const auto& row = v.conflicts.front();
  const bool busy = resolving_.contains(row.id) || v.syncing;
  auto* card = new QWidget;
  card->setObjectName(QStringLiteral("single-conflict"));
  auto* col = new QVBoxLayout(card);
  col->setContentsMargins(compact ? Metrics::gutter : Metrics::pageGutter, 20,
                          compact ? Metrics::gutter : Metrics::pageGutter, Metrics::lineGap);
  col->setSpacing(Metrics::groupGap);
  auto* warnHead =
      oneLine(qs(l.conflictsOpenHeading(1)).toUpper(), [](const NativeColors& c) { return eyebrowStyle(c, c.warn); });
  if (compact) {
    col->addWidget(warnHead);
  } else {
    auto* kept = new TextBlock(qs(l.bothVersionsKept()).toUpper(),
                               [](const NativeColors& c) { return eyebrowStyle(c, c.inkTertiary); },
                               {.maxLines = 1, .align = Qt::AlignRight, .wrap = false});
    col->addWidget(hbox({{warnHead, 1}, {kept, 0}}, {}, 12));
  }
  auto* box = new WarnBox;
  auto* texts = new QWidget;
  auto* tl = new QVBoxLayout(texts);
  tl->setContentsMargins(0, 0, 0, 0);
  tl->setSpacing(Metrics::smallGap);
  tl->addWidget(oneLine(qs(row.relPath), [](const NativeColors& c) { return plainStyle(TypeSize::lead, c.ink, 600); }));
  auto* details =
      new TextBlock(withLineBreaks(qs(l.conflictVersionDetails(
                        v.deviceName, row.conflictRelPath, describeLine(v.pairing, row.conflictRelPath).toStdString(),
                        describeLine(v.pairing, row.relPath).toStdString()))),
                    [](const NativeColors& c) { return monoStyle(c, TypeSize::caption, c.inkSecondary); });
  details->setObjectName(QStringLiteral("conflict-details"));
  tl->addWidget(details);

  auto button = [&](const QString& label, ConflictResolution res, const char* key) {
    Action tap;
    if (!busy) tap = [this, row, res] { launch(resolveOne(row, res)); };
    auto* b = new BlockButton({.label = label, .onTap = tap, .height = 44, .key = QString::fromLatin1(key)});
    if (compact) {
      // Three share a phone's width: the labels may not hold it open.
      b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
      b->setMinimumWidth(1);
    } else
      b->setFixedWidth(118);
    return b;
  };
  auto* buttons =
      hbox({{button(qs(l.keepMineAction()), ConflictResolution::keepMine, "keep-mine"), compact ? 1 : 0},
            {button(qs(l.keepTheirsAction()), ConflictResolution::keepTheirs, "keep-theirs"), compact ? 1 : 0},
            {button(qs(l.keepBothAction()), ConflictResolution::keepBoth, "keep-both"), compact ? 1 : 0}},
           {}, 8);
  if (compact) {
    auto* bl = new QVBoxLayout(box);
    bl->setContentsMargins(14, Metrics::rowPadding, 14, Metrics::rowPadding);
    bl->setSpacing(Metrics::itemGap);
    bl->addWidget(texts);
    bl->addWidget(buttons);
  } else {
    auto* bl = new QHBoxLayout(box);
    bl->setContentsMargins(16, Metrics::rowPadding, 14, Metrics::rowPadding);
    bl->setSpacing(Metrics::blockGap);
    bl->addWidget(texts, 1);
    bl->addWidget(buttons, 0, Qt::AlignVCenter);
  }
  col->addWidget(box);
  return card;
}

QWidget* PairingDetailScreen::choiceControl(const data::ConflictRow& row, bool phone) {
  const auto& l = localizationsOf(this);
  std::optional<ConflictResolution> selected;
  if (auto it = choices_.find(row.id); it != choices_.end()) selected = it->second;
  const int64_t id = row.id;
  QPointer<PairingDetailScreen> self(this);
  auto* grid = new SegmentedGrid<ConflictResolution>(
      {{ConflictResolution::keepMine, qs(l.mineChoice())},
       {ConflictResolution::keepTheirs, qs(l.theirsChoice())},
       {ConflictResolution::keepBoth, qs(l.bothChoice())}},
      selected,
      [self, id](ConflictResolution r) {
        if (self) self->toggleChoice(id, r);
      },
      [self, id, selected] {
        if (self && selected) self->toggleChoice(id, *selected);
      },
      {.background = &NativeColors::canvas,
       .cellHeight = phone ? 44.0 : 52.0,
       .labelSize = phone ? TypeSize::prose : TypeSize::caption,
       .border = &NativeColors::hairline,
       .fillHeight = !phone,
       .key = QStringLiteral("choice-%1").arg(id)});
  return grid;
}

QWidget* PairingDetailScreen::failureText() const {
  QStringList lines;
  for (const auto& [path, text] : failures_) lines << qs(path) + QStringLiteral(": ") + qs(text);
  auto* t = new TextBlock(withLineBreaks(lines.join('\n')),
                          [](const NativeColors& c) { return plainStyle(TypeSize::prose, c.danger); });
  t->setObjectName(QStringLiteral("conflict-failures"));
  return t;
}

QWidget* PairingDetailScreen::desktopBulk(const View& v) {
  const auto& l = v.l10n;
  const auto total = static_cast<int64_t>(v.conflicts.size());
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("bulk-review"));
  auto* col = new QVBoxLayout(page);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  auto* texts = new QWidget;
  auto* tl = new QVBoxLayout(texts);
  tl->setContentsMargins(0, 0, 0, 0);
  tl->setSpacing(Metrics::smallGap);
  tl->addWidget(oneLine(qs(l.conflictsOpenHeading(total)).toUpper(),
                        [](const NativeColors& c) { return eyebrowStyle(c, c.warn); }));
  tl->addWidget(new TextBlock(qs(l.conflictChoicesHelp()),
                              [](const NativeColors& c) { return plainStyle(TypeSize::prose, c.inkTertiary); }));
  col->addWidget(hbox({{texts, 1},
                       {new HeaderAction({.label = qs(l.keepAllMineAction()),
                                          .onTap = [this] { chooseAll(ConflictResolution::keepMine); },
                                          .key = "keep-all-mine"}),
                        0},
                       {new HeaderAction({.label = qs(l.keepAllTheirsAction()),
                                          .onTap = [this] { chooseAll(ConflictResolution::keepTheirs); },
                                          .key = "keep-all-theirs"}),
                        0}},
                      QMargins(Metrics::pageGutter, 20, Metrics::pageGutter, Metrics::blockGap), 10));

  const QString remote = v.account ? qs(v.account->label) : qs(l.remoteFallback());
  auto fileStyle = [](const NativeColors& c) { return plainStyle(TypeSize::body, c.ink); };
  auto tertiary = [](const NativeColors& c) { return monoStyle(c, TypeSize::caption, c.inkTertiary); };
  // The columns are measured by what the rows show; the choices keep theirs.
  QStringList files, yours, theirs;
  for (const auto& row : v.conflicts) {
    files << qs(row.relPath);
    yours << describeLine(v.pairing, row.conflictRelPath);
    theirs << describeLine(v.pairing, row.relPath);
  }
  const NativeColors& measure = NativeColors::light();
  const std::vector<TableColumn> columns = {
      {.label = qs(l.fileColumn()), .flex = 1, .fullWidth = widestText(files, fileStyle(measure)), .cuts = true},
      {.label = qs(l.yoursColumn(v.deviceName)),
       .width = 150,
       .fullWidth = widestText(yours, tertiary(measure)),
       .cuts = true},
      {.label = qs(l.theirsColumn(remote.toStdString())),
       .width = 150,
       .fullWidth = widestText(theirs, tertiary(measure)),
       .cuts = true},
      {.label = qs(l.keepColumn()), .width = 210}};
  col->addWidget(new TableHeader(columns, 30, &NativeColors::warnBorder));

  auto* body = new QWidget;
  auto* bl = new QVBoxLayout(body);
  bl->setContentsMargins(0, 0, 0, 0);
  bl->setSpacing(0);
  for (std::size_t i = 0; i < v.conflicts.size(); ++i) {
    const auto& row = v.conflicts[i];
    std::vector<QWidget*> cells{oneLine(files[static_cast<int>(i)], fileStyle),
                                oneLine(yours[static_cast<int>(i)], tertiary),
                                oneLine(theirs[static_cast<int>(i)], tertiary), choiceControl(row, false)};
    auto* line = new TableLine(columns, cells, {.height = 52, .semanticLabel = qs(row.relPath), .stretch = true});
    line->setObjectName(QStringLiteral("conflict-row"));
    bl->addWidget(line);
  }
  bl->addWidget(collapsedRuns(
      v.reports, runsExpanded_, [this] { toggleRuns(); }, l));
  if (runsExpanded_)
    for (auto* w : runsTable(v.reports, l)) bl->addWidget(w);
  bl->addStretch(1);
  col->addWidget(plainScrollArea(body), 1);

  if (!failures_.empty()) {
    auto* f = new QWidget;
    auto* fl = new QVBoxLayout(f);
    fl->setContentsMargins(Metrics::pageGutter, Metrics::controlGap, Metrics::pageGutter, Metrics::controlGap);
    fl->addWidget(failureText());
    col->addWidget(f);
  }
  col->addWidget(new Hairline);
  Action clear;
  if (v.chosen > 0) clear = [this] { clearChoices(); };
  Action apply;
  if (v.chosen > 0 && !applying_ && !v.syncing) apply = [this] { launch(applyChoices()); };
  auto* applyButton = new BlockButton({.label = applying_ ? qs(l.applyingAction()) : qs(l.applyChoicesAction(v.chosen)),
                                       .onTap = apply,
                                       .fill = &NativeColors::accent,
                                       .textColor = &NativeColors::onAccent,
                                       .height = 44,
                                       .key = "apply-choices"});
  applyButton->setFixedWidth(170);
  col->addWidget(
      hbox({{oneLine(
                 qs(l.chosenSummary(v.chosen, total, total - v.chosen)),
                 [](const NativeColors& c) { return monoStyle(c, TypeSize::caption, c.inkSecondary); },
                 QStringLiteral("chosen-summary")),
             1},
            {new HeaderAction({.label = qs(l.clearChoicesAction()), .onTap = clear, .key = "clear-choices"}), 0},
            {applyButton, 0}},
           QMargins(Metrics::pageGutter, Metrics::itemGap, Metrics::pageGutter, Metrics::itemGap), 12));
  return page;
}

QWidget* PairingDetailScreen::compactBulk(const View& v) {
  const auto& l = v.l10n;
  const auto total = static_cast<int64_t>(v.conflicts.size());
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("bulk-review"));
  auto* col = new QVBoxLayout(page);
  col->setContentsMargins(0, Metrics::groupGap, 0, 0);
  col->setSpacing(0);

  auto* banner = new WarnBanner;
  auto* bn = new QVBoxLayout(banner);
  bn->setContentsMargins(Metrics::gutter, Metrics::rowPadding, Metrics::gutter, Metrics::rowPadding);
  bn->setSpacing(Metrics::smallGap);
  bn->addWidget(oneLine(qs(l.conflictsOpenPaused(total)).toUpper(),
                        [](const NativeColors& c) { return eyebrowStyle(c, c.warn); }));
  bn->addWidget(new TextBlock(qs(l.conflictChoicesHelp()), [](const NativeColors& c) { return proseStyle(c); }));
  col->addWidget(banner);
  col->addWidget(new ActionStrip({{.label = qs(l.keepAllMineAction()),
                                   .onTap = [this] { chooseAll(ConflictResolution::keepMine); },
                                   .key = "keep-all-mine"},
                                  {.label = qs(l.keepAllTheirsAction()),
                                   .onTap = [this] { chooseAll(ConflictResolution::keepTheirs); },
                                   .key = "keep-all-theirs"}}));

  auto* body = new QWidget;
  auto* bl = new QVBoxLayout(body);
  bl->setContentsMargins(0, 0, 0, 0);
  bl->setSpacing(0);
  for (const auto& row : v.conflicts) {
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("conflict-row"));
    auto* kl = new QVBoxLayout(block);
    kl->setContentsMargins(Metrics::gutter, Metrics::itemGap, Metrics::gutter, Metrics::itemGap);
    kl->setSpacing(Metrics::smallGap);
    kl->addWidget(oneLine(qs(row.relPath), [](const NativeColors& c) { return monoStyle(c, TypeSize::body, c.ink); }));
    const QString mine = describeLine(v.pairing, row.conflictRelPath);
    const QString theirs = describeLine(v.pairing, row.relPath);
    auto* versions = new PartsLine({{qs(l.yoursLabel()) + " ", &NativeColors::inkTertiary},
                                    {mine, &NativeColors::ink},
                                    {"   " + qs(l.theirsLabel()) + " ", &NativeColors::inkTertiary},
                                    {theirs, &NativeColors::ink}});
    versions->setObjectName(QStringLiteral("conflict-versions"));
    kl->addWidget(versions);
    kl->addSpacing(Metrics::lineGap);
    kl->addWidget(choiceControl(row, true));
    bl->addWidget(block);
    bl->addWidget(new Hairline);
  }
  bl->addStretch(1);
  col->addWidget(plainScrollArea(body), 1);
  if (!failures_.empty()) {
    auto* f = new QWidget;
    auto* fl = new QVBoxLayout(f);
    fl->setContentsMargins(Metrics::gutter, Metrics::controlGap, Metrics::gutter, Metrics::controlGap);
    fl->addWidget(failureText());
    col->addWidget(f);
  }
  col->addWidget(new Hairline);
  Action apply;
  if (v.chosen > 0 && !applying_ && !v.syncing) apply = [this] { launch(applyChoices()); };
  auto* applyButton = new BlockButton({.label = applying_ ? qs(l.applyingAction()) : qs(l.applyChoicesAction(v.chosen)),
                                       .onTap = apply,
                                       .fill = &NativeColors::accent,
                                       .textColor = &NativeColors::onAccent,
                                       .height = 48,
                                       .key = "apply-choices"});
  applyButton->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  auto* summary = new TextBlock(qs(l.chosenSummary(v.chosen, total, total - v.chosen)),
                                [](const NativeColors& c) { return monoStyle(c, TypeSize::caption, c.inkSecondary); });
  summary->setObjectName(QStringLiteral("chosen-summary"));
  summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* bar = hbox({{summary, 1}, {applyButton, 1}}, QMargins(20, 12, 20, static_cast<int>(bottomInset(this))), 12);
  qobject_cast<QHBoxLayout*>(bar->layout())->setAlignment(summary, Qt::AlignVCenter);
  col->addWidget(bar);
  return page;
}

void PairingDetailScreen::chooseAll(ConflictResolution resolution) {
  for (const auto& c : container_.read(app::appDatabaseProvider)->listOpenConflicts(pairing_.id))
    choices_[c.id] = resolution;
  scheduleRedraw();
}

void PairingDetailScreen::toggleChoice(int64_t conflictId, ConflictResolution resolution) {
  auto it = choices_.find(conflictId);
  if (it != choices_.end() && it->second == resolution)
    choices_.erase(it);
  else
    choices_[conflictId] = resolution;
  scheduleRedraw();
}

void PairingDetailScreen::clearChoices() {
  choices_.clear();
  scheduleRedraw();
}

void PairingDetailScreen::toggleRuns() {
  runsExpanded_ = !runsExpanded_;
  scheduleRedraw();
}

}  // namespace tw::ui
