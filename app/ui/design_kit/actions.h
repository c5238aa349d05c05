#pragma once
// Buttons and actions: the square block button, the bordered header action,
// the text action, the strip of equal action cells and the row menu.

#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "app/ui/design_kit/primitives.h"
#include "app/ui/theme/icons.h"

namespace tw::ui {

// A colour of the palette in force, picked by field.
using ColorRole = QColor NativeColors::*;
using Action = std::function<void()>;

struct BlockButtonParams {
  QString label{};
  Action onTap{};
  std::optional<ColorRole> fill{};
  std::optional<ColorRole> borderColor{};
  std::optional<ColorRole> textColor{};
  qreal height = 44;
  QString key{};
};

// Square button filling its slot's width, label centred (14, semi-bold).
// Without an action it is drawn at half opacity and ignores taps.
class BlockButton : public Tappable {
  Q_OBJECT
 public:
  explicit BlockButton(BlockButtonParams params, QWidget* parent = nullptr);
  const BlockButtonParams& params() const { return params_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRectF labelBox() const;
  BlockButtonParams params_;
};

struct HeaderActionParams {
  Icon icon = Icon::none;
  QString label{};
  Action onTap{};
  QString key{};
};

// Bordered 44-high button as wide as its content.
class HeaderAction : public Tappable {
  Q_OBJECT
 public:
  explicit HeaderAction(HeaderActionParams params, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRectF labelBox() const;
  HeaderActionParams params_;
};

// A text-only action, accent with an action and tertiary without.
class TextAction : public Tappable {
  Q_OBJECT
 public:
  TextAction(QString label, Action onTap, qreal height = 44, QString key = {}, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRectF labelBox() const;
  QString label_;
  qreal height_;
};

struct StripAction {
  Icon icon = Icon::none;
  QString label{};
  Action onTap{};
  bool muted = false;
  QString key{};
};

// A full-width row of equal 52-high cells between two rules.
class ActionStrip : public QWidget {
  Q_OBJECT
 public:
  explicit ActionStrip(std::vector<StripAction> actions, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The trailing "more" control of a row: a menu of edit and delete.
class RowMenu : public Tappable {
  Q_OBJECT
 public:
  RowMenu(Action onEdit, Action onDelete, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // The open menu, while it is open (tests choose from it).
  QWidget* openMenu() const { return menu_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Texts come from the catalogue in force where the control is shown.
  void showEvent(QShowEvent* event) override;

 private:
  void open();
  Action onEdit_;
  Action onDelete_;
  QWidget* menu_ = nullptr;
};

}  // namespace tw::ui
