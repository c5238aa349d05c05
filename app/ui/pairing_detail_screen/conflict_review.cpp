// The conflict sections of the pairing page: the single-conflict card and
// the bulk review with its apply bar.
#include <QDateTime>
#include <QFontMetricsF>
#include <QFuture>
#include <QHash>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrent>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>

#include <qcoro/qcorofuture.h>

#include "app/l10n/localized_sync_error.h"
#include "app/services/provider_factory/provider_factory.h"
#include "app/state/pairing_status.h"
#include "app/state/startup_values.h"
#include "app/state/sync_values.h"
#include "app/ui/design_kit/launch.h"
#include "app/ui/design_kit/lazy_rows.h"
#include "app/ui/design_kit/navigation.h"
#include "app/ui/design_kit/rebuild_host.h"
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
    // The pen is one unit wide and centred on its path, so the half-unit inset puts the stroke on
    // the outermost pixels. A 100 by 40 box is outlined from 0.5 to 99.5 and 0.5 to 39.5; without
    // the inset half of the line would fall outside the widget or be clipped.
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
  // The text is a copy of the caller's, so replacing in place leaves the original alone. One
  // character stands for one, so the length stays the same.
  return text.replace(QChar('\n'), QChar::LineSeparator);
}

// One monospaced line made of parts in different inks, cut with an
// ellipsis where it runs out of room.
class PartsLine : public QWidget {
 public:
  // Each part names its ink as a member of the palette rather than as a colour, so paintEvent
  // looks it up in the palette current at that moment.
  explicit PartsLine(std::vector<std::pair<QString, ColorRole>> parts) : parts_(std::move(parts)) {
    // With the width ignored, a long text cannot widen the layout around it; the line takes what
    // it is given and paintEvent cuts the rest.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // One height serves the whole line, since the parts share a font and size and differ in ink
    // alone.
    setFixedHeight(static_cast<int>(std::ceil(style(NativeColors::light(), &NativeColors::ink).lineBox())));
    QString all;
    for (const auto& [text, color] : parts_) all += text;
    // The parts are painted, not held in child labels, so the joined text is set as the name for
    // assistive tools. It stays whole even where the painted line is cut.
    setAccessibleName(all);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const NativeColors& c = NativeColors::of(this);
    // Each part is offered all the room the earlier ones left. At a width of 200, a first part of
    // 50 leaves 150; a second one of 180 is cut to that, x moves on to 230, and the next part
    // finds a room of -30 and ends the loop.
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
  // Static because the constructor needs it for the height before there is anything to paint;
  // paintEvent uses it again with the current palette, so measuring and drawing share one font.
  static TextStyle style(const NativeColors& c, ColorRole color) { return monoStyle(c, TypeSize::caption, c.*color); }
  std::vector<std::pair<QString, ColorRole>> parts_;
};

// A text that never wraps and never asks for width: the horizontal policy is ignored, so a long
// path is cut by its cell instead of pushing its neighbours aside. The key becomes the object
// name, empty if none is given.
QWidget* oneLine(const QString& text, StyleFn style, const QString& key = {}) {
  auto* t = new TextBlock(text, std::move(style), {.maxLines = 1, .wrap = false});
  t->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  t->setObjectName(key);
  return t;
}

// Lays widgets in a row, each with its stretch factor. The row widget becomes the parent of the
// items through its layout, and is itself without a parent until the caller places it.
QWidget* hbox(std::vector<std::pair<QWidget*, int>> items, QMargins margins = {}, int spacing = 12) {
  auto* w = new QWidget;
  auto* l = new QHBoxLayout(w);
  l->setContentsMargins(margins);
  l->setSpacing(spacing);
  for (auto& [item, stretch] : items) {
    // A null widget stands for empty stretching space, with the number as its weight.
    if (item)
      l->addWidget(item, stretch);
    else
      l->addStretch(stretch);
  }
  return w;
}

// A version's size and time on disk; none when it is missing. Any thread.
std::optional<QString> describeFile(const std::string& localRoot, const std::string& relPath) {
  std::error_code ec;
  std::filesystem::path path;
  try {
    path = engine::localPathFor(localRoot, relPath);
  } catch (const std::exception&) {
    // A path that cannot be mapped under the local root is reported like a missing file, so the
    // exception does not leave the worker or the page's build.
    return std::nullopt;
  }
  // The error code overload keeps a vanished or unreadable file from throwing. A folder standing
  // where the file should be also counts as missing.
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return std::nullopt;
  const auto size = std::filesystem::file_size(path, ec);
  const auto mtime = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  // The file clock's epoch is left to the implementation, so the time is converted to the system
  // clock first, which counts from 1970.
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::file_clock::to_sys(mtime).time_since_epoch())
          .count();
  // Rounds down to whole milliseconds on both sides of 1970, where plain division would round
  // negative values towards zero. 1999 gives 1, -1 gives -1, -1000 gives -1 and -1001 gives -2.
  const int64_t ms = micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
  return fmtBytes(static_cast<int64_t>(size)) + QStringLiteral(" · ") + hhmm(ms);
}

