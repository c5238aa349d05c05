/*
 * Paints and lays out the small widgets of the pairing page: fact cells and rows, footer cells and
 * the menu button with its popup. The free functions hand out plain QWidget pointers, and a caller
 * later changes a built widget through setFactValue or setFooterTap, which find the concrete type
 * or a marked child again. Layout code gives the widgets their widths, and each cell works out
 * from its width how its text wraps. Colours are looked up from the widget's NativeColors while
 * painting, so none are stored, only the role that picks them.
 */
#include "app/ui/pairing_detail_screen/detail_parts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "app/ui/design_kit/rows.h"
#include "app/ui/theme/metrics.h"

namespace tw::ui::pairing_detail {
namespace {

constexpr int kSpecRowHeight = 64;
// Dynamic properties by which setFactValue finds a fact row's parts.
constexpr const char* kFactValue = "twFactValue";
constexpr const char* kFactLabel = "twFactLabel";

TextStyle cellLabelStyle(const NativeColors& c) {
  return eyebrowStyle(c, c.inkTertiary);
}

// One cell of specRow: a small upper-case label above a value. Without an action it has the text
// role and shows no hover fill.
class SpecCellBlock : public Tappable {
 public:
  SpecCellBlock(SpecCell cell, bool last) : cell_(std::move(cell)), last_(last) {
    setObjectName(cell_.key);
    setOnTap(cell_.onTap);
    setTapRole(cell_.onTap ? TapRole::button : TapRole::text);
    setAccessibleName(cell_.label + QStringLiteral(": ") + cell_.value);
    setMinimumHeight(kSpecRowHeight);
    // Ignored drops the 120 of sizeHint, so the equal stretch factors in specRow alone decide the
    // widths and a long value cannot widen its column.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setPaintsFeedback(false);
  }
  QSize sizeHint() const override { return {120, kSpecRowHeight}; }
  bool hasHeightForWidth() const override { return true; }
  // A value too long for one line (a status in a long language) takes a
  // second, and the row grows for it.
  int heightForWidth(int width) const override {
    const QRectF box = valueBox(width);
    // The colour is left empty because only size and weight affect the measure. The value starts
    // at 31 (13 + 18): with a text height of 24 the sum is 31 + 24 + 8 = 63 and the cell stays at
    // 64, with 48 it grows to 87.
    const qreal value = measureText(cell_.value, valueStyle({}), box.width(), {.maxLines = 2}).height();
    return std::max(kSpecRowHeight, static_cast<int>(std::ceil(box.top() + value + kValueBelow)));
  }
  const SpecCell& cell() const { return cell_; }
  // The accessible name repeats the value, so it changes with it. updateGeometry makes the layout
  // ask heightForWidth again, since the new value may need one line more or less.
  void setValue(const QString& value) {
    if (value == cell_.value) return;
    cell_.value = value;
    setAccessibleName(cell_.label + QStringLiteral(": ") + cell_.value);
    updateGeometry();
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const NativeColors& c = NativeColors::of(this);
    // The fill and the feedback go down before the text, which would otherwise be covered.
    if (tappable() && isHovered()) p.fillRect(rect(), c.sidebar);
    paintFeedback(p, rect());
    drawText(p, inner(), cell_.label.toUpper(), cellLabelStyle(c), {.maxLines = 1, .wrap = false});
    const QRectF box = valueBox(width());
    // The role is a pointer to a member of NativeColors, resolved here against the current
    // palette; a cell without one uses ink.
    const TextStyle value = valueStyle(cell_.color ? c.*(*cell_.color) : c.ink);
    drawText(p, QRectF(box.left(), box.top(), box.width(), height() - box.top() - kValueBelow), cell_.value, value,
             {.maxLines = 2});
    if (!last_) paintRule(p, rect(), Qt::RightEdge, c.hairline);
  }

 private:
  QRectF inner() const { return QRectF(rect()).adjusted(16, 13, -12, -8); }
  // Where the value starts, under the label, in a cell `width` wide.
  static QRectF valueBox(int width) { return QRectF(16, 13 + 18, width - 16 - 12, 0); }
  static constexpr qreal kValueBelow = 8;
  TextStyle valueStyle(QColor color) const {
    // The warn role also makes the value heavier. heightForWidth uses this same style, so the
    // wider bold text is measured as it is drawn.
    const bool warn = cell_.color && *cell_.color == &NativeColors::warn;
    return plainStyle(TypeSize::lead, color, warn ? 600 : 400);
  }

  SpecCell cell_;
  bool last_;
};

class RuledRow : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const NativeColors& c = NativeColors::of(this);
    paintRule(p, rect(), Qt::TopEdge, c.hairline);
    paintRule(p, rect(), Qt::BottomEdge, c.hairline);
  }
};

