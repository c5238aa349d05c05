// The rebuild host: the next content is on screen, at its place and size,
// in the turn the old one leaves; the old one answers to nothing and is
// gone once its handler has returned, or with the host.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "app/ui/design_kit/rebuild_host.h"
#include "app/ui/tests/support/ui_test_support.h"

namespace tw::ui {
namespace {

// Builds the contents that the tests swap in a RebuildHost, each a named widget with a named
// child, so that a lookup from the window shows whose subtree is still attached. Replaced contents
// are watched through QPointer, which turns null on destruction. That separates the two stages
// checked here: leaving the screen within set, and being deleted later.
QWidget* block(const QString& key, int height) {
  auto* w = new QWidget;
  w->setObjectName(key);
  auto* inner = new QWidget(w);
  inner->setObjectName(key + QStringLiteral("-inner"));
  w->setMinimumHeight(height);
  return w;
}

// Delivers only the pending deleteLater requests, for all objects; processEvents called outside a
// running loop would leave them waiting.
void dropDeleted() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(RebuildHost, TheNextContentIsShownAndLaidOutInTheSameTurn) {
  testing::prepareUi();
  QWidget window;
  auto* col = new QVBoxLayout(&window);
  col->setContentsMargins(0, 0, 0, 0);
  auto* host = new RebuildHost;
  col->addWidget(host);
  window.resize(300, 200);
  window.show();
  host->set(block(QStringLiteral("first"), 40));
  QCoreApplication::processEvents();

  QPointer<QWidget> old = host->content();
  QWidget* next = host->set(block(QStringLiteral("second"), 60));
  // No turn of the loop in between.
  EXPECT_TRUE(next->isVisible());
  // Holds only if set has laid the content out itself, as no layout request has been delivered
  // yet.
  EXPECT_EQ(next->geometry(), host->rect());
  EXPECT_EQ(host->geometry(), window.rect());
  EXPECT_EQ(host->content(), next);
  ASSERT_TRUE(old);
  EXPECT_FALSE(old->isVisible());
  // Without a parent and a name, the old content can't be found from the window though it still
  // exists.
  EXPECT_EQ(old->parentWidget(), nullptr);
  EXPECT_TRUE(old->objectName().isEmpty());
  EXPECT_EQ(window.findChild<QWidget*>(QStringLiteral("first-inner")), nullptr);
  EXPECT_NE(window.findChild<QWidget*>(QStringLiteral("second-inner")), nullptr);
  dropDeleted();
  EXPECT_FALSE(old);
}

TEST(RebuildHost, AContentMayReplaceItselfFromItsOwnHandler) {
  testing::prepareUi();
  RebuildHost host;
  host.resize(200, 100);
  host.show();
  auto* button = host.set(new QPushButton(QStringLiteral("again")));
  QPointer<QPushButton> tapped = button;
  bool stillThere = false;
  QObject::connect(button, &QPushButton::clicked, button, [&] {
    host.set(new QPushButton(QStringLiteral("next")));
    // Read inside the button's own clicked signal: deleting the button in set would leave click
    // returning into a destroyed object.
    stillThere = !tapped.isNull();
  });
  button->click();
  EXPECT_TRUE(stillThere);
  dropDeleted();
  EXPECT_FALSE(tapped);
}

TEST(RebuildHost, AnEmptyHostTakesNoRoomUntilItIsFilledAgain) {
  testing::prepareUi();
  QWidget window;
  auto* row = new QHBoxLayout(&window);
  auto* host = new RebuildHost;
  row->addWidget(host);
  window.show();
  host->set(block(QStringLiteral("bar"), 20));
  EXPECT_TRUE(host->isVisible());
  host->clear();
  // A box layout gives a hidden widget no space, so hiding the host is what frees its room.
  EXPECT_FALSE(host->isVisible());
  EXPECT_EQ(host->content(), nullptr);
  host->set(block(QStringLiteral("bar"), 20));
  EXPECT_TRUE(host->isVisible());
  EXPECT_TRUE(host->content()->isVisible());
}

TEST(RebuildHost, AnOldContentGoesWithItsHostAtTheLatest) {
  testing::prepareUi();
  auto host = std::make_unique<RebuildHost>();
  host->set(block(QStringLiteral("first"), 10));
  QPointer<QWidget> old = host->content();
  host->set(block(QStringLiteral("second"), 10));
  ASSERT_TRUE(old);
  // No deferred deletes are delivered here, so the host's destruction itself has to take the
  // replaced content along.
  host.reset();
  EXPECT_FALSE(old);
}

}  // namespace
}  // namespace tw::ui
