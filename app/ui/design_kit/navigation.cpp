#include "app/ui/design_kit/navigation.h"

#include <QHBoxLayout>
#include <QPainter>
#include <cmath>

#include "app/ui/theme/metrics.h"

namespace tw::ui {
namespace {

class TabCell : public Tappable {
 public:
  TabCell(TabItem item, bool selected, QWidget* parent) : Tappable(parent), item_(std::move(item)) {
    setObjectName(item_.key);
    setAccessibleName(item_.label);
    setTapRole(TapRole::tab);
    setChecked(selected);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(42);
    setPaintsFeedback(false);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const NativeColors& c = NativeColors::of(this);
    paintFeedback(p, rect());
    const bool on = checked();
    paintIcon(p, item_.icon, QRectF(0, 0, width(), 20), 20, on ? c.accent : c.inkSecondary);
    const TextStyle s = plainStyle(10.5, on ? c.ink : c.inkSecondary, on ? 600 : 400);
    drawText(p, QRectF(2, 27, width() - 4, s.lineBox()), item_.label, s, {.align = Qt::AlignHCenter, .wrap = false});
  }

 private:
  TabItem item_;
};

class SegmentCell : public Tappable {
 public:
  SegmentCell(SegmentItem item, bool selected, const SegmentedGridStyle& style, QWidget* parent)
      : Tappable(parent), item_(std::move(item)), style_(style) {
    setAccessibleName(item_.label);
    setTapRole(TapRole::cell);
    setChecked(selected);
    setMinimumHeight(static_cast<int>(std::ceil(style_.cellHeight)));
    setSizePolicy(QSizePolicy::Ignored, style_.fillHeight ? QSizePolicy::Expanding : QSizePolicy::Preferred);
    setPaintsFeedback(false);
  }
  QSize sizeHint() const override {
    const qreal pad = item_.glyph ? 20 + 22 : 16;
    const int h = static_cast<int>(std::ceil(std::max(style_.cellHeight, item_.glyph ? 25 + 17.0 : 0.0)));
    return {static_cast<int>(std::ceil(naturalWidth(item_.label, plainStyle(style_.labelSize, {}, 600)) + pad)), h};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const NativeColors& c = NativeColors::of(this);
    const bool on = checked();
    p.fillRect(rect(), on ? c.accentSoft : (style_.background ? c.*(*style_.background) : c.surface));
    paintFeedback(p, rect());
    const TextStyle label = plainStyle(style_.labelSize, on ? c.accent : c.inkSecondary, on ? 600 : 400);
    if (item_.glyph) {
      // Glyph cells: padding 10 left and right, 12 above and 13 below.
      const TextStyle glyph = monoStyle(c, 14, on ? c.accent : c.inkTertiary);
      const qreal inner = height() - 12 - 13;
      drawText(p, QRectF(10, 12 + (inner - glyph.lineBox()) / 2, glyphWidth() + 1, glyph.lineBox()), *item_.glyph,
               glyph, {.wrap = false});
    }
    drawLabel(p, labelBox(), item_.label, label, item_.glyph ? Qt::AlignLeft : Qt::AlignHCenter, 2);
  }

 private:
  qreal glyphWidth() const {
    return item_.glyph ? naturalWidth(*item_.glyph, monoStyle(NativeColors::light(), 14)) : 0;
  }
  QRectF labelBox() const {
    if (!item_.glyph) return {8, 0, width() - 16.0, static_cast<qreal>(height())};
    const qreal x = 10 + glyphWidth() + 8;
    return {x, 12, width() - x - 10, height() - 12 - 13.0};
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
  row->setContentsMargins(1, 1, 1, 1);
  row->setSpacing(1);
  for (int i = 0; i < static_cast<int>(items.size()); ++i) {
    const bool on = selected_ && *selected_ == i;
    auto* cell = new SegmentCell(items[static_cast<std::size_t>(i)], on, style_, this);
    if (!style_.key.isEmpty()) cell->setObjectName(style_.key + "-" + QString::number(i));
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
  setSizePolicy(QSizePolicy::Expanding, style_.fillHeight ? QSizePolicy::Expanding : QSizePolicy::Fixed);
}

void SegmentedGridBase::setSelectedIndex(std::optional<int> selected) {
  if (selected == selected_) return;
  selected_ = selected;
  const auto all = cells();
  for (int i = 0; i < all.size(); ++i) {
    all[i]->setChecked(selected_ == i);
    all[i]->update();
  }
}

QList<Tappable*> SegmentedGridBase::cells() const {
  return findChildren<Tappable*>(Qt::FindDirectChildrenOnly);
}

void SegmentedGridBase::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const NativeColors& c = NativeColors::of(this);
  const QColor frame = style_.border ? c.*(*style_.border) : c.hairline;
  p.setPen(QPen(frame, 1));
  p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  const auto all = cells();
  for (int i = 1; i < all.size(); ++i)
    p.fillRect(QRectF(all[i]->geometry().left() - 1, 1, 1, height() - 2), c.hairline);
}

}  // namespace tw::ui
