#pragma once
// Page headers of the compact and the desktop layout, and the back control.

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "app/ui/design_kit/actions.h"

namespace tw::ui {

// A left chevron (20, accent) in a 44 x 44 target, announced as "Back".
// Callers place it 12 to the left of their content edge.
class BackChevron : public Tappable {
  Q_OBJECT
 public:
  explicit BackChevron(Action onTap, QWidget* parent = nullptr, qreal glyphSize = 20);
  QSize sizeHint() const override { return {44, 44}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  qreal glyphSize_;
};

struct ScreenHeaderParams {
  QString title{};
  qreal titleSize = 32;
  std::optional<QString> subtitle{};
  std::optional<QString> warning{};
  std::optional<QString> detail{};
  Action onBack{};
  qreal padding = 20;
};

// The header of a compact screen.
class ScreenHeader : public QWidget {
  Q_OBJECT
 public:
  explicit ScreenHeader(ScreenHeaderParams params, QWidget* parent = nullptr);
};

struct DesktopHeaderParams {
  QString title{};
  std::optional<QString> subtitle{};
  // The subtitle line's key, for a subtitle that is a user's value (a route)
  // and may shorten.
  QString subtitleKey{};
  std::optional<QString> warning{};
  std::optional<QString> detail{};
  Action onBack{};
  // Blocks shown at the end, wrapping onto further lines; the header takes
  // ownership.
  std::vector<QWidget*> actions{};
};

// The header of a desktop page.
class DesktopHeader : public QWidget {
  Q_OBJECT
 public:
  explicit DesktopHeader(DesktopHeaderParams params, QWidget* parent = nullptr);
  // The wrapping area of the actions; none when there are no actions.
  QWidget* actionArea() const { return actionArea_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* actionArea_ = nullptr;
};

}  // namespace tw::ui
