/*
 * Puts the new block into the old one's layout slot before the old one leaves, then shows and lays
 * it out in the same call.
 */
#include "app/ui/design_kit/content_swap.h"

#include <QLayout>

namespace tw::ui {

void showLaidOut(QWidget* content) {
  if (!content) return;
  QWidget* host = content->parentWidget();
  // A hidden host is left alone; its children appear when it does.
  if (host && !host->isHidden()) content->show();
  // Activating the outermost layout sets every geometry below it now.
  if (host && host->layout()) host->layout()->activate();
}

void swapContent(QBoxLayout* layout, QWidget* current, QWidget* next, int stretch) {
  const int index = current ? layout->indexOf(current) : -1;
  if (index >= 0)
    layout->insertWidget(index, next, stretch);
  else
    layout->addWidget(next, stretch);
  if (current) {
    layout->removeWidget(current);
    current->hide();
    // The old block outlives this call, so its names go now.
    current->setObjectName(QString());
    for (QWidget* w : current->findChildren<QWidget*>()) w->setObjectName(QString());
    current->deleteLater();
  }
  showLaidOut(next);
}

}  // namespace tw::ui
