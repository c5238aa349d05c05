// The plain scroll area: frameless, up and down only, its content as wide
// as the area, the screen's background through the viewport unless asked.
#include <gtest/gtest.h>

#include <QScrollArea>
#include <QWidget>

#include "app/ui/design_kit/scroll_area.h"
#include "app/ui/tests/support/ui_test_support.h"

namespace tw::ui {
namespace {

TEST(PlainScrollArea, IsFramelessVerticalAndSeeThrough) {
  testing::prepareUi();
  auto* content = new QWidget;
  std::unique_ptr<QScrollArea> area(plainScrollArea(content, {.key = QStringLiteral("list-scroll")}));
  EXPECT_EQ(area->objectName(), QStringLiteral("list-scroll"));
  EXPECT_EQ(area->frameShape(), QFrame::NoFrame);
  EXPECT_TRUE(area->widgetResizable());
  EXPECT_EQ(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(area->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  EXPECT_FALSE(area->viewport()->autoFillBackground());
  EXPECT_EQ(area->widget(), content);
  // QScrollArea::setWidget turns the content's filling on.
  EXPECT_TRUE(content->autoFillBackground());
  EXPECT_NE(area->focusPolicy(), Qt::NoFocus);
}

TEST(PlainScrollArea, KeepsTheOptionsTheScreensDifferIn) {
  testing::prepareUi();
  auto* content = new QWidget;
  std::unique_ptr<QScrollArea> list(plainScrollArea(content, {.key = {}, .transparentViewport = false}));
  EXPECT_TRUE(list->viewport()->autoFillBackground());
  EXPECT_TRUE(list->objectName().isEmpty());

  auto* body = new QWidget;
  std::unique_ptr<QScrollArea> sheet(
      plainScrollArea(body, {.key = {}, .transparentContent = true, .takesFocus = false}));
  EXPECT_FALSE(body->autoFillBackground());
  EXPECT_EQ(sheet->focusPolicy(), Qt::NoFocus);

  std::unique_ptr<QScrollArea> later(plainScrollArea(nullptr));
  EXPECT_EQ(later->widget(), nullptr);
}

}  // namespace
}  // namespace tw::ui
