// The page stack: pushing shows the new page, popping removes it with every
// page above it, the bottom page stays, and a page can pop itself from its
// own handler.
#include "app/ui/page_stack/page_stack.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include "app/state/tests/support/qt_wait.h"

namespace tw::ui {
namespace {

TEST(PageStackTest, PushAndPopKeepTheBottomPageAndDeleteWhatLeft) {
  PageStack stack;
  auto* home = new QWidget;
  stack.setRoot(home);
  QPointer<QWidget> detail = new QWidget;
  QPointer<QWidget> filters = new QWidget;
  auto* child = new QWidget(filters);
  stack.push(detail);
  stack.push(filters);
  EXPECT_EQ(stack.top(), filters.data());
  EXPECT_EQ(PageStack::of(child), &stack);
  QPointer<QWidget> extra = new QWidget;
  // The child sits inside `filters`, so the search climbs through that page to the stack. With
  // home, detail, filters and extra the depth is 4.
  pushPage(child, extra);  // found through an ancestor of the child
  EXPECT_EQ(stack.depth(), 4);
  EXPECT_EQ(stack.top(), extra.data());

  QSignalSpy popped(&stack, &PageStack::popped);
  // Index 1 is `detail`; the pages at 3, 2 and 1 leave in that order, which gives three signals
  // and leaves only home.
  stack.pop(stack.widget(1));  // detail and everything above it
  EXPECT_EQ(popped.count(), 3);
  EXPECT_EQ(stack.depth(), 1);
  EXPECT_EQ(stack.top(), home);
  // Popped pages are deleted later, so the pointers turn null only once the event loop has run.
  TW_WAIT(detail.isNull() && filters.isNull() && extra.isNull());

  stack.pop(home);  // the bottom page never leaves
  EXPECT_EQ(stack.top(), home);
}

TEST(PageStackTest, APageCanPopItselfFromItsOwnClick) {
  PageStack stack;
  stack.setRoot(new QWidget);
  auto* page = new QWidget;
  auto* back = new QPushButton(page);
  QObject::connect(back, &QPushButton::clicked, page, [page] { popPage(page); });
  stack.push(page);
  stack.resize(200, 200);
  stack.show();
  // The page is popped while its button's click is still being handled. The guard shows that it is
  // deleted all the same, after the handler has returned.
  QPointer<QWidget> guard = page;
  QTest::mouseClick(back, Qt::LeftButton);
  EXPECT_EQ(stack.depth(), 1);
  TW_WAIT(guard.isNull());
}

TEST(PageStackTest, ReplacingTheRootDropsEveryPage) {
  PageStack stack;
  QPointer<QWidget> onboarding = new QWidget;
  stack.setRoot(onboarding);
  stack.push(new QWidget);
  auto* home = new QWidget;
  stack.setRoot(home);
  EXPECT_EQ(stack.depth(), 1);
  EXPECT_EQ(stack.rootPage(), home);
  // The old root is deleted later too, so this has to wait.
  TW_WAIT(onboarding.isNull());
}

TEST(PageStackTest, WithoutAStackAPageIsAWindowOfItsOwn) {
  QWidget screen;
  screen.resize(500, 400);
  QPointer<QWidget> page = new QWidget;
  // `screen` has no stack among its ancestors, so the page becomes a window and takes the size 500
  // by 400.
  pushPage(&screen, page);
  ASSERT_TRUE(page && page->isWindow() && page->isVisible());
  EXPECT_EQ(page->size(), QSize(500, 400));
  popPage(page);
  TW_WAIT(page.isNull());
}

// `gone` is a reference, so the caller's variable must outlive the task.
QCoro::Task<> markWhenGone(QPointer<QWidget> page, bool& gone) {
  co_await whenPageGone(page);
  gone = true;
}

TEST(PageStackTest, WaitingForAPageEndsWhenItIsDeleted) {
  PageStack stack;
  stack.setRoot(new QWidget);
  auto* page = new QWidget;
  stack.push(page);
  bool gone = false;
  auto task = markWhenGone(page, gone);
  QCoreApplication::processEvents();
  // The page still exists after a round of events, so the task must still be waiting.
  EXPECT_FALSE(gone);
  stack.pop(page);
  TW_WAIT(gone);

  bool already = false;
  auto done = markWhenGone(nullptr, already);
  // For a null page nothing is awaited, so the flag is set before the call returns.
  EXPECT_TRUE(already);
}

}  // namespace
}  // namespace tw::ui
