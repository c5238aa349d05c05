#pragma once
// Watches that a shown screen never stands without its content: before every
// event that starts a turn of the loop (a queued call, a timer, a layout
// request, a paint: any turn may end in the paint of a frame),
// the screen, while it is visible, must have a visible child covering it and,
// inside it, a visible control with each of the given keys. The moments it
// did not are counted with the event they came before.

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace tw::ui::testing {

class ContentWatch : public QObject {
 public:
  // `oneContent`: the screen's content is one child covering it (a screen
  // that builds its content anew); otherwise only the keys are looked for.
  ContentWatch(QWidget* screen, QStringList keys, bool oneContent = true);
  ~ContentWatch() override;

  // The events before which the screen stood without its content, as
  // "<event type> <missing part>" (the first 20).
  const QStringList& gaps() const { return gaps_; }
  int checks() const { return checks_; }
  // True when the screen shows its content now.
  bool complete(QString* missing = nullptr) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> screen_;
  QStringList keys_;
  bool oneContent_;
  QStringList gaps_;
  int checks_ = 0;
  bool checking_ = false;
};

}  // namespace tw::ui::testing
