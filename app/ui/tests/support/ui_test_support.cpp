/*
 * Prepares windows for the interface tests and helps examine what they show. Making a window first
 * runs the one-time font and theme set-up, so a test may start with either; clicks, page stacks
 * and pixel reads then work on the live widgets or their grabbed images, and saving a shot hands
 * the widget to checkShot.
 */
#include "app/ui/tests/support/ui_test_support.h"

#include <QApplication>
#include <QPixmap>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/ui/page_stack/page_stack.h"
#include "app/ui/tests/support/picture_check.h"
#include "app/ui/theme/theme.h"

namespace tw::ui::testing {

void prepareUi() {
  // The static's initialiser runs on the first call only, which makes repeated calls harmless.
  static const bool once = [] {
    registerFonts();
    installApplicationTheme(Brightness::light);
    return true;
  }();
  Q_UNUSED(once);
}

std::unique_ptr<QWidget> makeWindow(QSize size, Brightness brightness) {
  prepareUi();
  auto window = std::make_unique<QWidget>();
  installTheme(window.get(), brightness);
  window->setAutoFillBackground(true);
  window->resize(size);
  window->show();
  QApplication::setActiveWindow(window.get());
  (void)QTest::qWaitForWindowExposed(window.get());
  return window;
}

void clickOn(QWidget* control, const QString& key) {
  // The assertion returns from this helper alone; the calling test goes on after a null control.
  ASSERT_NE(control, nullptr) << key.toStdString();
  QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
}

QString brightnessName(Brightness brightness) {
  return brightness == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

QString layoutName(bool compact) {
  return compact ? QStringLiteral("compact") : QStringLiteral("desktop");
}

QString layoutName(QSize windowSize) {
  return layoutName(windowSize.width() < 640);
}

PageStack* fillWithPageStack(QWidget* window, QWidget* root) {
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* stack = new PageStack;
  stack->setRoot(root);
  layout->addWidget(stack);
  return stack;
}

QDir screenshotDir(const QString& group) {
  // The test binary lives in <build>/app/ui.
  QDir dir(QCoreApplication::applicationDirPath() + "/../../screenshots/" + group);
  // The folder must exist before canonicalPath, which returns an empty string for a missing one.
  dir.mkpath(".");
  return QDir(dir.canonicalPath());
}

QString saveShot(QWidget* widget, const QString& group, const QString& name) {
  return checkShot(widget, group, name);
}

QColor pixelAt(const QImage& image, int x, int y) {
  // Logical to device pixels: at ratio 2, x = 10 reads column 20.
  const qreal dpr = image.devicePixelRatio();
  return image.pixelColor(static_cast<int>(x * dpr), static_cast<int>(y * dpr));
}

}  // namespace tw::ui::testing
