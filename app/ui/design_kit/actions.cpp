/*
 * Draws and sizes the kit's tappable controls: filled or outlined buttons, text actions, a strip
 * of equal cells and a row's pop-up menu. The controls hand their label to accessibility and their
 * callback to Tappable when built, then take part in layout through size hints measured from the
 * label. Painting looks the palette up anew each time through NativeColors::of, so no colour is
 * stored, only its role. Measuring uses styles without colours, whose size and weight must match
 * those used for painting, and the paddings in the hints must match the label boxes, or labels
 * wrap or get cut.
 */
#include "app/ui/design_kit/actions.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QWidgetAction>
#include <cmath>

#include "app/ui/theme/localizations_scope.h"

namespace tw::ui {
namespace {

// Rounds up because a width of 41.2 cut to 41 would be too narrow for the text it was measured
// from and could force a wrap.
int ceilInt(qreal v) {
  return static_cast<int>(std::ceil(v));
}

// The labels' styles without their colours, for measuring.
TextStyle blockLabel() {
  // Size and weight must stay equal to those in BlockButton::paintEvent, or the button reserves
  // the wrong width.
  return plainStyle(14, {}, 600);
}
// Shared by the header action, the text action and the strip cells; their paint code repeats 13
// and 600 with a colour added.
TextStyle actionLabel() {
  return plainStyle(13, {}, 600);
}

// One entry of the row menu: 40 high, text 13.
class MenuEntry : public Tappable {
 public:
  MenuEntry(QString label, ColorRole color, Action onTap, QWidget* parent)
      : Tappable(parent), label_(std::move(label)), color_(color) {
    setOnTap(std::move(onTap));
    setAccessibleName(label_);
    setFixedHeight(40);
    setMinimumWidth(140);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const NativeColors& c = NativeColors::of(this);
    p.fillRect(rect(), c.surface);
    paintFeedback(p, rect());
    // `color_` names a palette member, so the entry finds the right shade in the palette in force
    // at the time of painting.
    const TextStyle s = plainStyle(13, c.*color_);
    drawText(p, QRectF(16, (height() - s.lineBox()) / 2, width() - 32, s.lineBox()), label_, s, {.wrap = false});
  }

 private:
  QString label_;
  ColorRole color_;
};

}  // namespace

BlockButton::BlockButton(BlockButtonParams params, QWidget* parent) : Tappable(parent), params_(std::move(params)) {
  setObjectName(params_.key);
  setAccessibleName(params_.label);
  setOnTap(params_.onTap);
  setFixedHeight(ceilInt(params_.height));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setPaintsFeedback(false);
}

QSize BlockButton::sizeHint() const {
  // The 24 is the 12 pixels that labelBox leaves free on each side.
  return {ceilInt(naturalWidth(params_.label, blockLabel()) + 24), ceilInt(params_.height)};
}

QSize BlockButton::minimumSizeHint() const {
  // A layout may squeeze the label onto two lines, not into a word.
  return {std::max(48, ceilInt(unbreakableWidth(params_.label, blockLabel()) + 24)),
          ceilInt(params_.height)};
}

void BlockButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const NativeColors& c = NativeColors::of(this);
  // Set before anything is drawn, so ground, border and label all fade together when the button
  // cannot be tapped.
  if (!tappable()) p.setOpacity(0.5);
  const QRectF r = rect();
  if (params_.fill) {
    p.fillRect(r, c.*(*params_.fill));
  } else {
    p.setPen(QPen(params_.borderColor ? c.*(*params_.borderColor) : c.hairline, 1));
    // A pen of width 1 is centred on its line, so moving the rectangle in by half a pixel makes
    // the border cover exactly the outermost pixels.
    p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
  }
  paintFeedback(p, r);
  // An explicit text colour wins; otherwise a filled button takes the colour meant for accents and
  // an outlined one the normal ink.
  const QColor text = params_.textColor ? c.*(*params_.textColor) : (params_.fill ? c.onAccent : c.ink);
  const TextStyle s = plainStyle(14, text, 600);
  drawLabel(p, labelBox(), params_.label, s, Qt::AlignHCenter, 2);
}

QRectF BlockButton::labelBox() const {
  return {12, 0, width() - 24.0, static_cast<qreal>(height())};
}

HeaderAction::HeaderAction(HeaderActionParams params, QWidget* parent) : Tappable(parent), params_(std::move(params)) {
  setObjectName(params_.key);
  setAccessibleName(params_.label);
  setOnTap(params_.onTap);
  setFixedHeight(44);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  setPaintsFeedback(false);
}

QSize HeaderAction::sizeHint() const {
  // 16 pixels of padding on each side, plus the icon's 15 and a gap of 9. A label 60 wide with an
  // icon asks for 116, and labelBox then starts at 40 and leaves 116 - 40 - 16 = 60.
  qreal w = 32 + naturalWidth(params_.label, actionLabel());
  if (params_.icon != Icon::none) w += 15 + 9;
  return {ceilInt(w), 44};
}

