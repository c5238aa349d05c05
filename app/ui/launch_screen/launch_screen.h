#pragma once
// What the window shows while start-up opens the databases and builds the
// shared state: the product name over three square outlines and a cross,
// and the version line. Nothing on it reacts to input.

#include <QString>
#include <QWidget>

namespace tw::ui {

// The logo asset drawn in one colour at `size` logical pixels.
QPixmap tintedLogo(const QColor& color, int size, qreal devicePixelRatio = 1.0);

class LaunchScreen : public QWidget {
  Q_OBJECT
 public:
  // `version` as it comes from the platform's package information (for
  // example "1.4.2"); empty while it is not known.
  explicit LaunchScreen(QString version = {}, QWidget* parent = nullptr);
  QString version() const { return version_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString version_;
};

// The small application root shown first: the window titled "Tarnwicker"
// with the theme of the platform's brightness, the platform's language and
// the launch screen as its only page. The entry point replaces it with the
// interface root when start-up is done.
class LaunchApp : public QWidget {
  Q_OBJECT
 public:
  explicit LaunchApp(QString version = {}, QWidget* parent = nullptr);
  LaunchScreen* screen() const { return screen_; }

 private:
  LaunchScreen* screen_;
};

}  // namespace tw::ui
