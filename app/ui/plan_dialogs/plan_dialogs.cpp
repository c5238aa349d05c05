/*
 * Turns a sync plan into two modal sheets and hands back the user's answer. Each entry point is a
 * coroutine that passes a builder and its options to showNativeSheet and returns what the sheet
 * was popped with. The builder functions derive the texts from the plan first and capture them by
 * value, so the lambda that makes the widgets does not refer back to the caller's arguments. The
 * preview paints operations as LedgerRow widgets, while the delete guard shows the strings from
 * attentionLines as text blocks.
 */
#include "app/ui/plan_dialogs/plan_dialogs.h"

#include <QPainter>
#include <QVBoxLayout>

#include "app/ui/design_kit/rows.h"
#include "app/ui/native_sheet/native_sheet.h"
#include "app/ui/run_formats/run_formats.h"
#include "app/ui/theme/icons.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/metrics.h"

namespace tw::ui {
namespace {

using engine::OpKind;

constexpr int kSidePadding = 20;
// Width kept free for the mark; paths start at this x in every row, so they line up whatever the
// mark is.
constexpr int kMarkColumn = 22;
constexpr int kLedgerHeight = 26;
constexpr qreal kLedgerSize = 12;

// Conflicts do not count as deletions here. LedgerRow uses the answer for colours and the size
// column, attentionLines uses it to pick its paths.
bool deletes(OpKind kind) {
  return kind == OpKind::deleteRemote || kind == OpKind::deleteLocal;
}

// A column of body widgets with the sheet's side padding.
QWidget* padded(const std::vector<QWidget*>& children, int top = 0, int bottom = 0) {
  auto* box = new QWidget;
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(kSidePadding, top, kSidePadding, bottom);
  col->setSpacing(0);
  // The layout already belongs to `box`, so adding a child also makes `box` its parent and owner.
  for (QWidget* child : children) col->addWidget(child);
  return box;
}

// `color` is a pointer to member that is looked up in the palette handed to the style callback, so
// the line stores which role it has and not a fixed colour. An empty `key` leaves the object name
// unset.
QWidget* monoLine(const QString& text, ColorRole color, std::optional<qreal> height = {}, const QString& key = {}) {
  auto* block = new TextBlock(
      text, [color, height](const NativeColors& c) { return monoStyle(c, kLedgerSize, c.*color, height); },
      {.wrap = false});
  if (!key.isEmpty()) block->setObjectName(key);
  return block;
}

// The summary under the preview's title.
QString previewIntro(const engine::SyncPlan& plan, const l10n::AppLocalizations& l) {
  if (plan.ops.empty()) return qs(l.nothingToDo());
  // The suffix ends the sentence: a plain full stop without conflicts, otherwise a localized
  // clause such as ", 2 conflicts to copy-and-review." in English.
  const std::string suffix = plan.conflictCount() == 0 ? "." : l.previewConflicts(plan.conflictCount());
  return qs(
      l.previewSummary(plan.transferCount(), fmtBytes(plan.totalBytes()).toStdString(), plan.deleteCount(), suffix));
}

// `keep` labels the button that declines the deletions and `keepKey` becomes that button's key, so
// the two must be chosen together.
struct AttentionTexts {
  QString headline, body, keep, keepKey;
};

// Picks the wording by which sides lose files. Two local and three remote deletions give the mixed
// texts with both counts; the one-sided cases name only their own side.
AttentionTexts attentionTexts(const engine::SyncPlan& plan, const QString& folder, const l10n::AppLocalizations& l) {
  int64_t local = 0, remote = 0;
  for (const auto& op : plan.ops) {
    if (op.kind == OpKind::deleteLocal) ++local;
    if (op.kind == OpKind::deleteRemote) ++remote;
  }
  const std::string name = folder.toStdString();
  if (local >= 1 && remote >= 1)
    return {qs(l.deleteMixedHeadline(local, remote)), qs(l.deleteMixedBody(name)), qs(l.keepEverythingAction()),
            "keepEverythingAction"};
  // Both sides at once is ruled out above, so the local count alone separates the remaining cases.
  // The remote headline also needs the destination's total, as in "12 of 30 files on the
  // destination".
  if (local == 0)
    return {qs(l.deleteRemoteHeadline(plan.deleteCount(), plan.destinationCount)), qs(l.deleteRemoteBody(name)),
            qs(l.keepRemoteFilesAction()), "keepRemoteFilesAction"};
  return {qs(l.deleteLocalHeadline(local)), qs(l.deleteLocalBody(name)), qs(l.keepLocalFilesAction()),
          "keepLocalFilesAction"};
}

// The warning eyebrow above the delete guard's title.
class ReviewEyebrow : public QWidget {
 public:
  explicit ReviewEyebrow(QString text) : text_(std::move(text)) {
    setObjectName("reviewBeforeRun");
    setFixedHeight(14);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const auto& c = NativeColors::of(this);
    paintIcon(p, Icon::warning, QRectF(0, 0, 14, 14), 13, c.warn);
    // The text starts at x = 20, which leaves 6 pixels after the 14 pixel icon box.
    drawText(p, QRectF(20, 1, width() - 20, height()), text_, eyebrowStyle(c, c.warn), {.wrap = false});
  }

