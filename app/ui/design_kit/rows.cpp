/*
 * Builds and paints the body blocks of the screens. The constructors fix sizes, margins and child
 * text blocks, and the paint handlers add what is not a child widget: rules, fills, icons and some
 * labels. Colours are looked up from NativeColors while painting, or by style functions given to
 * the text blocks, so none is stored here. Where a laid-out block paints a rule, its constructor
 * adds one pixel to the margin on that edge; the two must follow the same flag, or the child
 * covers the rule.
 */
#include "app/ui/design_kit/rows.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace tw::ui {
namespace {

// The style goes out as a function of the colours, so both kinds of section title share one
// definition without fixing a colour when they are built.
StyleFn eyebrow() {
  return [](const NativeColors& c) { return eyebrowStyle(c); };
}

}  // namespace

// The body reads `params_`, not `params`, which has been moved from by then. The layout makes
// `child` a child widget of the row, so the row deletes it.
HairlineRow::HairlineRow(QWidget* child, HairlineRowParams params, QWidget* parent)
    : Tappable(parent), child_(child), params_(std::move(params)) {
  setObjectName(params_.key);
  if (!params_.semanticLabel.isEmpty()) setAccessibleName(params_.semanticLabel);
  setTapRole(params_.onTap ? TapRole::button : TapRole::text);
  setOnTap(params_.onTap);
  auto* l = new QVBoxLayout(this);
  QMargins m = params_.padding;
  // Each rule gets its own pixel outside the padding: with a padding of 0 and the default bottom
  // rule, the bottom margin is 1.
  if (params_.topRule) m.setTop(m.top() + 1);
  if (params_.bottomRule) m.setBottom(m.bottom() + 1);
  l->setContentsMargins(m);
  l->addWidget(child_);
  // This is the height of the whole row, padding and rule pixels included, not of the child.
  if (params_.minHeight > 0) setMinimumHeight(params_.minHeight);
  // paintEvent calls paintFeedback itself, to place it over the hover fill and under the rules.
  setPaintsFeedback(false);
}

void HairlineRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const NativeColors& c = NativeColors::of(this);
  // Painted first, as the fill covers the whole rect and would hide the rules.
  if (tappable() && isHovered()) p.fillRect(rect(), c.sidebar);
  paintFeedback(p, rect());
  if (params_.topRule) paintRule(p, rect(), Qt::TopEdge, c.hairline);
  if (params_.bottomRule) paintRule(p, rect(), Qt::BottomEdge, c.hairline);
}

Hairline::Hairline(QWidget* parent, int indent) : QWidget(parent), indent_(indent) {
  setFixedHeight(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Hairline::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The indent shortens the left end only: with 16 in a 300-wide widget the rule covers x 16 to
  // 300.
  p.fillRect(QRect(indent_, 0, width() - indent_, 1), NativeColors::of(this).hairline);
}

Chevron::Chevron(QWidget* parent) : QWidget(parent) {
  setFixedSize(13, 13);
}

void Chevron::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintIcon(p, Icon::chevronRight, rect(), 13, NativeColors::of(this).fieldBorder);
}

SettingRow::SettingRow(SettingRowParams params, QWidget* parent) : Tappable(parent), params_(std::move(params)) {
  setObjectName(params_.key);
  // Reads as "Device: ada" with a value and as "Device" without one.
  setAccessibleName(params_.value ? params_.label + ": " + *params_.value : params_.label);
  setTapRole(params_.onTap ? TapRole::button : TapRole::text);
  setOnTap(params_.onTap);
  setFixedHeight(params_.height);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setPaintsFeedback(false);
}

// Places the parts from both ends: the chevron takes its room at the right, the label gets what it
// needs at the left, and the value has the space between.
void SettingRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const NativeColors& c = NativeColors::of(this);
  paintFeedback(p, rect());
  paintRule(p, rect(), Qt::TopEdge, c.hairline);
  const TextStyle label = plainStyle(14, params_.accentLabel ? c.accent : c.ink);
  qreal right = width() - 20;
  if (params_.onTap) {
    paintIcon(p, Icon::chevronRight, QRectF(right - 13, 0, 13, height()), 13, c.fieldBorder);
    // The chevron's 13 and a gap of 10. In a 360-wide row the right end moves from 340 to 317;
    // without an action it stays at 340.
    right -= 13 + 10;
  }
  // The extra 1 keeps rounding from wrapping a label that just fits. The label goes before the
  // value and is held back only by the row's own end.
  const qreal labelWidth = std::min<qreal>(naturalWidth(params_.label, label) + 1, right - 20);
  drawLabel(p, QRectF(20, 0, labelWidth, height()), params_.label, label);
  if (params_.value) {
    const TextStyle value =
        params_.monoValue ? monoStyle(c, 12.5) : plainStyle(params_.accentLabel ? 12 : 13, c.inkTertiary);
    // With the right end at 317 and a label 61 wide, the value starts at 93 and has 224. A label
    // that fills the row leaves it a width of 0, never a negative one.
    const qreal left = 20 + labelWidth + 12;
    // A long value takes a second line rather than an ellipsis.
    drawLabel(p, QRectF(left, 0, std::max<qreal>(0, right - left), height()), *params_.value, value, Qt::AlignRight);
  }
}