QSize HeaderAction::minimumSizeHint() const {
  // Squeezed, the label takes two lines; it is never cut inside a word.
  qreal w = 32 + unbreakableWidth(params_.label, actionLabel());
  if (params_.icon != Icon::none) w += 15 + 9;
  // Capped at the natural width so that the minimum can never exceed the size hint.
  return {std::min(ceilInt(w), sizeHint().width()), 44};
}

void HeaderAction::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const NativeColors& c = NativeColors::of(this);
  const QRectF r = rect();
  p.setPen(QPen(c.hairline, 1));
  p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
  paintFeedback(p, r);
  if (params_.icon != Icon::none)
    paintIcon(p, params_.icon, QRectF(16, 0, 15, r.height()), 15, tappable() ? c.accent : c.inkTertiary);
  const TextStyle s = plainStyle(13, tappable() ? c.ink : c.inkSecondary, 600);
  drawLabel(p, labelBox(), params_.label, s, Qt::AlignLeft, 2);
}

QRectF HeaderAction::labelBox() const {
  const qreal x = params_.icon != Icon::none ? 16 + 15 + 9 : 16;
  return {x, 0, width() - x - 16, static_cast<qreal>(height())};
}

TextAction::TextAction(QString label, Action onTap, qreal height, QString key, QWidget* parent)
    : Tappable(parent), label_(std::move(label)), height_(height) {
  setObjectName(key);
  setAccessibleName(label_);
  setOnTap(std::move(onTap));
  setFixedHeight(ceilInt(height_));
  // The label is never cut: the action keeps its natural width.
  setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  setPaintsFeedback(false);
}

QSize TextAction::sizeHint() const {
  // The 8 is the 4 pixels that labelBox keeps free on each side.
  return {ceilInt(naturalWidth(label_, actionLabel()) + 8), ceilInt(height_)};
}

void TextAction::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const NativeColors& c = NativeColors::of(this);
  paintFeedback(p, rect());
  const TextStyle s = plainStyle(13, tappable() ? c.accent : c.inkTertiary, 600);
  drawLabel(p, labelBox(), label_, s, Qt::AlignHCenter, 2);
}

QRectF TextAction::labelBox() const {
  return {4, 0, width() - 8.0, static_cast<qreal>(height())};
}

namespace {

// One cell of the strip. `place` alone decides where icon and label go; both heightForWidth and
// paintEvent call it, so the height asked for and the picture drawn follow the same rule.
class StripCell : public Tappable {
 public:
  StripCell(StripAction action, QWidget* parent) : Tappable(parent), action_(std::move(action)) {
    setObjectName(action_.key);
    setAccessibleName(action_.label);
    setOnTap(action_.onTap);
    setMinimumHeight(52);
    // Its longest word whole under its icon: the strip gives this cell the
    // width and the others share the rest.
    setMinimumWidth(ceilInt(unbreakableWidth(action_.label, actionLabel()) + 16));
    // Ignored makes the layout disregard the cell's natural width: cells share the strip by their
    // stretch, and only the minimum width set above holds them back.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setPaintsFeedback(false);
  }
  QSize sizeHint() const override {
    qreal w = naturalWidth(action_.label, actionLabel()) + 24;
    if (action_.icon != Icon::none) w += 25;
    return {ceilInt(w), 52};
  }
  bool hasHeightForWidth() const override { return true; }
  // Under its icon, a label of two lines makes the cell taller.
  int heightForWidth(int width) const override {
    // A height of 0 asks `place` for the natural height. The result never drops below 52, so cells
    // with one-line labels keep the usual size.
    const Placement at = place(actionLabel(), width, 0);
    return std::max(52, ceilInt(at.needs));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const NativeColors& c = NativeColors::of(this);
    paintFeedback(p, rect());
    const TextStyle own = plainStyle(13, action_.muted ? c.inkSecondary : c.ink, 600);
    const Placement at = place(own, width(), height());
    if (action_.icon != Icon::none) paintIcon(p, action_.icon, at.icon, 16, c.accent);
    drawLabel(p, at.label, action_.label, own, at.iconAbove ? Qt::AlignHCenter : Qt::AlignLeft, 2);
  }