 private:
  QString text_;
};

}  // namespace

LedgerRow::LedgerRow(engine::SyncOp op, QWidget* parent) : QWidget(parent), op_(std::move(op)) {
  setObjectName("ledgerRow");
}

// The width is only a preference: minimumSizeHint allows 0, so a row can shrink in a narrow sheet
// while its height stays at 26.
QSize LedgerRow::sizeHint() const {
  return {320, kLedgerHeight};
}

// Draws the mark on the left and the size flush right, then gives the path whatever width is left
// between them. The size has to be measured before the path is drawn.
void LedgerRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const auto& c = NativeColors::of(this);
  const bool deletion = deletes(op_.kind);
  const QRectF mark(0, 0, kMarkColumn, height());
  const TextStyle markStyle = monoStyle(c, kLedgerSize, deletion ? c.danger : c.accent);
  // Centres one line box vertically in the row; the mark and the path share this offset and so sit
  // on the same line.
  const qreal top = (height() - markStyle.lineBox()) / 2;
  switch (op_.kind) {
    case OpKind::upload:
      drawText(p, mark.adjusted(0, top, 0, 0), QStringLiteral("\u2191"), markStyle, {.wrap = false});
      break;
    case OpKind::download:
      drawText(p, mark.adjusted(0, top, 0, 0), QStringLiteral("\u2193"), markStyle, {.wrap = false});
      break;
    case OpKind::conflict:
      paintIcon(p, Icon::warning, QRectF(0, 0, 13, height()), 13, c.warn);
      break;
    case OpKind::deleteRemote:
    case OpKind::deleteLocal:
      drawText(p, mark.adjusted(0, top, 0, 0), QStringLiteral("\u2715"), markStyle, {.wrap = false});
      break;
  }
  // Right edge available to the path. In a 320 wide row with a size text 60 wide, the size starts
  // at 260 and the edge moves to 248, so the path gets 248 - 22 = 226. Deletions show no size and
  // keep the full width.
  qreal right = width();
  if (!deletion) {
    const QString size = fmtBytes(op_.bytes);
    const TextStyle sizeStyle = monoStyle(c, kLedgerSize - 1, c.inkTertiary);
    const qreal w = naturalWidth(size, sizeStyle);
    drawText(p, QRectF(right - w, (height() - sizeStyle.lineBox()) / 2, w, height()), size, sizeStyle, {.wrap = false});
    right -= w + 12;
  }
  const TextStyle pathStyle = monoStyle(c, kLedgerSize, deletion ? c.inkTertiary : c.ink);
  // The clamp to 0 keeps the rectangle from getting a negative width when the row is narrower than
  // the mark and size together.
  drawText(p, QRectF(kMarkColumn, top, std::max<qreal>(0, right - kMarkColumn), height()),
           QString::fromStdString(op_.relPath), pathStyle, {.wrap = false});
}

// Needs two passes: whether a path gets a side label depends on the whole plan, so both sides must
// be known before the first line is built. Paths keep the plan's order.
std::vector<QString> attentionLines(const engine::SyncPlan& plan, const l10n::AppLocalizations& l) {
  bool hasLocal = false, hasRemote = false;
  for (const auto& op : plan.ops) {
    hasLocal = hasLocal || op.kind == OpKind::deleteLocal;
    hasRemote = hasRemote || op.kind == OpKind::deleteRemote;
  }
  const bool mixed = hasLocal && hasRemote;
  std::vector<QString> paths;
  for (const auto& op : plan.ops) {
    if (!deletes(op.kind)) continue;
    QString path = QString::fromStdString(op.relPath);
    if (mixed) path = qs(op.kind == OpKind::deleteLocal ? l.localSide() : l.remoteSide()) + ": " + path;
    paths.push_back(path);
  }
  std::vector<QString> lines;
  for (size_t i = 0; i < paths.size() && i < kAttentionPaths; ++i)
    lines.push_back(QStringLiteral("\u2212 ") + paths[i]);
  // Twelve deletions give six lines and a seventh counting the other 6; exactly six give no extra
  // line. The comparison also keeps the unsigned subtraction from wrapping.
  if (paths.size() > kAttentionPaths)
    lines.push_back(qs(l.andMore(static_cast<int64_t>(paths.size() - kAttentionPaths))));
  return lines;
}

