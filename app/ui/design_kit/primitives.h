#pragma once
// The two bricks every block is made of: a text painted in a style that is
// resolved against the palette at paint time, and a tappable area with the
// theme's press, hover and focus feedback.

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

#include "app/ui/theme/native_colors.h"
#include "app/ui/theme/text_painting.h"
#include "app/ui/theme/text_style.h"

namespace tw::ui {

using StyleFn = std::function<TextStyle(const NativeColors&)>;

class TextBlock : public QWidget {
  Q_OBJECT
 public:
  TextBlock(QString text, StyleFn style, TextLayoutOptions options = {}, QWidget* parent = nullptr);

  QString text() const { return text_; }
  void setText(const QString& text);
  void setStyleFn(StyleFn style);
  TextStyle currentStyle() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The text laid out in `style` at a width: a layout asks for the same
  // few widths many times, and each answer shapes the text. Kept for the
  // last two widths of the current text and style.
  struct Measured {
    TextStyle style;
    int width = -1;
    int height = 0;
  };
  void forgetMeasures();
  QString text_;
  StyleFn style_;
  TextLayoutOptions options_;
  mutable Measured measured_[2];
  mutable int measuredNext_ = 0;
  mutable std::optional<std::pair<TextStyle, int>> naturalWidth_;
};

// Accessible roles our painted blocks announce themselves with.
// `text`: a block that is a button only when it has an action (a row).
enum class TapRole { button, toggle, tab, cell, text };

class Tappable : public QWidget {
  Q_OBJECT
 public:
  explicit Tappable(QWidget* parent = nullptr);

  // None: the block ignores taps and keys.
  void setOnTap(std::function<void()> onTap);
  bool tappable() const { return static_cast<bool>(onTap_); }
  // What a tap does; nothing without an action.
  void activate();

  void setTapRole(TapRole role) { role_ = role; }
  TapRole tapRole() const { return role_; }
  // For toggles and selectable cells.
  void setChecked(bool checked) { checked_ = checked; }
  bool checked() const { return checked_; }
  // Hover and press tints are painted under the block's own content unless
  // it paints them itself.
  void setPaintsFeedback(bool paints) { paintsFeedback_ = paints; }

  bool isHovered() const { return hovered_; }
  // Holds the focus and got it from the keyboard (it shows the focus tint).
  bool keyboardFocused() const { return keyboardFocus_ && hasFocus(); }

 signals:
  void tapped();

 protected:
  void paintFeedback(QPainter& painter, const QRectF& rect) const;
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  std::function<void()> onTap_;
  TapRole role_ = TapRole::button;
  bool checked_ = false;
  bool hovered_ = false;
  bool pressed_ = false;
  // Focus reached by the keyboard shows its tint; focus a click or the code
  // moved does not.
  bool keyboardFocus_ = false;
  bool paintsFeedback_ = true;
};

// A 1-pixel line along an edge of `rect`.
void paintRule(QPainter& painter, const QRectF& rect, Qt::Edge edge, QColor color);

}  // namespace tw::ui