 private:
  struct Placement {
    QRectF icon;
    QRectF label;
    bool iconAbove = false;
    qreal needs = 0;  // the height the cell needs
  };
  // In a cell `width` wide and `height` high (0: as high as it needs).
  Placement place(const TextStyle& s, int width, int height) const {
    qreal content = naturalWidth(action_.label, s);
    if (action_.icon != Icon::none) content += 16 + 9;
    const qreal avail = width - 16;
    // With an icon, a label 60 wide needs 85. A cell 120 wide offers 104, so they stand side by
    // side; one 90 wide offers 74, so the icon moves above the label.
    if (action_.icon != Icon::none && content > avail) {
      // Too narrow for the label beside its icon: the icon goes above it.
      const qreal label = measureText(action_.label, s, avail, {.maxLines = 2}).height();
      // The icon occupies 6 to 22 and the label starts at 24 with 6 free below it. A label 36 high
      // therefore needs 66.
      const qreal needs = 24 + label + 6;
      const qreal h = height > 0 ? height : needs;
      return {QRectF(0, 6, width, 16), QRectF(8, 24, avail, h - 24 - 6), true, needs};
    }
    const qreal h = height > 0 ? height : 52;
    // Centres icon and label as one block: 85 of content in a cell 120 wide starts at 17.5. The
    // lower bound of 0 matters for a label without an icon that is wider than the cell: it starts
    // at the padding and wraps.
    qreal x = 8 + std::max<qreal>(0, (avail - content) / 2);
    Placement at;
    if (action_.icon != Icon::none) {
      at.icon = QRectF(x, 0, 16, h);
      x += 16 + 9;
    }
    at.label = QRectF(x, 0, width - 8 - x, h);
    at.needs = measureText(action_.label, s, width - 8 - x, {.maxLines = 2}).height() + 12;
    return at;
  }

  StripAction action_;
};

}  // namespace

ActionStrip::ActionStrip(std::vector<StripAction> actions, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  // Rules above and below; one pixel between cells for the dividers.
  row->setContentsMargins(0, 1, 0, 1);
  row->setSpacing(1);
  // Equal stretch gives the cells equal shares as far as their minimum widths allow. The order of
  // creation is also the order in which paintEvent finds the cells.
  for (auto& a : actions) row->addWidget(new StripCell(std::move(a), this), 1);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Lets the strip grow with its tallest cell: when a narrow width makes one cell 66 high, the
  // strip becomes 68 with its two rules.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void ActionStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const NativeColors& c = NativeColors::of(this);
  paintRule(p, rect(), Qt::TopEdge, c.hairline);
  paintRule(p, rect(), Qt::BottomEdge, c.hairline);
  const auto cells = findChildren<StripCell*>(Qt::FindDirectChildrenOnly);
  for (int i = 1; i < cells.size(); ++i) {
    // Fills the one-pixel gap that the layout spacing leaves before each cell but the first: a
    // cell starting at 101 gets its divider at 100. It stops one pixel short at both ends, where
    // the rules run.
    p.fillRect(QRectF(cells[i]->geometry().left() - 1, 1, 1, height() - 2), c.hairline);
  }
}

RowMenu::RowMenu(Action onEdit, Action onDelete, QWidget* parent)
    : Tappable(parent), onEdit_(std::move(onEdit)), onDelete_(std::move(onDelete)) {
  setObjectName(QStringLiteral("moreAction"));
  setOnTap([this] { open(); });
  setFixedSize(34, 34);
  setPaintsFeedback(false);
}

QSize RowMenu::sizeHint() const {
  return {34, 34};
}

void RowMenu::showEvent(QShowEvent* event) {
  // The text depends on the catalogue found through the widget's place in the window, so it is
  // read on showing and not in the constructor.
  const QString more = qs(localizationsOf(this).moreAction());
  setAccessibleName(more);
  setToolTip(more);
  Tappable::showEvent(event);
}

void RowMenu::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintFeedback(p, rect());
  paintIcon(p, Icon::more, rect(), 18, NativeColors::of(this).inkSecondary);
}

void RowMenu::open() {
  const auto& l = localizationsOf(this);
  auto* menu = new QMenu(this);
  // Each opening creates a new menu, so a closed one must delete itself or they would pile up
  // under this button.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setObjectName(QStringLiteral("rowMenu"));
  // The entries' callbacks hold this guarded pointer instead of `this`; it turns null if the
  // button is destroyed before the choice runs.
  QPointer<RowMenu> self(this);
  auto addEntry = [&](QString key, QString label, ColorRole color, Action then) {
    auto* wa = new QWidgetAction(menu);
    auto* entry = new MenuEntry(
        label, color,
        [menu, then] {
          // close() only schedules the deletion, so this lambda and its copy of `then` still exist
          // for the next statement.
          menu->close();
          then();
        },
        menu);
    entry->setObjectName(key);
    wa->setDefaultWidget(entry);
    menu->addAction(wa);
  };
  // The choice runs after the menu has closed.
  addEntry(QStringLiteral("edit"), qs(l.editAction()), &NativeColors::ink, [self] {
    // Does nothing when the button is gone or no edit callback was given.
    if (self && self->onEdit_) self->onEdit_();
  });
  addEntry(QStringLiteral("delete"), qs(l.deleteAction()), &NativeColors::danger, [self] {
    if (self && self->onDelete_) self->onDelete_();
  });
  menu_ = menu;
  // The menu deletes itself after closing, so the pointer is reset with it and does not go on
  // naming a destroyed menu.
  connect(menu, &QObject::destroyed, this, [this] { menu_ = nullptr; });
  // Lines up the right edges, just below the button: a menu 140 wide under the 34-wide button
  // starts at x = -106. popup() returns at once, so the choice arrives later through the entries'
  // callbacks.
  menu->popup(mapToGlobal(QPoint(width() - menu->sizeHint().width(), height())));
}

}  // namespace tw::ui
