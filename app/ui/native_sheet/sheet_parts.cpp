/*
 * Builds the content of a modal sheet from plain widgets and box layouts, in a compact and a
 * desktop form. Constructors create the child widgets once and end with applyLayout(false); later
 * applyLayout calls change margins, text style and size policies and, in the footer, rebuild the
 * rows around the same buttons. The scaffold hands the compact flag on to the parts below it. Its
 * preferredHeight adds up title, body content and footer, so a panel can be sized from it; a lower
 * panel takes the difference from the body, which then scrolls.
 */
#include "app/ui/native_sheet/sheet_parts.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

#include "app/ui/design_kit/scroll_area.h"
#include "app/ui/theme/metrics.h"

namespace tw::ui {
namespace {

// Asks for the height at a given width first, because wrapped text grows taller as it gets
// narrower. The size hint is left for widgets whose height does not depend on the width.
int heightAt(const QWidget* w, int width) {
  if (w->layout() && w->layout()->hasHeightForWidth()) return w->layout()->totalHeightForWidth(width);
  if (w->hasHeightForWidth()) return w->heightForWidth(width);
  return w->sizeHint().height();
}

// Empties a layout without touching the widgets in it: deleting a layout item leaves its widget
// alive, still a child of the footer, ready to be added again.
void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (item->layout()) {
      clearLayout(item->layout());
      // A nested layout is its own item, so this one delete frees both.
      delete item->layout();
    } else {
      delete item;
    }
  }
}

QWidget* makeButton(const SheetAction& action, int height, QWidget* parent) {
  QWidget* button = nullptr;
  // Each style needs a case here: the result starts as null and the footer uses it unchecked.
  switch (action.style) {
    case SheetActionStyle::outlined:
      button = new BlockButton({.label = action.label,
                                .onTap = action.onTap,
                                .borderColor = &NativeColors::hairline,
                                .textColor = &NativeColors::ink,
                                .height = static_cast<qreal>(height),
                                .key = action.key},
                               parent);
      break;
    case SheetActionStyle::filled:
      button = new BlockButton({.label = action.label,
                                .onTap = action.onTap,
                                .fill = &NativeColors::accent,
                                .textColor = &NativeColors::onAccent,
                                .height = static_cast<qreal>(height),
                                .key = action.key},
                               parent);
      break;
    case SheetActionStyle::danger:
      button = new BlockButton({.label = action.label,
                                .onTap = action.onTap,
                                .borderColor = &NativeColors::danger,
                                .textColor = &NativeColors::danger,
                                .height = static_cast<qreal>(height),
                                .key = action.key},
                               parent);
      break;
    case SheetActionStyle::text:
      button = new TextAction(action.label, action.onTap, height, action.key, parent);
      button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      break;
  }
  return button;
}

}  // namespace

int SheetPart::preferredHeight(int width) const {
  return heightAt(this, width);
}

SheetSection::SheetSection(std::optional<QString> title, std::vector<QWidget*> children, bool flush, QWidget* parent)
    : SheetPart(parent), title_(std::move(title)), flush_(flush) {
  auto* col = new QVBoxLayout(this);
  col->setSpacing(0);
  // Keeps the children off the top pixel row, where paintEvent draws the rule.
  col->setContentsMargins(0, 1, 0, 0);
  if (title_) {
    titleBox_ = new QWidget(this);
    auto* l = new QVBoxLayout(titleBox_);
    l->addWidget(
        new TextBlock(title_->toUpper(), [](const NativeColors& c) { return eyebrowStyle(c); }, {.wrap = false}));
    col->addWidget(titleBox_);
  }
  childBox_ = new QVBoxLayout;
  childBox_->setSpacing(0);
  for (QWidget* child : children) childBox_->addWidget(child);
  // The children get this section as their parent only here, when their layout joins one that is
  // installed on a widget.
  col->addLayout(childBox_);
  applyLayout(false);
}

void SheetSection::applyLayout(bool compact) {
  if (titleBox_) {
    titleBox_->layout()->setContentsMargins(20, compact ? 14 : 9, 20, compact ? 12 : 8);
  }
  if (flush_) {
    childBox_->setContentsMargins(0, 0, 0, 0);
  } else {
    // A title already leaves its own gap below (12 or 8), so the children add none; without a
    // title they keep 18 or 14 from the rule.
    const int top = title_ ? 0 : (compact ? 18 : 14);
    childBox_->setContentsMargins(20, top, 20, compact ? 20 : 16);
  }
}

