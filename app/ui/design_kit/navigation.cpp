/*
 * Builds a tab bar and a segmented grid out of Tappable cells that share the width of a
 * QHBoxLayout with equal stretch. A cell paints its icon or text according to checked() and
 * reports its position when tapped. The tab bar hands that position on and keeps the selection it
 * was built with. The grid compares it with selected_ to choose between onReselect_ and
 * onChanged_, and its marked cell moves only through setSelectedIndex, which updates the existing
 * cells.
 */
#include "app/ui/design_kit/navigation.h"

#include <QHBoxLayout>
#include <QPainter>
#include <cmath>

#include "app/ui/theme/metrics.h"

namespace tw::ui {
namespace {

// One tab, 42 high: the icon takes the top 20 pixels and a one-line label starts at 27. Colour and
// weight are picked from checked() at paint time, so a change of state needs a repaint.
class TabCell : public Tappable {
 public:
  TabCell(TabItem item, bool selected, QWidget* parent) : Tappable(parent), item_(std::move(item)) {
    setObjectName(item_.key);
    setAccessibleName(item_.label);
    setTapRole(TapRole::tab);
    setChecked(selected);
    // Ignored keeps the label out of the width calculation: with equal stretch, four tabs in 320
    // pixels get 80 each however long their labels are.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(42);
    setPaintsFeedback(false);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const NativeColors& c = NativeColors::of(this);
    // The tint goes down first so that the icon and label lie on top of it; this override replaces
    // Tappable::paintEvent, which would otherwise paint it.
    paintFeedback(p, rect());
    const bool on = checked();
    paintIcon(p, item_.icon, QRectF(0, 0, width(), 20), 20, on ? c.accent : c.inkSecondary);
    const TextStyle s = plainStyle(10.5, on ? c.ink : c.inkSecondary, on ? 600 : 400);
    drawText(p, QRectF(2, 27, width() - 4, s.lineBox()), item_.label, s, {.align = Qt::AlignHCenter, .wrap = false});
  }