// The widest of `texts`, each distinct text measured once: the versions of
// thousands of files repeat a few sizes and minutes.
qreal widestDistinct(const QStringList& texts, const TextStyle& style) {
  QStringList distinct = texts;
  // Works on the copy. The caller's list has to keep its repeats, since the rows find their text
  // in it by index.
  distinct.removeDuplicates();
  return widestText(distinct, style);
}

// The desktop choice control's width: three cells as wide as the longest
// choice of any language (measured selected, in its heavier weight) with
// their padding, the dividers between them and the frame.
qreal choiceColumnWidth() {
  // Measured at the first call and kept for the life of the process. That works across a change of
  // language because the longest label of all languages is what counts.
  static const qreal width = [] {
    const QStringList choices = inEveryLanguage([](const l10n::AppLocalizations& l) {
      return qs(l.mineChoice()) + '\n' + qs(l.theirsChoice()) + '\n' + qs(l.bothChoice());
    });
    // The callback gives one string for each language, so the three labels travel joined by line
    // breaks and are taken apart here, to be measured singly.
    QStringList each;
    for (const QString& c : choices) each << c.split('\n');
    // Each cell adds 16 to the widest label, then come 2 for the two dividers and 2 for the frame.
    // A widest label of 50 gives 3 * 66 + 4 = 202.
    return 3 * (widestText(each, plainStyle(TypeSize::caption, {}, 600)) + 16) + 2 + 2;
  }();
  return width;
}

// The apply button's width on the desktop: its label on one line in the
// longest language, for the counts of its plural forms and this one.
qreal applyButtonWidth(int64_t count) {
  // The counts 1, 2, 5 and 21 reach the plural forms of languages that have more than two, and the
  // real count adds its own number of digits. The label shown while applying is measured too, so
  // the button keeps its width when it changes over.
  const QStringList labels = inEveryLanguage([count](const l10n::AppLocalizations& l) {
    QStringList forms{qs(l.applyingAction())};
    for (const int64_t n : {int64_t{1}, int64_t{2}, int64_t{5}, int64_t{21}, count}) forms << qs(l.applyChoicesAction(n));
    return forms.join('\n');
  });
  QStringList each;
  for (const QString& forms : labels) each << forms.split('\n');
  // 24 is the room beside the label and 170 the least width. A widest label of 140 makes 164 and
  // so gives 170; one of 160 gives 184.
  return std::max<qreal>(170, widestText(each, plainStyle(14, {}, 600)) + 24);
}

}  // namespace

// Reads the disk on the calling thread. The single card calls it for just two files while it is
// built; the bulk review shows what checkFiles found on a worker instead.
QString PairingDetailScreen::describeLine(const data::Pairing& current, const std::string& relPath) const {
  return describeFile(current.localPath, relPath).value_or(qs(localizationsOf(this).missingValue()));
}