void SheetSection::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintRule(p, rect(), Qt::TopEdge, NativeColors::of(this).hairline);
}

SheetFooter::SheetFooter(QWidget* leading, std::vector<SheetAction> actions, bool stacked, QWidget* parent)
    : SheetPart(parent), leading_(leading), actions_(std::move(actions)), stacked_(stacked) {
  setObjectName(QStringLiteral("sheetFooter"));
  // Changing the parent also hides a widget, which is why applyLayout shows the leading component
  // again.
  if (leading_) leading_->setParent(this);
  // The primary is the last filled (or destructive) action.
  int primary = -1;
  // The last match wins: outlined, filled gives 1. Without a filled or danger action it stays -1
  // and no button is marked.
  for (int i = 0; i < static_cast<int>(actions_.size()); ++i) {
    const auto style = actions_[static_cast<std::size_t>(i)].style;
    if (style == SheetActionStyle::filled || style == SheetActionStyle::danger) primary = i;
  }
  for (int i = 0; i < static_cast<int>(actions_.size()); ++i) {
    QWidget* b = makeButton(actions_[static_cast<std::size_t>(i)], stacked_ ? 48 : 44, this);
    b->setProperty(kSheetPrimaryProperty, i == primary);
    // Keeps buttons_ and actions_ in step; applyLayout reads a button's weight by the same index.
    buttons_.push_back(b);
  }
  // Must be installed before applyLayout, which casts layout() to this type.
  new QVBoxLayout(this);
  applyLayout(false);
}

// Takes the old rows apart and builds them anew, so it can run any number of times. Whatever one
// form sets on a button, the other has to set back.
void SheetFooter::applyLayout(bool compact) {
  compact_ = compact;
  auto* outer = static_cast<QVBoxLayout*>(layout());
  clearLayout(outer);
  outer->setContentsMargins(20, 1 + 12, 20, compact ? static_cast<int>(bottomInset(this)) : 14);
  outer->setSpacing(0);
  if (stacked_) {
    if (leading_) leading_->hide();
    outer->setSpacing(8);
    for (QWidget* b : buttons_) {
      b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      b->setMinimumWidth(0);
      b->setMaximumWidth(QWIDGETSIZE_MAX);
      outer->addWidget(b);
    }
  } else {
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    const int gap = compact ? 10 : 8;
    // Decided from the current width; resizeEvent decides again once that width changes.
    leadingAbove_ = compact && leading_ && width() > 0 && !leadingFits(width());
    if (leadingAbove_) {
      // Long labels: the leading component above, the buttons on the right.
      leading_->show();
      outer->addWidget(leading_);
      outer->addSpacing(8);
      row->addStretch(1);
    } else if (leading_) {
      leading_->show();
      row->addWidget(leading_, 1);
    } else if (!compact) {
      row->addStretch(1);
    }
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
      QWidget* b = buttons_[i];
      // A gap goes only where something stands to the left in the same row: an earlier button, or
      // the leading component when it has no row of its own.
      if (i > 0 || (leading_ && !leadingAbove_)) row->addSpacing(gap);
      if (compact && leading_) {
        // 88 wide, or as wide as a longer label needs.
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        b->setFixedWidth(std::max(88, b->sizeHint().width()));
        row->addWidget(b);
      } else if (compact) {
        // Undoes the minimum of 88 or more that the desktop form sets, which would upset the
        // shares.
        b->setMinimumWidth(0);
        b->setMaximumWidth(QWIDGETSIZE_MAX);
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // Stretch factors are whole numbers, so weights are scaled by ten: 1 and 1.4 become 10 and
        // 14. The Ignored policy keeps label lengths out of the split.
        row->addWidget(b, static_cast<int>(std::round(actions_[i].weight * 10)));
      } else {
        // Releases the fixed width left by the compact form with a leading component.
        b->setMaximumWidth(QWIDGETSIZE_MAX);
        b->setMinimumWidth(std::max(88, b->sizeHint().width()));
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        row->addWidget(b);
      }
    }
    outer->addLayout(row);
  }
  update();
}

// Counts the padding of 20 on both sides and a gap of 10 before each button. At 390 with two
// buttons of 88, the leading component may be up to 390 - 40 - 196 = 154 wide.
bool SheetFooter::leadingFits(int width) const {
  int need = 20 + 20 + leading_->sizeHint().width();
  for (QWidget* b : buttons_) need += 10 + std::max(88, b->sizeHint().width());
  return need <= width;
}

