#include "app/ui/design_kit/rebuild_host.h"

#include <QLayout>
#include <QVBoxLayout>

namespace tw::ui {

RebuildHost::RebuildHost(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
}

RebuildHost::~RebuildHost() {
  for (const QPointer<QWidget>& old : leaving_) delete old.data();
}

void RebuildHost::replace(QWidget* next) {
  if (next == content_ && (next || emptied_)) return;
  QWidget* old = content_;
  content_ = next;
  if (next) layout_->addWidget(next);
  if (old) {
    layout_->removeWidget(old);
    old->hide();
    old->setObjectName(QString());
    for (QWidget* w : old->findChildren<QWidget*>()) w->setObjectName(QString());
    old->setParent(nullptr);
    old->deleteLater();
    std::erase_if(leaving_, [](const QPointer<QWidget>& w) { return w.isNull(); });
    leaving_.emplace_back(old);
  }
  if (!next) {
    emptied_ = true;
    hide();
    return;
  }
  if (emptied_) {
    emptied_ = false;
    show();
  }
  if (!(next->isHidden() && next->testAttribute(Qt::WA_WState_ExplicitShowHide))) next->show();
  // The layout holding the host first (the new content may ask for another
  // size), then the host's own: every geometry below them is set now.
  if (QWidget* holder = parentWidget(); holder && holder->layout()) holder->layout()->activate();
  layout_->activate();
}

}  // namespace tw::ui