PrefsRow::PrefsRow(QString label, QWidget* child, bool alignTop, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(20);
  auto* text = new TextBlock(label, [](const NativeColors& c) { return plainStyle(13, c.inkSecondary); },
                             {.align = Qt::AlignRight});
  text->setFixedWidth(180);
  // The label starts 11 below the top and the stretch under it takes the remaining height, so a
  // tall control does not pull it down.
  if (alignTop) {
    auto* col = new QVBoxLayout;
    col->setContentsMargins(0, 11, 0, 0);
    col->addWidget(text);
    col->addStretch();
    row->addLayout(col);
    // The alignment is vertical only, so the control still fills the width: 400 in a 600-wide row,
    // after the label's 180 and the gap of 20.
    row->addWidget(child, 1, Qt::AlignTop);
  } else {
    row->addWidget(text, 0, Qt::AlignVCenter);
    row->addWidget(child, 1, Qt::AlignVCenter);
  }
}

PrefsSection::PrefsSection(QString title, QWidget* parent) : QWidget(parent) {
  auto* l = new QVBoxLayout(this);
  // The 1 is the pixel of the top rule, the 14 the space under it.
  l->setContentsMargins(0, 1 + 14, 0, 12);
  l->addWidget(new TextBlock(title.toUpper(), eyebrow(), {.wrap = false}));
}

void PrefsSection::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintRule(p, rect(), Qt::TopEdge, NativeColors::of(this).hairline);
}

Eyebrow::Eyebrow(QString text, QMargins padding, bool rule, QWidget* parent) : QWidget(parent), rule_(rule) {
  auto* l = new QVBoxLayout(this);
  if (rule_) padding.setTop(padding.top() + 1);
  l->setContentsMargins(padding);
  l->addWidget(new TextBlock(text.toUpper(), eyebrow(), {.wrap = false}));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Eyebrow::paintEvent(QPaintEvent*) {
  if (!rule_) return;
  QPainter p(this);
  paintRule(p, rect(), Qt::TopEdge, NativeColors::of(this).hairline);
}

// Only the painted text is upper-cased; the accessible name keeps the label as given.
DayBand::DayBand(QString label, QWidget* parent) : QWidget(parent), label_(label.toUpper()) {
  setAccessibleName(label);
  setFixedHeight(30);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void DayBand::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const NativeColors& c = NativeColors::of(this);
  p.fillRect(rect(), c.sidebar);
  paintRule(p, rect(), Qt::BottomEdge, c.hairline);
  const TextStyle s = eyebrowStyle(c);
  // Centred in the height above the bottom rule: of 30 pixels 29 count, so a line box of 15 starts
  // at 7.
  drawText(p, QRectF(30, (height() - 1 - s.lineBox()) / 2, width() - 60, s.lineBox()), label_, s, {.wrap = false});
}

StatusWord::StatusWord(QString word, ColorRole color, std::optional<QString> detail, QWidget* parent)
    : QWidget(parent) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  // A status longer than its column takes a second line.
  col->addWidget(new TextBlock(word, [color](const NativeColors& c) { return plainStyle(12, c.*color, 600); },
                               {.maxLines = 2, .align = Qt::AlignRight}),
                 0, Qt::AlignRight);
  // Without a detail the gap is left out too, so the word stands alone.
  if (detail) {
    col->addSpacing(6);
    col->addWidget(new TextBlock(*detail, [](const NativeColors& c) { return monoStyle(c, 11); },
                                 {.align = Qt::AlignRight, .wrap = false}),
                   0, Qt::AlignRight);
  }
}

EmptyState::EmptyState(Icon icon, QString title, QString body, QWidget* parent) : QWidget(parent), icon_(icon) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(40, 0, 40, 0);
  col->setSpacing(0);
  col->addStretch();
  // Keeps room for the icon, which is painted and not a widget: 26 for its height, 18 for the gap.
  // paintEvent subtracts the same two numbers, so they change together.
  col->addSpacing(26 + 18);
  // Has to be the first text block added, as paintEvent takes the first one it finds for the
  // title.
  col->addWidget(new TextBlock(title, [](const NativeColors& c) { return plainStyle(15, c.ink, 600); },
                               {.align = Qt::AlignHCenter}));
  col->addSpacing(8);
  col->addWidget(
      new TextBlock(body, [](const NativeColors& c) { return proseStyle(c, 12.5); }, {.align = Qt::AlignHCenter}));
  col->addStretch();
}

void EmptyState::paintEvent(QPaintEvent*) {
  // The icon sits 18 above the title, wherever the stretch put it.
  QPainter p(this);
  const auto* title = findChildren<TextBlock*>(Qt::FindDirectChildrenOnly).value(0);
  if (title == nullptr) return;
  // A title at 144 puts the icon at 100 to 126, which leaves 18 between them.
  const qreal top = title->geometry().top() - 18 - 26;
  paintIcon(p, icon_, QRectF(0, top, width(), 26), 26, NativeColors::of(this).fieldBorder);
}

FootNote::FootNote(QString text, QMargins padding, qreal size, QWidget* parent) : QWidget(parent) {
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(padding);
  // `size` is captured by value, because the style function is used after the constructor has
  // returned.
  l->addWidget(new TextBlock(text, [size](const NativeColors& c) { return proseStyle(c, size); }));
}

}  // namespace tw::ui
