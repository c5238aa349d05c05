#pragma once
// The one modal sheet of the interface: a bottom sheet on compact windows,
// a panel near the top on the desktop, laid over the window's content.
//
//   auto choice = co_await showNativeSheet<bool>(this, [](NativeSheet& sheet) {
//     return new SheetScaffold({.title = ..., .actions = {
//         {.label = cancel, .onTap = [&sheet] { sheet.pop(); }},
//         {.label = ok, .onTap = [&sheet] { sheet.pop(true); }, .style = SheetActionStyle::filled}}});
//   });
//
// The result is the value the content pops the sheet with, none when it is
// dismissed (Escape, a click on the scrim, a pop without a value, or the
// window going away). Everything runs on the interface thread.

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <any>
#include <functional>
#include <optional>

#include "app/ui/design_kit/actions.h"
#include "app/ui/native_sheet/sheet_parts.h"

class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace tw::ui {

struct SheetOptions {
  bool dismissible = true;
  qreal scrimHeight = 48;
  std::optional<ColorRole> edgeColor{};
};

// Compact sheet height: max(240, H - scrimHeight - keyboard).
qreal compactSheetHeight(qreal windowHeight, qreal scrimHeight, qreal keyboard);
// Desktop panel: 470 wide, centred, 54 from the top above a height of 600
// (12 at or below), at most min(690, H - top - 12) high.
QRectF desktopPanelBounds(qreal windowWidth, qreal windowHeight);

// Asks the sheet over `window` to measure its content again (a form whose
// content grew or shrank); the sheet follows its window's layout requests.
void requestSheetLayout(QWidget* window);

struct SheetResult {
  std::optional<std::any> value;
};

// Carries a sheet's answer to whoever awaits it. It is not a child of the
// sheet, so the answer also arrives when the sheet is destroyed with its
// window.
class SheetWaiter : public QObject {
  Q_OBJECT
 signals:
  void done(tw::ui::SheetResult result);
};

class NativeSheet : public QWidget {
  Q_OBJECT
  Q_PROPERTY(qreal progress READ progress WRITE setProgress)
 public:
  using Builder = std::function<QWidget*(NativeSheet&)>;

  // Opens a sheet over `context`'s window. Use showNativeSheet.
  static NativeSheet* open(QWidget* context, const Builder& builder, SheetOptions options);
  ~NativeSheet() override;

  // Closes the sheet with a value / with none. Later calls do nothing.
  template <typename T>
  void pop(T value) {
    close(std::any(std::move(value)));
  }
  void pop() { close(std::nullopt); }
  // Closes with none unless the sheet is not dismissible.
  void dismiss();

  bool compact() const { return compact_; }
  bool closing() const { return closing_; }
  QWidget* panel() const { return panel_; }
  QWidget* content() const { return content_; }
  const SheetOptions& options() const { return options_; }
  int animationDuration() const;
  // The waiter of this sheet's answer; the awaiting side deletes it.
  SheetWaiter* waiter() const { return waiter_; }

  qreal progress() const { return progress_; }
  void setProgress(qreal p);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  NativeSheet(QWidget* window, SheetOptions options);
  void close(std::optional<std::any> value);
  void relayout();
  void finishClosing();
  QRect restingPanelGeometry() const;
  QList<QWidget*> focusables() const;

  SheetOptions options_;
  QWidget* panel_ = nullptr;
  QWidget* content_ = nullptr;
  QGraphicsOpacityEffect* fade_ = nullptr;
  QPropertyAnimation* animation_ = nullptr;
  QPointer<QWidget> previousFocus_;
  qreal progress_ = 0;
  bool compact_ = false;
  bool closing_ = false;
  bool emitted_ = false;
  QPointer<SheetWaiter> waiter_;
};

// Opens a sheet and completes with its result. `T` = std::monostate for
// sheets that close without a value.
template <typename T>
QCoro::Task<std::optional<T>> showNativeSheet(QWidget* context, NativeSheet::Builder builder,
                                              SheetOptions options = {}) {
  QPointer<SheetWaiter> waiter = NativeSheet::open(context, builder, options)->waiter();
  const SheetResult result = co_await qCoro(waiter.data(), &SheetWaiter::done);
  delete waiter.data();
  if (!result.value) co_return std::nullopt;
  if (const T* v = std::any_cast<T>(&*result.value)) co_return *v;
  co_return std::nullopt;
}

}  // namespace tw::ui
