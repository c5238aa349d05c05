/*
 * Builds the page headers once, in their constructors, from a parameter struct whose optional
 * parts add a widget and the space above it only when present. The compact header stacks its parts
 * in one padded column. The desktop header sets the back control, a text column that takes the
 * spare width and a wrapping area of actions side by side. Text colours are looked up from the
 * palette through functions or at paint time, not stored.
 */
#include "app/ui/design_kit/headers.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <cmath>

#include "app/ui/design_kit/flow_layout.h"
#include "app/ui/theme/localizations_scope.h"

namespace tw::ui {
namespace {

// The subtitle line of the desktop header: the subtitle and, after " · ",
// the warning in the warning colour; one line, cut with an ellipsis.
class SubtitleLine : public QWidget {
 public:
  // Draws its own text because two colours share one line, and a cut must fall at the end of
  // whichever part runs out of room.
  SubtitleLine(QString subtitle, std::optional<QString> warning, QWidget* parent)
      : QWidget(parent), subtitle_(std::move(subtitle)), warning_(std::move(warning)) {
    setFixedHeight(static_cast<int>(std::ceil(plainStyle(13, {}).lineBox())));
    // With the width ignored, a long subtitle neither widens the header nor stops it from
    // shrinking.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // The text is painted, not held by a label, so a screen reader gets it from here, whole even
    // when the drawing is cut.
    setAccessibleName(warning_ ? subtitle_ + " · " + *warning_ : subtitle_);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const NativeColors& c = NativeColors::of(this);
    TextStyle first = plainStyle(13, c.inkTertiary);
    first.tabular = true;
    const qreal w = naturalWidth(subtitle_, first);
    drawText(p, rect(), subtitle_, first, {.wrap = false});
    // The warning gets what the subtitle leaves: in a width of 300, a subtitle of 120 and a
    // separator of 12 put it at 132 with 168 to fill. A subtitle that takes the full width leaves
    // no warning drawn.
    if (warning_ && w < width()) {
      const QString rest = " · ";
      const qreal dot = naturalWidth(rest, first);
      drawText(p, QRectF(w, 0, width() - w, height()), rest, first, {.wrap = false});
      // The separator alone may use up the rest; the width then stops at 0 instead of turning
      // negative.
      drawText(p, QRectF(w + dot, 0, std::max<qreal>(0, width() - w - dot), height()), *warning_,
               plainStyle(13, c.warn), {.wrap = false});
    }
  }

 private:
  QString subtitle_;
  std::optional<QString> warning_;
};

// Adding the child to the box's layout makes the box its parent, so text blocks created without a
// parent are owned from here on.
QWidget* padded(QWidget* child, int left, int right, int top, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(left, top, right, 0);
  l->setSpacing(0);
  l->addWidget(child);
  return box;
}

}  // namespace

BackChevron::BackChevron(Action onTap, QWidget* parent, qreal glyphSize) : Tappable(parent), glyphSize_(glyphSize) {
  setObjectName(QStringLiteral("backAction"));
  setOnTap(std::move(onTap));
  setFixedSize(44, 44);
  // paintEvent draws the feedback itself, so that it lies beneath the glyph.
  setPaintsFeedback(false);
}

void BackChevron::showEvent(QShowEvent* event) {
  // Named from the catalogue in force where it is shown.
  setAccessibleName(qs(localizationsOf(this).backAction()));
  Tappable::showEvent(event);
}

void BackChevron::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintFeedback(p, rect());
  paintIcon(p, Icon::chevronLeft, rect(), glyphSize_, NativeColors::of(this).accent);
}

