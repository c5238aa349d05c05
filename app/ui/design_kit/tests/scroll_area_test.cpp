// The plain scroll area: frameless, up and down only, its content as wide
// as the area, the screen's background through the viewport unless asked.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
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

// The difference of two colours in their most different channel.
int contrast(QColor a, QColor b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// A page taller than its window: the scroll bar's handle stands out from the
// page behind it and from its own track, in both themes, on the canvas of a
// page and on the surface of a sheet.
TEST(PlainScrollArea, ItsHandleStandsOutFromThePageAndTheTrack) {
  testing::prepareUi();
  for (Brightness b : {Brightness::light, Brightness::dark}) {
    for (bool onSurface : {false, true}) {
      SCOPED_TRACE(std::string(b == Brightness::light ? "light" : "dark") + (onSurface ? " surface" : " canvas"));
      auto window = testing::makeWindow({300, 200}, b);
      const QColor page = onSurface ? NativeColors::forBrightness(b).surface : NativeColors::forBrightness(b).canvas;
      QPalette palette = window->palette();
      palette.setColor(QPalette::Window, page);
      window->setPalette(palette);
      window->setAutoFillBackground(true);
      auto* col = new QVBoxLayout(window.get());
      col->setContentsMargins(0, 0, 0, 0);
      auto* content = new QWidget;
      content->setMinimumHeight(1200);
      QScrollArea* area = plainScrollArea(content, {.key = {}, .transparentContent = true});
      col->addWidget(area);
      window->layout()->activate();
      QApplication::processEvents();
      QScrollBar* bar = area->verticalScrollBar();
      ASSERT_TRUE(bar->isVisible());
      const QImage picture = window->grab().toImage();
      const QPoint at = bar->mapTo(window.get(), QPoint(bar->width() / 2, 0));
      const QColor handle = testing::pixelAt(picture, at.x(), at.y() + 8);
      const QColor track = testing::pixelAt(picture, at.x(), at.y() + bar->height() - 4);
      EXPECT_EQ(testing::pixelAt(picture, 20, 100), page);
      EXPECT_GE(contrast(handle, page), 30) << handle.name().toStdString() << " on " << page.name().toStdString();
      EXPECT_GE(contrast(handle, track), 25) << handle.name().toStdString() << " on " << track.name().toStdString();
    }
  }
}

}  // namespace
}  // namespace tw::ui
