#pragma once
// The window's stack of pages: the first screen at the bottom, pages such as
// the pairing detail, the filter manager, the settings pages and the setup
// code screen pushed over it. Only the top page is shown; popping a page
// removes it and everything above it and deletes them later, so a page may
// pop itself from its own click handler.
//
// Threading: event loop only.

#include <QPointer>
#include <QStackedWidget>
#include <vector>

#include <qcoro/qcorotask.h>

namespace tw::ui {

class PageStack : public QStackedWidget {
  Q_OBJECT
 public:
  explicit PageStack(QWidget* parent = nullptr);

  // Takes ownership of `page` and shows it on top.
  void push(QWidget* page);
  // Removes `page` and the pages above it; a page not on the stack is left
  // alone. The bottom page is never popped.
  void pop(QWidget* page);
  // Removes every page above the bottom one.
  void popToRoot();
  // Replaces the bottom page (and drops the pages above it).
  void setRoot(QWidget* page);
  QWidget* rootPage() const;
  QWidget* top() const;
  int depth() const { return count(); }

  // The nearest stack holding `widget`, or none.
  static PageStack* of(const QWidget* widget);

 signals:
  // After `page` left the stack; it is deleted later.
  void popped(QWidget* page);
};

// Pushes `page` on the stack that holds `from`. Without one (a screen shown
// on its own) the page becomes a window of its own with `from`'s window
// size, deleted when closed.
void pushPage(QWidget* from, QWidget* page);
// Pops `page` from its stack, or closes it when it is a window of its own.
void popPage(QWidget* page);

// Completes once `page` has been deleted (popped, closed, or gone with its
// window); at once when it is already gone.
QCoro::Task<> whenPageGone(QPointer<QWidget> page);

// Carries a page's deletion to whoever awaits it. Awaiting the page's own
// destroyed signal does not work: the resumption would be queued to the
// object being deleted and dropped with it.
class PageGoneWaiter : public QObject {
  Q_OBJECT
 signals:
  void gone();
};

}  // namespace tw::ui