class FooterCell : public Tappable {
 public:
  explicit FooterCell(FooterAction action) : action_(std::move(action)) {
    setObjectName(action_.key);
    setOnTap(action_.onTap);
    setTapRole(TapRole::button);
    setAccessibleName(action_.label);
    // An empty Action converts to false, so a cell built without one starts disabled; setAction
    // applies the same test.
    setEnabled(static_cast<bool>(action_.onTap));
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(56);
  }
  // The stored copy has to change along with the base class's action, because paintEvent takes the
  // colours from action_.onTap.
  void setAction(Action onTap) {
    action_.onTap = std::move(onTap);
    setOnTap(action_.onTap);
    setEnabled(static_cast<bool>(action_.onTap));
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const NativeColors& c = NativeColors::of(this);
    paintFeedback(p, rect());
    const bool on = static_cast<bool>(action_.onTap);
    const TextStyle style = labelStyle(on ? c.ink : c.inkTertiary);
    const Placement at = place(style);
    if (action_.icon != Icon::none) paintIcon(p, action_.icon, at.icon, 18, on ? c.accent : c.inkTertiary);
    // A label too long for the cell takes a second line.
    drawLabel(p, at.label, action_.label, style, at.iconAbove ? Qt::AlignHCenter : Qt::AlignLeft, 2);
  }

 private:
  static TextStyle labelStyle(QColor color) { return plainStyle(13.5, color, 600); }
  struct Placement {
    QRectF icon;
    QRectF label;
    bool iconAbove = false;
  };
  // The icon and the label centred together, the label at most 56 short of
  // the cell while its words fit so, else as wide as the cell lets it; a
  // word too long even then puts the icon above the label.
  Placement place(const TextStyle& style) const {
    const qreal iconRoom = action_.icon != Icon::none ? 18 + 8 : 0;
    const qreal word = unbreakableWidth(action_.label, style);
    // For a 120 wide cell with an icon, iconRoom is 26. A longest word of 60 fits 120 - 56 = 64,
    // so the label may wrap within 64; one of 70 gets 120 - 16 - 26 = 78; one of 90 exceeds that
    // and the icon moves above.
    const qreal room = word <= width() - 56 ? width() - 56 : width() - 16 - iconRoom;
    if (word <= room || action_.icon == Icon::none) {
      const qreal textWidth = std::min<qreal>(naturalWidth(action_.label, style), room);
      // With the same cell and a text 50 wide, left is (120 - 26 - 50) / 2 = 22, so the icon
      // starts at 22 and the label at 48.
      const qreal left = (width() - iconRoom - textWidth) / 2;
      return {QRectF(left, (height() - 18) / 2.0, 18, 18), QRectF(left + iconRoom, 0, textWidth + 1, height())};
    }
    const qreal labelHeight = measureText(action_.label, style, width() - 16.0, {.maxLines = 2}).height();
    // Icon, a gap of 3 and label are centred as one block. A label 32 high in the 56 high cell
    // starts the icon at 1.5; a taller block is held at 0 so that the icon is not cut off at the
    // top.
    const qreal top = std::max<qreal>(0, (height() - 18 - 3 - labelHeight) / 2);
    return {QRectF((width() - 18) / 2.0, top, 18, 18), QRectF(8, top + 18 + 3, width() - 16.0, labelHeight), true};
  }

  FooterAction action_;
};

class MenuRow : public Tappable {
 public:
  MenuRow(QString label, ColorRole color, Action onTap) : label_(std::move(label)), color_(color) {
    setOnTap(std::move(onTap));
    setAccessibleName(label_);
    setFixedHeight(40);
    setMinimumWidth(180);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const NativeColors& c = NativeColors::of(this);
    p.fillRect(rect(), c.surface);
    if (isHovered()) p.fillRect(rect(), c.sidebar);
    const TextStyle style = plainStyle(TypeSize::body, c.*color_);
    drawText(p, QRectF(16, (height() - style.lineBox()) / 2.0, width() - 32, style.lineBox()), label_, style,
             {.maxLines = 1, .wrap = false});
  }

 private:
  QString label_;
  ColorRole color_;
};

class VerticalRule : public QWidget {
 public:
  explicit VerticalRule(int height) { setFixedSize(1, height); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), NativeColors::of(this).hairline); }
};

}  // namespace

QWidget* verticalRule(int height) {
  return new VerticalRule(height);
}

