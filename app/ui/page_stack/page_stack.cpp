/*
 * Keeps pages in a QStackedWidget whose index 0 is the root and whose last index is the page on
 * show. Pages leave only from the end: popToRoot and setRoot both go through pop, which emits
 * popped for each page and defers its deletion. The free functions look for a stack among a
 * widget's ancestors and otherwise treat the page as a separate window.
 */
#include "app/ui/page_stack/page_stack.h"

#include <memory>

#include <qcoro/qcorosignal.h>

namespace tw::ui {

PageStack::PageStack(QWidget* parent) : QStackedWidget(parent) {
  setObjectName(QStringLiteral("page-stack"));
}

void PageStack::push(QWidget* page) {
  if (!page) return;
  addWidget(page);
  setCurrentWidget(page);
  page->setFocus(Qt::OtherFocusReason);
}

void PageStack::pop(QWidget* page) {
  const int at = indexOf(page);
  // indexOf gives -1 for a page not on the stack and 0 for the root; neither may be popped.
  if (at <= 0) return;
  // From the top down, so each page sees the ones above it already gone.
  for (int i = count() - 1; i >= at; --i) {
    QWidget* leaving = widget(i);
    removeWidget(leaving);
    leaving->hide();
    emit popped(leaving);
    leaving->deleteLater();
  }
  setCurrentIndex(count() - 1);
}

void PageStack::popToRoot() {
  if (count() > 1) pop(widget(1));
}

void PageStack::setRoot(QWidget* page) {
  popToRoot();
  QWidget* old = count() > 0 ? widget(0) : nullptr;
  // The new root goes in before the old one is removed, so the stack is not empty in between.
  insertWidget(0, page);
  setCurrentWidget(page);
  if (old) {
    removeWidget(old);
    old->deleteLater();
  }
}

QWidget* PageStack::rootPage() const { return count() > 0 ? widget(0) : nullptr; }

QWidget* PageStack::top() const { return currentWidget(); }

PageStack* PageStack::of(const QWidget* widget) {
  // Starts at the parent, so a stack passed in finds the one around it, not itself.
  for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
    if (auto* stack = qobject_cast<PageStack*>(w)) return stack;
  }
  return nullptr;
}

void pushPage(QWidget* from, QWidget* page) {
  if (!page) return;
  if (auto* stack = PageStack::of(from)) {
    stack->push(page);
    return;
  }
  page->setParent(nullptr);
  page->setAttribute(Qt::WA_DeleteOnClose);
  if (from && from->window()) page->resize(from->window()->size());
  page->show();
}

void popPage(QWidget* page) {
  if (!page) return;
  if (auto* stack = PageStack::of(page)) {
    stack->pop(page);
    return;
  }
  if (page->isWindow()) page->close();
}

QCoro::Task<> whenPageGone(QPointer<QWidget> page) {
  if (!page) co_return;
  // The waiter lives in the coroutine's frame and so outlasts the page.
  auto waiter = std::make_unique<PageGoneWaiter>();
  QObject::connect(page.data(), &QObject::destroyed, waiter.get(), &PageGoneWaiter::gone);
  co_await qCoro(waiter.get(), &PageGoneWaiter::gone);
}

}  // namespace tw::ui