 private:
  TabItem item_;
};

// One choice of the grid: a label, with an optional glyph beside or above it. Both heightForWidth
// and paintEvent go through placeAt, so the height asked for and the painted positions follow the
// same rules; a change to the padding belongs there.
class SegmentCell : public Tappable {
 public:
  SegmentCell(SegmentItem item, bool selected, const SegmentedGridStyle& style, QWidget* parent)
      : Tappable(parent), item_(std::move(item)), style_(style) {
    setAccessibleName(item_.label);
    setTapRole(TapRole::cell);
    setChecked(selected);
    setMinimumHeight(static_cast<int>(std::ceil(style_.cellHeight)));
    // The layout ignores the hinted width but still respects the minimum width set below, which is
    // how a long word gets more room than an equal share.
    QSizePolicy policy(QSizePolicy::Ignored, style_.fillHeight ? QSizePolicy::Expanding : QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setPaintsFeedback(false);
    // Its longest word whole under its glyph: the row gives this cell the
    // width and the others share the rest.
    setMinimumWidth(static_cast<int>(std::ceil(widestWord() + (item_.glyph ? 20 : 16))));
  }
  QSize sizeHint() const override {
    const qreal pad = item_.glyph ? 20 + 22 : 16;
    const int w = static_cast<int>(std::ceil(naturalWidth(item_.label, measureStyle()) + pad));
    return {w, heightForWidth(w)};
  }
  bool hasHeightForWidth() const override { return true; }
  // A label too long for the cell takes a second line; one whose word is
  // too long beside its glyph goes under the glyph. The cell grows for
  // either rather than set the label smaller.
  int heightForWidth(int width) const override {
    // Height 0 asks placeAt for the natural height, and cellHeight is the floor. Without a glyph,
    // a 17 high line needs 17 + 12 = 29 and the cell stays at 44; two lines need 34 + 12 = 46 and
    // it grows.
    return static_cast<int>(std::ceil(std::max(style_.cellHeight, placeAt(width, 0).height)));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const NativeColors& c = NativeColors::of(this);
    const bool on = checked();
    // A ColorRole is a pointer to a member of NativeColors, so the fill is looked up in the
    // current palette at each paint. The selected tint wins over the style's background.
    p.fillRect(rect(), on ? c.accentSoft : (style_.background ? c.*(*style_.background) : c.surface));
    paintFeedback(p, rect());
    const TextStyle label = plainStyle(style_.labelSize, on ? c.accent : c.inkSecondary, on ? 600 : 400);
    const Placement at = placeAt(width(), height());
    if (item_.glyph)
      drawText(p, at.glyph, *item_.glyph, monoStyle(c, 14, on ? c.accent : c.inkTertiary), {.wrap = false});
    drawLabel(p, at.label, item_.label, label, item_.glyph ? Qt::AlignLeft : Qt::AlignHCenter, 2);
  }

 private:
  // Measured in the selected weight, so that choosing another segment
  // never changes the cell's layout.
  TextStyle measureStyle() const { return plainStyle(style_.labelSize, {}, 600); }
  // The widest of the label's words as the user reads them: between
  // blanks (a Japanese label without one is one word).
  qreal widestWord() const {
    qreal widest = 0;
    // Skipping empty parts makes double blanks harmless; a label without words gives 0.
    for (const QString& word : item_.label.split(' ', Qt::SkipEmptyParts))
      widest = std::max(widest, naturalWidth(word, measureStyle()));
    return widest;
  }
  // The fixed light palette makes the measured width independent of the theme the widget is shown
  // in.
  qreal glyphWidth() const {
    return item_.glyph ? naturalWidth(*item_.glyph, monoStyle(NativeColors::light(), 14)) : 0;
  }
  struct Placement {
    QRectF glyph;
    QRectF label;
    qreal height = 0;  // what the cell needs
  };
  // Where the glyph and the label go in a cell `width` wide and `height`
  // high (0: as high as it needs). Glyph cells: padding 10 left and right,
  // 12 above and 13 below.
  Placement placeAt(int width, int height) const {
    const TextStyle s = measureStyle();
    // Capped at two lines: a still longer label does not make the cell any higher.
    const auto labelHeight = [&](qreal w) { return measureText(item_.label, s, w, {.maxLines = 2}).height(); };
    Placement at;
    if (!item_.glyph) {
      at.height = labelHeight(width - 16.0) + 12;
      at.label = QRectF(8, 0, width - 16.0, height > 0 ? height : at.height);
      return at;
    }
    const qreal glyphBox = monoStyle(NativeColors::light(), 14).lineBox();
    // The label starts after 10 of padding, the glyph and a gap of 8. With a glyph 9 wide, x is 27
    // and a cell of 120 leaves 120 - 27 - 10 = 83: a widest word of 83 stays beside the glyph, one
    // of 84 goes below.
    const qreal x = 10 + glyphWidth() + 8;
    if (widestWord() <= width - x - 10) {
      const qreal inner = std::max(glyphBox, labelHeight(width - x - 10));
      at.height = 12 + inner + 13;
      const qreal h = height > 0 ? height : at.height;
      // Centres the glyph in the height left between the paddings, 25 being 12 + 13. In a cell 44
      // high with a glyph box of 17, the top is 12 + (19 - 17) / 2 = 13.
      at.glyph = QRectF(10, 12 + (h - 25 - glyphBox) / 2, glyphWidth() + 1, glyphBox);
      at.label = QRectF(x, 12, width - x - 10, h - 25);
      return at;
    }
    // Under the glyph, the label has the cell's whole width.
    const qreal below = 12 + glyphBox + 4;
    // With a glyph box of 17, below is 33, and two lines of 17 make 33 + 34 + 13 = 80. If the cell
    // is given more, the glyph stays at the top and the label's box takes the extra.
    at.height = below + labelHeight(width - 20.0) + 13;
    at.glyph = QRectF(10, 12, glyphWidth() + 1, glyphBox);
    at.label = QRectF(10, below, width - 20.0, (height > 0 ? height : at.height) - below - 13);
    return at;
  }

  SegmentItem item_;
  SegmentedGridStyle style_;
};

}  // namespace

AppTabBar::AppTabBar(std::vector<TabItem> items, int selectedIndex, std::function<void(int)> onSelect, QWidget* parent)
    : QWidget(parent), selected_(selectedIndex) {
  setObjectName(QStringLiteral("appTabBar"));
  auto* row = new QHBoxLayout(this);
  row->setSpacing(0);
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    auto* cell = new TabCell(items[static_cast<std::size_t>(i)], i == selectedIndex, this);
    // The handler holds its own copy of onSelect and no pointer to the bar, so onSelect may
    // replace the bar while it runs.
    cell->setOnTap([onSelect, i] {
      if (onSelect) onSelect(i);
    });
    row->addWidget(cell, 1);
  }
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void AppTabBar::showEvent(QShowEvent* event) {
  // The bottom inset depends on the window, known once shown.
  layout()->setContentsMargins(0, 12, 0, static_cast<int>(bottomInset(this)));
  // Top margin, TabCell's fixed height and the inset, cut to whole pixels: an inset of 34 gives
  // 88. sizeHint repeats the sum, so a new cell height or margin has to be changed in both.
  setFixedHeight(12 + 42 + static_cast<int>(bottomInset(this)));
  QWidget::showEvent(event);
}

QSize AppTabBar::sizeHint() const {
  return {320, 12 + 42 + static_cast<int>(bottomInset(this))};
}

void AppTabBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const NativeColors& c = NativeColors::of(this);
  p.fillRect(rect(), c.canvas);
  paintRule(p, rect(), Qt::TopEdge, c.hairline);
}

SegmentedGridBase::SegmentedGridBase(std::vector<SegmentItem> items, std::optional<int> selected,
                                     std::function<void(int)> onChanged, std::function<void()> onReselect,
                                     SegmentedGridStyle style, QWidget* parent)
    : QWidget(parent),
      selected_(selected),
      style_(std::move(style)),
      onChanged_(std::move(onChanged)),
      onReselect_(std::move(onReselect)) {
  setObjectName(style_.key);
  auto* row = new QHBoxLayout(this);
  // The margin and the spacing of 1 leave bare the pixels where paintEvent draws the frame and the
  // dividers; the cells, being children, would paint over them otherwise.
  row->setContentsMargins(1, 1, 1, 1);
  row->setSpacing(1);
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    const bool on = selected_ && *selected_ == i;
    auto* cell = new SegmentCell(items[static_cast<std::size_t>(i)], on, style_, this);
    // A key of "mode" names the cells "mode-0", "mode-1" and so on.
    if (!style_.key.isEmpty()) cell->setObjectName(style_.key + "-" + QString::number(i));
    // A tap on the current choice goes to onReselect_ if there is one, else to onChanged_ with the
    // same index. selected_ stays as it is until the owner calls setSelectedIndex.
    cell->setOnTap([this, i] {
      // Copies: either may replace this grid.
      if (selected_ == i && onReselect_) {
        auto reselect = onReselect_;
        reselect();
      } else if (onChanged_) {
        auto changed = onChanged_;
        changed(i);
      }
    });
    row->addWidget(cell, 1);
  }
  QSizePolicy policy(QSizePolicy::Expanding, style_.fillHeight ? QSizePolicy::Expanding : QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// Changes the display only and calls neither callback. With no value, or an index that no cell
// has, all cells end up unchecked.
void SegmentedGridBase::setSelectedIndex(std::optional<int> selected) {
  if (selected == selected_) return;
  selected_ = selected;
  const auto all = cells();
  for (int i = 0; i < all.size(); ++i) {
    all[i]->setChecked(selected_ == i);
    // setChecked only stores the flag, so the repaint has to be asked for.
    all[i]->update();
  }
}

// The position in this list serves as the cell's index. That holds because the constructor creates
// the cells in order and they are the grid's only direct Tappable children; adding another or
// raising a cell would shift it.
QList<Tappable*> SegmentedGridBase::cells() const {
  return findChildren<Tappable*>(Qt::FindDirectChildrenOnly);
}

void SegmentedGridBase::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const NativeColors& c = NativeColors::of(this);
  const QColor frame = style_.border ? c.*(*style_.border) : c.hairline;
  p.setPen(QPen(frame, 1));
  // Half a pixel inwards puts the 1 wide pen exactly on the outermost pixels: a width of 100 is
  // drawn from 0.5 to 99.5.
  p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  const auto all = cells();
  // Starts at 1 because a divider fills the gap to the left of its cell, and the first cell has
  // the frame there.
  for (int i = 1; i < all.size(); ++i)
    p.fillRect(QRectF(all[i]->geometry().left() - 1, 1, 1, height() - 2), c.hairline);
}

}  // namespace tw::ui