// What one file check found: conflict id -> its versions.
struct PairingDetailScreen::FileChecks {
  // In each pair the first version is the conflict copy, shown as yours, and the second the file
  // at the row's own path, shown as theirs.
  std::vector<std::pair<int64_t, Versions>> versions;
  // Each file name's width, as widestFileName measures it.
  QHash<QString, qreal> nameWidths;
};

namespace {

// The pointer, the future and the callback are taken by value, so they live in the coroutine's
// frame while it waits, whatever becomes of the caller's own.
QCoro::Task<> awaitFileChecks(QPointer<PairingDetailScreen> page, QFuture<PairingDetailScreen::FileChecks> checks,
                              std::function<void(const PairingDetailScreen::FileChecks&)> take) {
  const auto found = co_await checks;
  // The callback holds a bare pointer to the page, so it may run only while the page still exists.
  // Results for a closed page are dropped.
  if (page) take(found);
}

}  // namespace

// Gives the texts for yours and theirs from what the last file checks stored, without touching the
// disk. It tells two kinds of absence apart: a conflict not checked yet has two blank texts, while
// a checked one shows the missing text for the version that was not found.
std::pair<QString, QString> PairingDetailScreen::versionTexts(int64_t conflictId,
                                                              const l10n::AppLocalizations& l) const {
  auto it = versions_.find(conflictId);
  // Blank until the first check has found them.
  if (it == versions_.end()) return {};
  const QString missing = qs(l.missingValue());
  return {it->second.first.value_or(missing), it->second.second.value_or(missing)};
}

namespace {

// The file names' style in the review's table.
TextStyle fileNameStyle() {
  return plainStyle(TypeSize::body, NativeColors::light().ink);
}

}  // namespace

// Each name takes the first source that has it: the kept width, the estimate, or a real
// measurement made here. The result sizes the file column in desktopBulk.
qreal PairingDetailScreen::widestFileName(const QStringList& names) {
  // widestText's measure, each name's width kept for the next build. The
  // file checks measure the names on their worker; until they are in, a
  // name in the text face counts as the sum of its letters' advances (off
  // by its kerning, a pixel or two), and only the others are measured here.
  const TextStyle style = fileNameStyle();
  // Reset on each call, so the flag speaks of the latest table alone. takeFileChecks reads it to
  // decide whether the columns must be measured again.
  fileNamesEstimated_ = false;
  // Made at the first estimate, so a build whose names all have kept widths does not set up font
  // metrics.
  std::optional<QFontMetricsF> metrics;
  // The advances are remembered across the names of this call: thousands of paths use a few dozen
  // letters, and each is measured once.
  QHash<char16_t, qreal> advances;
  // Returns nothing when a sum of advances would not be a fair guess. The limit at 0x0300 also
  // turns away surrogate halves, so characters outside the basic plane are measured as whole
  // strings.
  const auto estimate = [&](const QString& name) -> std::optional<qreal> {
    if (!metrics) metrics.emplace(style.font());
    qreal sum = 0;
    for (QChar ch : name) {
      // Past Latin, marks and scripts shape into other widths.
      if (ch.unicode() >= 0x0300) return std::nullopt;
      auto it = advances.constFind(ch.unicode());
      // A letter the font lacks is stored as -1, since another font would draw it with a width
      // unknown here. The mark is kept, so the next name containing it is turned away without
      // asking the font again.
      if (it == advances.constEnd())
        it = advances.insert(ch.unicode(), metrics->inFont(ch) ? metrics->horizontalAdvance(ch) : -1);
      if (*it < 0) return std::nullopt;
      sum += *it;
    }
    // Rounded up with one unit to spare: a sum of 120.3 gives 122.
    return std::ceil(sum) + 1;
  };
  qreal widest = 0;
  for (const QString& name : names) {
    if (auto it = fileNameWidths_.constFind(name); it != fileNameWidths_.constEnd()) {
      widest = std::max(widest, *it);
    } else if (auto guess = estimate(name)) {
      // The guess is not put among the kept widths. If it were, later builds would take it for a
      // measured one and the flag would stay down.
      fileNamesEstimated_ = true;
      widest = std::max(widest, *guess);
    } else {
      // Measured on the page's thread, which is the costly path, and therefore kept at once for
      // the next build.
      const qreal w = widestText({name}, style);
      fileNameWidths_.insert(name, w);
      widest = std::max(widest, w);
    }
  }
  // An empty list goes to widestText, so the column gets that function's own answer for no texts
  // rather than a bare 0.
  return names.isEmpty() ? widestText({}, style) : widest;
}