void SheetFooter::resizeEvent(QResizeEvent* event) {
  SheetPart::resizeEvent(event);
  // The two are equal just when the arrangement is out of date: it fits but sits above, or does
  // not fit but shares the row. Rebuilding only then keeps the resize a rebuild may cause from
  // starting another.
  if (compact_ && leading_ && !stacked_ && leadingFits(width()) == leadingAbove_) applyLayout(compact_);
}

void SheetFooter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const NativeColors& c = NativeColors::of(this);
  if (!compact_) p.fillRect(rect(), c.canvas);
  paintRule(p, rect(), Qt::TopEdge, c.hairline);
}

SheetScaffold::SheetScaffold(SheetScaffoldParams params, QWidget* parent) : SheetPart(parent) {
  setObjectName(QStringLiteral("sheetScaffold"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  titleBlock_ = new QWidget(this);
  titleLayout_ = new QVBoxLayout(titleBlock_);
  titleLayout_->setSpacing(0);
  if (params.header) {
    titleLayout_->addWidget(params.header);
    titleLayout_->addSpacing(14);
  }
  auto* title = new TextBlock(params.title, [](const NativeColors& c) { return sheetTitleStyle(c, 18); });
  title->setObjectName(QStringLiteral("sheetTitle"));
  titleText_ = title;
  titleLayout_->addWidget(title);
  if (params.intro) {
    titleLayout_->addSpacing(10);
    titleLayout_->addWidget(params.intro);
  }
  col->addWidget(titleBlock_);

  bodyContent_ = new QWidget;
  auto* bodyLayout = new QVBoxLayout(bodyContent_);
  bodyLayout->setContentsMargins(0, 0, 0, 0);
  bodyLayout->setSpacing(0);
  for (QWidget* child : params.children) bodyLayout->addWidget(child);
  // Takes up spare height, so short content stays at the top of the body.
  bodyLayout->addStretch();
  // Tab goes to the controls in the body, not to the scroller; the sheet's
  // surface shows through the body.
  body_ = plainScrollArea(bodyContent_,
                          {.key = QStringLiteral("sheetBody"), .transparentContent = true, .takesFocus = false}, this);
  // The panel is sized to what the parts need; a scroller's own minimum
  // height would otherwise be taken from the title and the footer.
  body_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
  // Whether the content fits can change from two sides, the body's size and the content's layout,
  // so both are watched.
  body_->installEventFilter(this);
  bodyContent_->installEventFilter(this);
  col->addWidget(body_, 1);

  footer_ = new SheetFooter(params.footerLeading, std::move(params.actions), params.stackActions, this);
  col->addWidget(footer_);
  // Comes last because it looks the parts up among the descendants, so sections and footer must be
  // in place.
  applyLayout(false);
}

void SheetScaffold::applyLayout(bool compact) {
  compact_ = compact;
  if (compact) {
    titleLayout_->setContentsMargins(20, 24, 20, 18);
  } else {
    titleLayout_->setContentsMargins(20, 18, 20, 14);
  }
  // The cast relies on titleText_ being the TextBlock made in the constructor.
  static_cast<TextBlock*>(titleText_)->setStyleFn([compact](const NativeColors& c) {
    return sheetTitleStyle(c, compact ? 24 : 18);
  });
  for (SheetPart* part : findChildren<SheetPart*>()) {
    if (part != this) part->applyLayout(compact);
  }
  updateGeometry();
}

bool SheetScaffold::eventFilter(QObject* watched, QEvent* event) {
  // Only listens: the event still goes on to its receiver.
  if ((watched == body_ && event->type() == QEvent::Resize) ||
      (watched == bodyContent_ && event->type() == QEvent::LayoutRequest))
    fitBody();
  return SheetPart::eventFilter(watched, event);
}

void SheetScaffold::fitBody() {
  // Measured at the body's full width: a scroller decides at the width
  // beside its bar once the bar shows, and a text that takes a line more
  // there would keep the bar in a panel made as tall as its content.
  const bool fits = heightAt(bodyContent_, body_->width()) <= body_->height();
  const Qt::ScrollBarPolicy policy = fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
  // Set only on a change, so that repeated layout events do not lay the scroller out again for
  // nothing.
  if (body_->verticalScrollBarPolicy() != policy) body_->setVerticalScrollBarPolicy(policy);
}

// Uses the full height of the body's content, not the scroller's own hint; limiting the sum is
// left to the caller.
int SheetScaffold::preferredHeight(int width) const {
  return heightAt(titleBlock_, width) + heightAt(bodyContent_, width) + footer_->preferredHeight(width);
}

}  // namespace tw::ui
