#pragma once
// Shared helpers of the interface tests: the theme and fonts installed once,
// top-level windows of a given size and brightness, controls found by their
// keys and clicked, screenshots into the build folder and the words their
// names are made of, and awaiting a task's result from a test body.

#include <qcoro/qcorotask.h>
#include <QDir>
#include <QImage>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "app/ui/tests/support/picture_check.h"
#include "app/ui/theme/native_colors.h"

namespace tw::ui {
class PageStack;
}

namespace tw::ui::testing {

// Registers the fonts and installs the light application theme; call from
// every fixture's set-up (later calls do nothing more).
void prepareUi();

// A shown top-level window of `size` with the brightness installed.
std::unique_ptr<QWidget> makeWindow(QSize size, Brightness brightness = Brightness::light);

// The control whose key (object name) is `key` below `root`; none when
// there is none (or no root).
template <typename W = QWidget>
W* findKey(const QWidget* root, const QString& key) {
  return root != nullptr ? root->findChild<W*>(key) : nullptr;
}
// The first visible one of them.
template <typename W = QWidget>
W* findShown(const QWidget* root, const QString& key) {
  if (root == nullptr) return nullptr;
  for (W* w : root->findChildren<W*>(key))
    if (w->isVisible()) return w;
  return nullptr;
}
// A left click in the middle of `control`; a test failure naming `key`
// when there is no control.
void clickOn(QWidget* control, const QString& key);

// The words of screenshot names: "light" or "dark"; "compact" below the
// compact breakpoint (640 logical pixels wide), "desktop" from it.
QString brightnessName(Brightness brightness);
QString layoutName(bool compact);
QString layoutName(QSize windowSize);

// A page stack filling `window` edge to edge, `root` its bottom page.
PageStack* fillWithPageStack(QWidget* window, QWidget* root);

// <build>/screenshots/<group>, created on first use.
QDir screenshotDir(const QString& group);
// Grabs `widget`, writes it as <name>.png into the group's folder and
// checks it as checkShot does (picture_check.h).
QString saveShot(QWidget* widget, const QString& group, const QString& name);

template <typename T>
struct Outcome {
  bool done = false;
  std::optional<T> value;
};

template <typename T>
QCoro::Task<> captureInto(QCoro::Task<std::optional<T>> task, std::shared_ptr<Outcome<T>> out) {
  out->value = co_await std::move(task);
  out->done = true;
}

// Starts awaiting `task`; the outcome fills in when it completes.
template <typename T>
std::shared_ptr<Outcome<T>> track(QCoro::Task<std::optional<T>> task) {
  auto out = std::make_shared<Outcome<T>>();
  captureInto<T>(std::move(task), out);
  return out;
}

// The colour of a pixel of a grabbed widget, in logical coordinates.
QColor pixelAt(const QImage& image, int x, int y);

}  // namespace tw::ui::testing