// Starts one background check of a list of conflicts: size and time of both versions, and the
// width of each file name. The results come back through awaitFileChecks to takeFileChecks on the
// page's thread.
void PairingDetailScreen::checkFiles(const ConflictList& rows, const data::Pairing& current) {
  checkedConflicts_ = rows;
  // A count rather than a flag, because a second check may start before the first is in;
  // takeFileChecks takes one off for each result.
  ++checking_;
  // The list is never changed once read, so the worker shares it.
  QFuture<FileChecks> checks =
      QtConcurrent::run([rows, root = current.localPath] {
        // The worker holds its own reference to the list and its own copy of the root, and never
        // touches the page, which may close while it runs.
        FileChecks found;
        found.versions.reserve(rows->size());
        // Conflict copy first, then the file itself; versionTexts and the rows rely on this order.
        for (const auto& row : *rows)
          found.versions.push_back({row.id, {describeFile(root, row.conflictRelPath), describeFile(root, row.relPath)}});
        // The names' widths too, off the loop: the style's fonts are made
        // here, on this thread.
        const TextStyle style = fileNameStyle();
        // Several conflicts can concern the same file, so a name already measured in this run is
        // skipped.
        for (const auto& row : *rows) {
          const QString name = qs(row.relPath);
          if (!found.nameWidths.contains(name)) found.nameWidths.insert(name, widestText({name}, style));
        }
        return found;
      });
  // The callback may capture the page directly, since awaitFileChecks calls it only after finding
  // the page alive.
  launch(awaitFileChecks(this, std::move(checks), [this](const FileChecks& found) { takeFileChecks(found); }));
}

// The widths go in before the redraw is asked for. The next build then finds the checked names
// among the kept widths, leaves the estimate flag down, and so the re-measuring comes to an end.
void PairingDetailScreen::takeFileChecks(const FileChecks& found) {
  --checking_;
  for (auto it = found.nameWidths.constBegin(); it != found.nameWidths.constEnd(); ++it)
    fileNameWidths_.insert(it.key(), it.value());
  // A table measured by estimated names is measured again.
  bool changed = fileNamesEstimated_;
  for (const auto& [id, versions] : found.versions) {
    auto& shown = versions_[id];
    if (shown != versions) {
      shown = versions;
      changed = true;
    }
  }
  if (!changed) return;
  ++versionsRevision_;
  scheduleRedraw();
}