namespace {

// The sheets' contents are made in plain functions: lambdas with captures
// built inside a coroutine frame are not safe with our compiler.
NativeSheet::Builder previewBuilder(engine::SyncPlan plan, const l10n::AppLocalizations& l) {
  // The intro and the empty flag must be taken before the plan is moved into the lambda below.
  const QString intro = previewIntro(plan, l);
  const bool empty = plan.ops.empty();
  return [plan = std::move(plan), intro, empty, l](NativeSheet& sheet) -> QWidget* {
    std::vector<QWidget*> rows;
    // A plan of 250 operations gives 200 rows and one line for the remaining 50.
    const size_t shown = std::min(plan.ops.size(), kPreviewRows);
    for (size_t i = 0; i < shown; ++i) rows.push_back(new LedgerRow(plan.ops[i]));
    if (plan.ops.size() > shown)
      rows.push_back(monoLine(qs(l.andMore(static_cast<int64_t>(plan.ops.size() - shown))), &NativeColors::inkTertiary,
                              2.0, "andMore"));
    std::vector<QWidget*> children;
    if (!rows.empty()) children.push_back(padded(rows, 0, 4));
    auto* note = new FootNote(qs(l.previewNotRunNote()), QMargins(kSidePadding, 10, kSidePadding, 14));
    note->setObjectName("previewNotRunNote");
    children.push_back(note);
    auto* introBlock = new TextBlock(intro, [](const NativeColors& c) { return proseStyle(c, TypeSize::body); });
    introBlock->setObjectName("previewSummary");
    // Stays unset for an empty plan, which leaves the run button without a tap handler; the close
    // button still answers false.
    Action run;
    if (!empty) run = [&sheet] { sheet.pop(true); };
    return new SheetScaffold({.title = qs(l.previewTitle()),
                              .intro = introBlock,
                              .children = children,
                              .actions = {{.label = qs(l.closeAction()),
                                           .onTap = [&sheet] { sheet.pop(false); },
                                           .style = SheetActionStyle::outlined,
                                           .key = "closeAction",
                                           .weight = 1},
                                          {.label = qs(l.runSyncAction()),
                                           .onTap = run,
                                           .style = SheetActionStyle::filled,
                                           .key = "runSyncAction",
                                           .weight = 1.4}},
                              .stackActions = false});
  };
}

// The plan is only borrowed, so it is reduced to texts, lines and a count here and never captured
// by the lambda.
NativeSheet::Builder attentionBuilder(const engine::SyncPlan& plan, const QString& pairingName,
                                      const l10n::AppLocalizations& l) {
  const AttentionTexts texts = attentionTexts(plan, pairingName, l);
  const std::vector<QString> lines = attentionLines(plan, l);
  const int64_t deleteCount = plan.deleteCount();
  return [texts, lines, deleteCount, l](NativeSheet& sheet) -> QWidget* {
    std::vector<QWidget*> rows;
    for (const QString& line : lines) rows.push_back(monoLine(line, &NativeColors::danger, 2.0));
    auto* body = new TextBlock(texts.body, [](const NativeColors& c) { return proseStyle(c, TypeSize::body); });
    body->setObjectName("attentionBody");
    return new SheetScaffold({.title = texts.headline,
                              .header = new ReviewEyebrow(qs(l.reviewBeforeRun()).toUpper()),
                              .intro = body,
                              .children = {padded(rows, 0, 12)},
                              .actions = {{.label = texts.keep,
                                           .onTap = [&sheet] { sheet.pop(false); },
                                           .style = SheetActionStyle::outlined,
                                           .key = texts.keepKey,
                                           .weight = 1},
                                          {.label = qs(l.deleteFilesAction(deleteCount)),
                                           .onTap = [&sheet] { sheet.pop(true); },
                                           .style = SheetActionStyle::danger,
                                           .key = "deleteFilesAction",
                                           .weight = 1}},
                              .stackActions = true});
  };
}

SheetOptions previewOptions() {
  return {.dismissible = true, .scrimHeight = 220};
}
// Not dismissible, so neither the scrim nor Escape can stand in for an answer to the deletions.
SheetOptions attentionOptions() {
  return {.dismissible = false, .scrimHeight = 240, .edgeColor = &NativeColors::warnBorder};
}

}  // namespace

// The plan is taken by value so that the coroutine owns it, then moved on into the builder.
QCoro::Task<std::optional<bool>> showPreviewDialog(QWidget* context, engine::SyncPlan plan) {
  co_return co_await showNativeSheet<bool>(context, previewBuilder(std::move(plan), localizationsOf(context)),
                                           previewOptions());
}

QCoro::Task<std::optional<bool>> showAttentionDialog(QWidget* context, engine::SyncPlan plan, QString pairingName) {
  co_return co_await showNativeSheet<bool>(context, attentionBuilder(plan, pairingName, localizationsOf(context)),
                                           attentionOptions());
}

}  // namespace tw::ui