QWidget* specRow(const std::vector<SpecCell>& cells) {
  auto* row = new RuledRow;
  row->setObjectName(QStringLiteral("detail-facts"));
  auto* l = new QHBoxLayout(row);
  // The 1-pixel margins above and below keep the cells, which fill their whole rect on hover, off
  // the hairlines RuledRow paints at its edges.
  l->setContentsMargins(12, 1, 12, 1);
  l->setSpacing(0);
  // The last cell gets no right-hand rule: with five cells that is i = 4.
  for (std::size_t i = 0; i < cells.size(); ++i) l->addWidget(new SpecCellBlock(cells[i], i + 1 == cells.size()), 1);
  return row;
}

// The label is shown in upper case, but the row keeps it as written in kFactLabel, from which
// setFactValue rebuilds the accessible name.
QWidget* factRow(const FactRow& fact) {
  auto* box = new QWidget;
  auto* l = new QHBoxLayout(box);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(Metrics::blockGap);
  l->addWidget(new TextBlock(fact.label.toUpper(), [](const NativeColors& c) { return cellLabelStyle(c); },
                             {.maxLines = 1, .wrap = false}),
               0, Qt::AlignVCenter);
  // Copied out so that the style callback, which lives on in the text block, does not refer to
  // `fact`, often a temporary of the caller.
  const bool accent = fact.accent;
  auto* value = new TextBlock(
      fact.value, [accent](const NativeColors& c) { return plainStyle(TypeSize::lead, accent ? c.accent : c.ink); },
      {.maxLines = 2, .align = Qt::AlignRight});
  // With its own width ignored and a stretch of 1, the value takes what the label leaves and wraps
  // there.
  value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  value->setProperty(kFactValue, true);
  l->addWidget(value, 1, Qt::AlignVCenter);
  auto* row = new HairlineRow(box, {.onTap = fact.onTap,
                                    .padding = QMargins(Metrics::gutter, 0, Metrics::gutter, 0),
                                    .topRule = fact.topRule,
                                    .minHeight = 44,
                                    .semanticLabel = fact.label + QStringLiteral(": ") + fact.value,
                                    .key = fact.key});
  row->setProperty(kFactLabel, fact.label);
  return row;
}

// A SpecCellBlock stores and paints its value itself; any other widget is treated as a row of
// factRow. A null `fact` fails the cast and returns just after it.
void setFactValue(QWidget* fact, const QString& value) {
  if (auto* cell = dynamic_cast<SpecCellBlock*>(fact)) {
    cell->setValue(value);
    return;
  }
  if (!fact) return;
  // The search is recursive, as the text sits inside the box within the row; the mark keeps the
  // label's TextBlock from being overwritten.
  for (auto* text : fact->findChildren<TextBlock*>())
    if (text->property(kFactValue).toBool()) text->setText(value);
  fact->setAccessibleName(fact->property(kFactLabel).toString() + QStringLiteral(": ") + value);
}

QWidget* footerAction(const FooterAction& action) {
  return new FooterCell(action);
}

// A null pointer or a widget of another type fails the cast and is left alone.
void setFooterTap(QWidget* cell, Action onTap) {
  if (auto* footer = dynamic_cast<FooterCell*>(cell)) footer->setAction(std::move(onTap));
}

MenuButton::MenuButton(std::vector<MenuEntry> entries, std::function<void(QString)> onChoose, QString tooltip,
                       QSize size, QWidget* parent)
    : Tappable(parent), entries_(std::move(entries)), onChoose_(std::move(onChoose)), size_(size) {
  setObjectName(QStringLiteral("detail-menu"));
  setToolTip(tooltip);
  setAccessibleName(tooltip);
  setFixedSize(size_);
  setOnTap([this] { open(); });
}

void MenuButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintFeedback(p, rect());
  paintIcon(p, Icon::more, QRectF(rect()), 20, NativeColors::of(this).inkSecondary);
}

void MenuButton::open() {
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setObjectName(QStringLiteral("pairingMenu"));
  QPointer<MenuButton> self(this);
  for (const auto& e : entries_) {
    auto* wa = new QWidgetAction(menu);
    // popup() returns at once, so the row's callback runs after this loop has ended and needs its
    // own copy of the value.
    const QString value = e.value;
    auto* row = new MenuRow(e.label, e.color, [menu, self, value] {
      // Closing deletes the menu only later, from the event loop, so this callback and its
      // captures are still alive for the next line. The button itself may be gone by then, hence
      // `self`.
      menu->close();
      if (self && self->onChoose_) self->onChoose_(value);
    });
    row->setObjectName(value);
    wa->setDefaultWidget(row);
    menu->addAction(wa);
  }
  // Lines up the right edges: a 180 wide menu under a 44 wide button starts at x = -136, just
  // below the button.
  menu->popup(mapToGlobal(QPoint(width() - menu->sizeHint().width(), height())));
}

}  // namespace tw::ui::pairing_detail