// Expects at least one conflict, as it takes the first without looking. Its buttons resolve at
// once through resolveOne, with no choice kept and no apply step.
QWidget* PairingDetailScreen::singleCard(const View& v, bool compact) {
  const auto& l = v.l10n;
  const auto& row = v.conflicts->front();
  // resolveConflict holds the row's id in resolving_ from its start to its end, so the buttons
  // lose their action for that time, and likewise while the pairing syncs.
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
  // The conflict copy is described first and the file at its own path second, both read from disk
  // at each build of the card.
  auto* details =
      new TextBlock(withLineBreaks(qs(l.conflictVersionDetails(
                        v.deviceName, row.conflictRelPath, describeLine(v.pairing, row.conflictRelPath).toStdString(),
                        describeLine(v.pairing, row.relPath).toStdString()))),
                    [](const NativeColors& c) { return monoStyle(c, TypeSize::caption, c.inkSecondary); });
  details->setObjectName(QStringLiteral("conflict-details"));
  tl->addWidget(details);

  auto button = [&](const QString& label, ConflictResolution res, const char* key) {
    Action tap;
    // The row is captured by value, as the view it came from may be gone by the time of the tap.
    // When busy, the action stays empty. Keeping theirs first asks for confirmation in resolveOne.
    if (!busy) tap = [this, row, res] { launch(resolveOne(row, res)); };
    auto* b = new BlockButton({.label = label, .onTap = tap, .height = 44, .key = QString::fromLatin1(key)});
    if (compact) {
      // Three share a phone's width: the labels may not hold it open.
      b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
      b->setMinimumWidth(1);
    } else {
      // As wide as the label needs on one line, 118 the least: a fixed
      // width would wrap a longer label (one kana of a Japanese one).
      b->setFixedWidth(std::max(118, b->sizeHint().width()));
    }
    return b;
  };
  // On a phone the equal stretch factors give each button a third of the row after the gaps; on
  // the desktop a factor of 0 leaves each at its fixed width.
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

// Builds the three-way control for one conflict. A tap changes the page's choices_ through
// toggleChoice, and the control itself is brought up to date later by drawChoices.
QWidget* PairingDetailScreen::choiceControl(const data::ConflictRow& row, bool phone) {
  const auto& l = localizationsOf(this);
  // Left empty when the conflict has no choice yet, so that no segment starts out selected.
  std::optional<ConflictResolution> selected;
  if (auto it = choices_.find(row.id); it != choices_.end()) selected = it->second;
  // The callbacks keep the id and a guarded pointer instead of the row, so they depend neither on
  // the row's lifetime nor on the page still being there.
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
      [self, id] {
        if (!self) return;
        // The choice is looked up at the time of the call, since it may have changed after the
        // control was built. Toggling the value already held removes it, which is how a choice is
        // taken back.
        if (auto it = self->choices_.find(id); it != self->choices_.end()) self->toggleChoice(id, it->second);
      },
      {.background = &NativeColors::canvas,
       .cellHeight = phone ? 44.0 : 52.0,
       .labelSize = phone ? TypeSize::prose : TypeSize::caption,
       .border = &NativeColors::hairline,
       .fillHeight = !phone,
       .key = QStringLiteral("choice-%1").arg(id)});
  // Registered so drawChoices can change the selection without rebuilding the row. A row built
  // again replaces the entry under its id.
  choiceGrids_[id] = grid;
  return grid;
}

// Shows what applyChoices stored in failures_, one path and its error to a line. Both bulk layouts
// call it only when there is something to show.
QWidget* PairingDetailScreen::failureText() const {
  QStringList lines;
  for (const auto& [path, text] : failures_) lines << qs(path) + QStringLiteral(": ") + qs(text);
  // The replacement runs over the joined text, so line breaks inside an error message are turned
  // into separators as well.
  auto* t = new TextBlock(withLineBreaks(lines.join('\n')),
                          [](const NativeColors& c) { return plainStyle(TypeSize::prose, c.danger); });
  t->setObjectName(QStringLiteral("conflict-failures"));
  return t;
}

// The texts are passed in rather than looked up, so a row shows the very strings its columns were
// measured by.
QWidget* PairingDetailScreen::desktopConflictRow(const data::ConflictRow& row, const std::vector<TableColumn>& columns,
                                                 const QString& file, const QString& yours, const QString& theirs) {
  auto fileStyle = [](const NativeColors& c) { return plainStyle(TypeSize::body, c.ink); };
  auto tertiary = [](const NativeColors& c) { return monoStyle(c, TypeSize::caption, c.inkTertiary); };
  // The cells must stand in the order of the columns set up in desktopBulk: file, yours, theirs,
  // choice.
  std::vector<QWidget*> cells{oneLine(file, fileStyle), oneLine(yours, tertiary), oneLine(theirs, tertiary),
                              choiceControl(row, false)};
  auto* line = new TableLine(columns, cells, {.height = 52, .semanticLabel = qs(row.relPath), .stretch = true});
  line->setObjectName(QStringLiteral("conflict-row"));
  return line;
}

