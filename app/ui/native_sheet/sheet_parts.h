#pragma once
// The content of a modal sheet: the scaffold (title block, scrolling body,
// footer), its sections and the footer of action buttons.

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "app/ui/design_kit/actions.h"

class QScrollArea;
class QVBoxLayout;
class QBoxLayout;

namespace tw::ui {

enum class SheetActionStyle { outlined, filled, danger, text };

struct SheetAction {
  QString label{};
  // None: the button is drawn disabled.
  Action onTap{};
  SheetActionStyle style = SheetActionStyle::outlined;
  QString key{};
  // Share of the row on compact layouts: 1 for cancel, 1.4 for the primary.
  qreal weight = 1;
};

// A part of a sheet that lays itself out differently on compact layouts;
// the sheet calls applyLayout when it opens and when the window crosses the
// compact width.
class SheetPart : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  virtual void applyLayout(bool compact) = 0;
  // Height the part needs at `width`.
  virtual int preferredHeight(int width) const;
};

class SheetSection : public SheetPart {
  Q_OBJECT
 public:
  SheetSection(std::optional<QString> title, std::vector<QWidget*> children, bool flush = false,
               QWidget* parent = nullptr);
  void applyLayout(bool compact) override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QString> title_;
  bool flush_;
  QWidget* titleBox_ = nullptr;
  QVBoxLayout* childBox_ = nullptr;
};

class SheetFooter : public SheetPart {
  Q_OBJECT
 public:
  SheetFooter(QWidget* leading, std::vector<SheetAction> actions, bool stacked, QWidget* parent = nullptr);
  void applyLayout(bool compact) override;
  // The buttons in action order.
  const std::vector<QWidget*>& buttons() const { return buttons_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Compact with a leading component: whether it and the buttons, each as
  // wide as its label needs, fit one row at `width`.
  bool leadingFits(int width) const;
  QWidget* leading_;
  std::vector<SheetAction> actions_;
  std::vector<QWidget*> buttons_;
  bool stacked_;
  bool compact_ = false;
  // The leading component has a row of its own above the buttons.
  bool leadingAbove_ = false;
};

struct SheetScaffoldParams {
  QString title{};
  QWidget* header = nullptr;
  QWidget* intro = nullptr;
  std::vector<QWidget*> children{};
  QWidget* footerLeading = nullptr;
  std::vector<SheetAction> actions{};
  bool stackActions = false;
};

class SheetScaffold : public SheetPart {
  Q_OBJECT
 public:
  explicit SheetScaffold(SheetScaffoldParams params, QWidget* parent = nullptr);
  void applyLayout(bool compact) override;
  int preferredHeight(int width) const override;
  SheetFooter* footer() const { return footer_; }
  QScrollArea* body() const { return body_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A scroll bar only while the body's content is taller than the body.
  void fitBody();
  QWidget* titleBlock_;
  QVBoxLayout* titleLayout_;
  QWidget* titleText_;
  QScrollArea* body_;
  QWidget* bodyContent_;
  SheetFooter* footer_;
  bool compact_ = false;
};

// The property a footer sets on its primary (default) button.
inline constexpr const char* kSheetPrimaryProperty = "twSheetPrimary";

}  // namespace tw::ui
