/*
 * Builds the parts that forms are put together from: a labelled field, a gap, a switch, a row
 * around a switch, and a drop-down. For the switches, a tap calls the owner's action with the
 * opposite value and changes nothing itself; the picture moves once the owner calls setValue. The
 * drop-down differs, as the combo box shows the chosen entry itself and then reports its position.
 * Colours are looked up from the theme at paint time or through style functions, so the
 * drop-down's list needs the theme installed on its own window.
 */
#include "app/ui/form_controls/form_controls.h"

#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>

#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"

namespace tw::ui {
namespace {

// Blends each channel, alpha included, in a straight line: t = 0 gives a, t = 1 gives b. Keep t
// between 0 and 1, since beyond that a channel can leave the range QColor accepts.
QColor mix(const QColor& a, const QColor& b, qreal t) {
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t),
                          static_cast<float>(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

// An entry of a drop-down's list drawn as the entries of the other menus:
// 40 high, text 13 in ink 16 from the edge, on the surface colour, the
// entry under the pointer or the keyboard in the sidebar colour.
class MenuEntryDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  static constexpr int kHeight = 40;

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    const qreal text = naturalWidth(index.data(Qt::DisplayRole).toString(), plainStyle(13, {}));
    // Rounds the text width up so the last letter is not cut, then adds 16 for each side: a text
    // 70.2 wide asks for 71 + 32 = 103.
    return {static_cast<int>(std::ceil(text)) + 32, kHeight};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const NativeColors& c = NativeColors::of(option.widget);
    const bool highlighted = option.state & (QStyle::State_Selected | QStyle::State_MouseOver);
    painter->fillRect(option.rect, highlighted ? c.sidebar : c.surface);
    const TextStyle s = plainStyle(13, c.ink);
    // Centres the single line by pushing the top down by half the spare height: a line box of 16
    // in a 40 high entry starts 12 below its top.
    const QRectF r = QRectF(option.rect).adjusted(16, (option.rect.height() - s.lineBox()) / 2, -16, 0);
    drawText(*painter, r, index.data(Qt::DisplayRole).toString(), s, {.wrap = false});
  }
};

}  // namespace

LabeledField::LabeledField(QString label, QWidget* child, std::optional<QString> help, QWidget* parent)
    : QWidget(parent), child_(child) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  auto* text = new TextBlock(label,
                             [](const NativeColors& c) {
                               TextStyle s = plainStyle(12, c.inkSecondary);
                               s.letterSpacing = 0.1;
                               return s;
                             },
                             {.wrap = false});
  // Ignoring the label's own width keeps a long label from forcing the whole form wider.
  text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  col->addWidget(text);
  col->addSpacing(6);
  // Adding the control to the layout makes this widget its parent, so it is deleted together with
  // the field.
  col->addWidget(child_);
  // The gap belongs to the help text. Without help neither is added and the field ends right under
  // its control.
  if (help) {
    col->addSpacing(6);
    col->addWidget(new TextBlock(*help, [](const NativeColors& c) {
      TextStyle s = plainStyle(11.5, c.inkTertiary);
      s.height = 1.45;
      return s;
    }));
  }
  // A name the control already has wins; otherwise a screen reader hears the visible label.
  if (child_->accessibleName().isEmpty()) child_->setAccessibleName(label);
}

FieldGap::FieldGap(QWidget* parent) : QWidget(parent) {
  setFixedHeight(14);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Starts with the knob already at its end position, so a form that opens with a switch on does not
// animate it.
NativeSwitch::NativeSwitch(bool value, ToggleAction onChanged, QWidget* parent)
    : Tappable(parent), value_(value), position_(value ? 1.0 : 0.0), animation_(new QVariantAnimation(this)) {
  setTapRole(TapRole::toggle);
  setChecked(value);
  setFixedSize(44, 26);
  setPaintsFeedback(false);
  animation_->setDuration(180);
  animation_->setEasingCurve(QEasingCurve::OutQuad);
  // The animation drives nothing but position_; value_ has already changed when it starts.
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    position_ = v.toReal();
    update();
  });
  setOnChanged(std::move(onChanged));
}

void NativeSwitch::setOnChanged(ToggleAction onChanged) {
  onChanged_ = std::move(onChanged);
  if (onChanged_) {
    // Reads value_ at the time of the tap, not when the action is set. As value_ is left alone,
    // two taps without an answer from the owner report the same value twice.
    setOnTap([this] { onChanged_(!value_); });
  } else {
    // Clearing the tap handler is what makes the switch untappable, and paintEvent dims it for
    // that reason.
    setOnTap({});
  }
}

void NativeSwitch::setValue(bool value) {
  // An owner may repeat the current value freely; returning here keeps a running animation from
  // starting over.
  if (value == value_) return;
  value_ = value;
  setChecked(value);
  const qreal target = value ? 1.0 : 0.0;
  animation_->stop();
  if (prefersReducedMotion()) {
    position_ = target;
    update();
    return;
  }
  // Starts from where the knob is now. A switch turned off while the knob is at 0.6 runs from 0.6
  // to 0 instead of jumping to 1 first.
  animation_->setStartValue(position_);
  animation_->setEndValue(target);
  animation_->start();
}

void NativeSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const NativeColors& c = NativeColors::of(this);
  if (!tappable()) p.setOpacity(0.4);
  // Drawn at 72 % around the middle of the right edge.
  p.translate(width(), height() / 2.0);
  p.scale(0.72, 0.72);
  // Painter steps apply to a point in reverse order: the middle of the right edge moves to the
  // origin, is scaled there, and moves back. In a 44 x 26 widget the left edge of the track lands
  // at 44 - 44 * 0.72 = 12.32 while the right edge stays at 44.
  p.translate(-44, -13);
  const QColor trackOff = c.hairline;
  const QColor trackOn = withOpacity(c.accent, 0.45);
  p.setPen(Qt::NoPen);
  p.setBrush(mix(trackOff, trackOn, position_));
  p.drawRoundedRect(QRectF(0, 0, 44, 26), 13, 13);
  p.setBrush(mix(c.knobOff, c.accent, position_));
  // The knob is 20 wide with 3 free on either side, which leaves 44 - 6 - 20 = 18 to travel: x is
  // 3 when off, 12 halfway and 21 when on.
  const qreal x = 3 + (44 - 6 - 20) * position_;
  p.drawEllipse(QRectF(x, 3, 20, 20));
  if (hasFocus()) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withOpacity(c.accent, 0.5), 2));
    p.drawRoundedRect(QRectF(-2, -2, 48, 30), 15, 15);
  }
}

SwitchRow::SwitchRow(SwitchRowParams params, QWidget* parent) : Tappable(parent), params_(std::move(params)) {
  setObjectName(params_.key);
  setAccessibleName(params_.label);
  setTapRole(TapRole::toggle);
  setChecked(params_.value);
  // The base class must not draw the feedback because paintEvent below draws it itself, under the
  // dividing line.
  setPaintsFeedback(false);
  auto* row = new QHBoxLayout(this);
  QMargins pad = params_.padding.value_or(params_.divided ? QMargins(20, 11, 20, 11) : QMargins(0, 8, 0, 8));
  // Makes room for the line drawn along the top edge, so a divided row has 12 above its content
  // and 11 below.
  if (params_.divided) pad.setTop(pad.top() + 1);
  row->setContentsMargins(pad);
  row->setSpacing(16);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  // Fixed at construction: the label's ink depends on whether there was an action then.
  const bool enabled = static_cast<bool>(params_.onChanged);
  texts->addWidget(new TextBlock(
      params_.label, [enabled](const NativeColors& c) { return plainStyle(13, enabled ? c.ink : c.inkTertiary); }));
  if (params_.help) {
    texts->addSpacing(3);
    texts->addWidget(new TextBlock(*params_.help, [](const NativeColors& c) {
      TextStyle s = plainStyle(11, c.inkTertiary);
      s.height = 1.35;
      return s;
    }));
  }
  row->addLayout(texts, 1);
  // The row takes the taps; its switch only shows the value.
  switch_ = new NativeSwitch(params_.value, params_.onChanged, this);
  switch_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // The row is the one stop for the keyboard, so a key press is not taken by the switch inside it.
  switch_->setFocusPolicy(Qt::NoFocus);
  row->addWidget(switch_, 0, Qt::AlignVCenter);
  setMinimumHeight(44);
  if (params_.onChanged) {
    // Asks the switch for the current value, because params_.value keeps what the row was built
    // with.
    setOnTap([this] { params_.onChanged(!switch_->value()); });
  }
}

// The checked state of the row and the switch inside it are stored apart and have to change
// together.
void SwitchRow::setValue(bool value) {
  setChecked(value);
  switch_->setValue(value);
}

void SwitchRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintFeedback(p, rect());
  if (params_.divided) paintRule(p, rect(), Qt::TopEdge, NativeColors::of(this).hairline);
}

SelectFieldBase::SelectFieldBase(std::vector<QString> labels, std::optional<int> selected, bool unmatched,
                                 std::function<void(int)> onChanged, QString fieldKey, std::optional<QString> hint,
                                 QWidget* parent)
    : QComboBox(parent), hint_(std::move(hint)) {
  setObjectName(fieldKey);
  for (const QString& l : labels) addItem(l);
  setSelectedIndex(selected, unmatched);
  // activated comes from a user's choice and not from setCurrentIndex, so an owner setting a value
  // does not hear it back. Picking the current entry again is reported too.
  connect(this, &QComboBox::activated, this, [onChanged](int index) {
    if (onChanged && index >= 0) onChanged(index);
  });
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setItemDelegate(new MenuEntryDelegate(this));
}

void SelectFieldBase::showPopup() {
  // The list is a window of its own: it takes the theme of the field it
  // opens from, whichever theme the application started in.
  installTheme(view()->window(), NativeColors::brightnessOf(this));
  QComboBox::showPopup();
}

// No index becomes -1, the combo box's own mark for no selection. The placeholder shows only in
// that state, so it does no harm to set the hint alongside a valid index.
void SelectFieldBase::setSelectedIndex(std::optional<int> index, bool unmatched) {
  // A value that matches no item shows no selection and no hint.
  setPlaceholderText(unmatched ? QString() : hint_.value_or(QString()));
  setCurrentIndex(index.value_or(-1));
}

}  // namespace tw::ui