QWidget* PairingDetailScreen::compactConflictRow(const data::ConflictRow& row, const QString& mine,
                                                 const QString& theirs) {
  const auto& l = localizationsOf(this);
  auto* box = new QWidget;
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  auto* block = new QWidget;
  block->setObjectName(QStringLiteral("conflict-row"));
  auto* kl = new QVBoxLayout(block);
  kl->setContentsMargins(Metrics::gutter, Metrics::itemGap, Metrics::gutter, Metrics::itemGap);
  kl->setSpacing(Metrics::smallGap);
  kl->addWidget(oneLine(qs(row.relPath), [](const NativeColors& c) { return monoStyle(c, TypeSize::body, c.ink); }));
  // The parts are drawn end to end, so the spaces in the labels are the only gaps: one after each
  // label and three between the two versions.
  auto* versions = new PartsLine({{qs(l.yoursLabel()) + " ", &NativeColors::inkTertiary},
                                  {mine, &NativeColors::ink},
                                  {"   " + qs(l.theirsLabel()) + " ", &NativeColors::inkTertiary},
                                  {theirs, &NativeColors::ink}});
  versions->setObjectName(QStringLiteral("conflict-versions"));
  kl->addWidget(versions);
  kl->addSpacing(Metrics::lineGap);
  kl->addWidget(choiceControl(row, true));
  col->addWidget(block);
  // The rule lies outside the block named as the conflict row, so it runs the full width without
  // the block's margins.
  col->addWidget(new Hairline);
  return box;
}

// Builds the bar with the summary and the apply button, from the view's counts and the page's
// applying_ state. It is called for a new page and again by drawChoices when those values change.
QWidget* PairingDetailScreen::applyBar(const View& v, bool compact) {
  const auto& l = v.l10n;
  const auto total = static_cast<int64_t>(v.conflicts->size());
  // Remembers what this bar shows. drawChoices compares the same four values in the same order, so
  // one added here has to be added there too.
  barDrawn_ = {v.chosen, total, applying_, v.syncing};
  Action apply;
  // Without a choice, during an apply or during a sync, the button gets no action. applyChoices
  // checks applying_ again for itself.
  if (v.chosen > 0 && !applying_ && !v.syncing) apply = [this] { launch(applyChoices()); };
  auto* applyButton = new BlockButton({.label = applying_ ? qs(l.applyingAction()) : qs(l.applyChoicesAction(v.chosen)),
                                       .onTap = apply,
                                       .fill = &NativeColors::accent,
                                       .textColor = &NativeColors::onAccent,
                                       .height = compact ? 48.0 : 44.0,
                                       .key = "apply-choices"});
  if (compact) {
    applyButton->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // The summary takes the chosen, the total and the rest: 3 chosen of 10 leaves 7.
    auto* summary = new TextBlock(qs(l.chosenSummary(v.chosen, total, total - v.chosen)), [](const NativeColors& c) {
      return monoStyle(c, TypeSize::caption, c.inkSecondary);
    });
    summary->setObjectName(QStringLiteral("chosen-summary"));
    summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Summary and button share the width equally. The bottom margin follows the window's inset, so
    // the bar keeps clear of what the system places there.
    auto* bar = hbox({{summary, 1}, {applyButton, 1}}, QMargins(20, 12, 20, static_cast<int>(bottomInset(this))), 12);
    qobject_cast<QHBoxLayout*>(bar->layout())->setAlignment(summary, Qt::AlignVCenter);
    return bar;
  }
  // Depends on the count alone, so choices can be cleared even while others are being applied.
  Action clear;
  if (v.chosen > 0) clear = [this] { clearChoices(); };
  // Sized by the total, not by the number chosen, so the button does not change its width with
  // each choice made.
  applyButton->setFixedWidth(static_cast<int>(std::ceil(applyButtonWidth(total))));
  return hbox({{oneLine(
                    qs(l.chosenSummary(v.chosen, total, total - v.chosen)),
                    [](const NativeColors& c) { return monoStyle(c, TypeSize::caption, c.inkSecondary); },
                    QStringLiteral("chosen-summary")),
                1},
               {new HeaderAction({.label = qs(l.clearChoicesAction()), .onTap = clear, .key = "clear-choices"}), 0},
               {applyButton, 0}},
              QMargins(Metrics::pageGutter, Metrics::itemGap, Metrics::pageGutter, Metrics::itemGap), 12);
}

