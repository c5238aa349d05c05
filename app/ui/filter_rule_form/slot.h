#pragma once
// A place in a form whose stateless component is replaced whenever the
// form's values change. The old component is hidden at once and deleted
// later, so a component may replace itself from its own tap.

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace tw::ui {

class Slot : public QWidget {
 public:
  explicit Slot(QWidget* parent = nullptr) : QWidget(parent) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
  }
  template <typename W>
  W* set(W* child) {
    if (child_ != nullptr) {
      child_->hide();
      layout()->removeWidget(child_);
      child_->setParent(nullptr);  // gone from the form's tree at once
      child_->deleteLater();
    }
    child_ = child;
    layout()->addWidget(child);
    // Shown now: Qt shows a child added to a shown widget only on a later
    // turn, and a frame painted before it would have the place empty.
    if (isVisible() && !(child->isHidden() && child->testAttribute(Qt::WA_WState_ExplicitShowHide))) child->show();
    return child;
  }
  QWidget* child() const { return child_; }

 private:
  QWidget* child_ = nullptr;
};

// Asks the sheet over `window` to measure its content again (a form whose
// content grew or shrank); the sheet follows its window's layout requests.
inline void requestSheetLayout(QWidget* window) {
  if (window == nullptr) return;
  // After the content's own layouts have settled.
  QTimer::singleShot(0, window, [window] { QCoreApplication::postEvent(window, new QEvent(QEvent::LayoutRequest)); });
}

}  // namespace tw::ui