ScreenHeader::ScreenHeader(ScreenHeaderParams params, QWidget* parent) : QWidget(parent) {
  const int pad = static_cast<int>(params.padding);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  if (params.onBack) {
    auto* row = new QHBoxLayout;
    // The chevron lines up with the text below it.
    row->setContentsMargins(pad - 12, 0, 0, 0);
    // The 20-wide glyph is centred in its 44 target, 12 in from the edge. With a padding of 20 the
    // target starts at 8 and the glyph at 20, level with the title.
    row->addWidget(new BackChevron(params.onBack, this));
    row->addStretch();
    col->addLayout(row);
    col->addSpacing(4);
  }
  // Copied for the style function, which outlives `params`.
  const qreal size = params.titleSize;
  col->addWidget(padded(
      new TextBlock(params.title, [size](const NativeColors& c) { return screenTitleStyle(c, size); }, {.maxLines = 2}),
      pad, pad, 0, this));
  if (params.subtitle) {
    col->addSpacing(12);
    col->addWidget(padded(new TextBlock(*params.subtitle,
                                        [](const NativeColors& c) {
                                          TextStyle s = plainStyle(13, c.inkTertiary);
                                          s.height = 1.55;
                                          s.tabular = true;
                                          return s;
                                        }),
                          pad, pad, 0, this));
  }
  if (params.warning) {
    col->addSpacing(4);
    col->addWidget(padded(new TextBlock(*params.warning,
                                        [](const NativeColors& c) {
                                          TextStyle s = plainStyle(13, c.warn);
                                          s.height = 1.5;
                                          return s;
                                        }),
                          pad, pad, 0, this));
  }
  if (params.detail) {
    col->addSpacing(10);
    auto* detail =
        new TextBlock(*params.detail, [](const NativeColors& c) { return monoStyle(c, 11.5); }, {.wrap = false});
    // The detail is a folder or route: it shortens rather than wraps.
    detail->setObjectName(QStringLiteral("headerDetail"));
    // An ignored width lets a long path shrink with the screen instead of setting the header's
    // minimum width.
    detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    col->addWidget(padded(detail, pad, pad, 0, this));
  }
}

DesktopHeader::DesktopHeader(DesktopHeaderParams params, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  // The 18-wide glyph sits 13 inside its 44 target, so a left margin of 17 puts it at 30, where
  // the title starts on a page without a back control.
  row->setContentsMargins(params.onBack ? 30 - 13 : 30, params.onBack ? 26 : 30, 30, 22);
  row->setSpacing(0);
  if (params.onBack) {
    auto* back = new BackChevron(params.onBack, this, 18);
    row->addWidget(back, 0, Qt::AlignTop);
  }
  auto* col = new QVBoxLayout;
  col->setSpacing(0);
  auto* title = new TextBlock(
      params.title,
      [](const NativeColors& c) {
        return TextStyle{
            .family = headingFont(), .size = 26, .weight = 700, .letterSpacing = -0.52, .height = 1.1, .color = c.ink};
      },
      {.wrap = false});
  title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  col->addWidget(title);
  if (params.subtitle) {
    col->addSpacing(10);
    // The warning is drawn as part of this line, so it appears only together with a subtitle.
    auto* subtitle = new SubtitleLine(*params.subtitle, params.warning, this);
    if (!params.subtitleKey.isEmpty()) subtitle->setObjectName(params.subtitleKey);
    col->addWidget(subtitle);
  }
  if (params.detail) {
    col->addSpacing(10);
    auto* detail =
        new TextBlock(*params.detail, [](const NativeColors& c) { return monoStyle(c, 12.5); }, {.wrap = false});
    detail->setObjectName(QStringLiteral("headerDetail"));
    detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    col->addWidget(detail);
  }
  // Keeps the texts at the top when wrapped actions make the header taller than they are.
  col->addStretch();
  row->addLayout(col, 1);
  if (!params.actions.empty()) {
    row->addSpacing(20);
    actionArea_ = new QWidget(this);
    actionArea_->setObjectName(QStringLiteral("headerActions"));
    auto* flow = new FlowLayout(actionArea_, 10);
    // Adding a block to the flow makes the area its parent, which is how the header comes to own
    // the actions.
    for (QWidget* a : params.actions) flow->addWidget(a);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The area's height follows from its width: the narrower it is, the more rows the flow needs.
    policy.setHeightForWidth(true);
    actionArea_->setSizePolicy(policy);
    row->addWidget(actionArea_, 0, Qt::AlignTop);
  }
}

void DesktopHeader::resizeEvent(QResizeEvent* event) {
  // The flow prefers one single row, so this cap is what makes it wrap and leaves the title room:
  // a header 1000 wide gives the actions at most 600. Without actions there is no area to limit.
  if (actionArea_) actionArea_->setMaximumWidth(static_cast<int>(event->size().width() * 0.6));
  QWidget::resizeEvent(event);
}

}  // namespace tw::ui