// Brings the built page up to date in place after a choice changed: the rows and the scroll
// position stay, while the controls get their selection and the bar is replaced if needed.
void PairingDetailScreen::drawChoices(const View& v) {
  for (const auto& [id, grid] : choiceGrids_) {
    auto* choice = static_cast<SegmentedGrid<ConflictResolution>*>(grid.data());
    // The entry outlives its control, whose pointer turns null once the row widget is destroyed.
    // The cast relies on choiceControl being what fills this map.
    if (!choice) continue;
    auto it = choices_.find(id);
    choice->setSelected(it == choices_.end() ? std::nullopt : std::optional(it->second));
  }
  const std::tuple<int64_t, int64_t, bool, bool> bar{v.chosen, static_cast<int64_t>(v.conflicts->size()), applying_,
                                                     v.syncing};
  // Changing a row from mine to theirs alters its control but none of the four values, so the bar
  // stays. A first choice raises the count from 0 to 1 and rebuilds it, in the layout the page was
  // built with.
  if (applyBar_ && bar != barDrawn_) applyBar_->set(applyBar(v, builtCompact_));
}

// Heading, column header, failures and apply bar stay fixed, and only the body between them
// scrolls. The column widths are settled here for all rows, though the rows themselves are built
// later.
QWidget* PairingDetailScreen::desktopBulk(const View& v) {
  const auto& l = v.l10n;
  const auto total = static_cast<int64_t>(v.conflicts->size());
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
  // These actions only record a choice for the open conflicts; files are not touched until the
  // choices are applied.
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
  auto tertiary = [](const NativeColors& c) { return monoStyle(c, TypeSize::caption, c.inkTertiary); };
  // The columns are measured by what the rows show (the versions as the
  // last file check found them); the choices keep theirs.
  auto files = std::make_shared<QStringList>();
  // The lists serve twice, for measuring the columns now and for filling rows later, so they are
  // held by shared pointers that the row builder keeps after this function has returned.
  auto yours = std::make_shared<QStringList>();
  auto theirs = std::make_shared<QStringList>();
  for (const auto& row : *v.conflicts) {
    *files << qs(row.relPath);
    const auto [mine, other] = versionTexts(row.id, l);
    *yours << mine;
    *theirs << other;
  }
  // Any palette would do, as only the widths of the texts are wanted.
  const NativeColors& measure = NativeColors::light();
  // The choice column prefers at least 210 but may shrink to what its labels need: a control of
  // 202 gives a width of 210 and a minimum of 202, one of 232 gives 232 for both.
  const std::vector<TableColumn> columns = {
      {.label = qs(l.fileColumn()), .flex = 1, .fullWidth = widestFileName(*files), .cuts = true},
      {.label = qs(l.yoursColumn(v.deviceName)),
       .width = 150,
       .fullWidth = widestDistinct(*yours, tertiary(measure)),
       .cuts = true},
      {.label = qs(l.theirsColumn(remote.toStdString())),
       .width = 150,
       .fullWidth = widestDistinct(*theirs, tertiary(measure)),
       .cuts = true},
      {.label = qs(l.keepColumn()), .width = std::max<qreal>(210, choiceColumnWidth()), .minWidth = choiceColumnWidth()}};
  col->addWidget(new TableHeader(columns, 30, &NativeColors::warnBorder));

  auto* body = new QWidget;
  auto* bl = new QVBoxLayout(body);
  bl->setContentsMargins(0, 0, 0, 0);
  bl->setSpacing(0);
  // A reference of its own to the list, captured by the row builder, which runs after the view
  // passed in may be gone.
  const ConflictList rows = v.conflicts;
  bl->addWidget(new LazyRows(static_cast<int>(rows->size()), [this, rows, columns, files, yours, theirs](int i) {
    return desktopConflictRow((*rows)[static_cast<std::size_t>(i)], columns, files->at(i), yours->at(i),
                              theirs->at(i));
  }));
  bl->addWidget(collapsedRuns(
      *v.reports, runsExpanded_, [this] { toggleRuns(); }, l));
  // The runs lie in the same scrolling body below the conflicts, and their table is built only
  // when unfolded.
  if (runsExpanded_)
    for (auto* w : runsTable(*v.reports, l)) bl->addWidget(w);
  // Takes up the spare height, so a short list stays at the top.
  bl->addStretch(1);
  col->addWidget(plainScrollArea(body), 1);

  // Outside the scroll area, so the failures remain in sight above the bar however far the list is
  // scrolled.
  if (!failures_.empty()) {
    auto* f = new QWidget;
    auto* fl = new QVBoxLayout(f);
    fl->setContentsMargins(Metrics::pageGutter, Metrics::controlGap, Metrics::pageGutter, Metrics::controlGap);
    fl->addWidget(failureText());
    col->addWidget(f);
  }
  col->addWidget(new Hairline);
  // The host stays in the layout while its content is exchanged, which lets drawChoices replace
  // the bar alone.
  applyBar_ = new RebuildHost;
  applyBar_->set(applyBar(v, false));
  col->addWidget(applyBar_.data());
  return page;
}

// The narrow layout has no columns, so no text is measured ahead and each row looks up its
// versions when it is built. It also leaves out the past runs that the desktop layout shows.
QWidget* PairingDetailScreen::compactBulk(const View& v) {
  const auto& l = v.l10n;
  const auto total = static_cast<int64_t>(v.conflicts->size());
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
  const ConflictList rows = v.conflicts;
  bl->addWidget(new LazyRows(static_cast<int>(rows->size()), [this, rows](int i) {
    const auto& row = (*rows)[static_cast<std::size_t>(i)];
    // The localizations are fetched again from the page, because the ones in the view may not last
    // until this row is built.
    const auto [mine, theirs] = versionTexts(row.id, localizationsOf(this));
    return compactConflictRow(row, mine, theirs);
  }));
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
  applyBar_ = new RebuildHost;
  applyBar_->set(applyBar(v, true));
  col->addWidget(applyBar_.data());
  return page;
}

// Gives the open conflicts one and the same resolution, replacing choices made singly before. The
// work is in memory alone; a redraw then shows it.
void PairingDetailScreen::chooseAll(ConflictResolution resolution) {
  for (const auto& c : *openConflicts())
    choices_[c.id] = resolution;
  scheduleRedraw();
}

// A tap on the choice already held removes it, and any other sets or replaces it. From none, mine
// gives mine; mine again gives none; theirs after mine gives theirs.
void PairingDetailScreen::toggleChoice(int64_t conflictId, ConflictResolution resolution) {
  auto it = choices_.find(conflictId);
  if (it != choices_.end() && it->second == resolution)
    choices_.erase(it);
  else
    choices_[conflictId] = resolution;
  scheduleRedraw();
}

// An apply under way reads this same map through liveChoices while the page is open, so conflicts
// it has not asked about yet will then have no choice.
void PairingDetailScreen::clearChoices() {
  choices_.clear();
  scheduleRedraw();
}

void PairingDetailScreen::toggleRuns() {
  runsExpanded_ = !runsExpanded_;
  scheduleRedraw();
}

}  // namespace tw::ui
