/*
 * Builds a scroll area from its options, leaving Qt's defaults where an option asks for no change.
 */
#include "app/ui/design_kit/scroll_area.h"

namespace tw::ui {

QScrollArea* plainScrollArea(QWidget* content, const ScrollAreaOptions& options, QWidget* parent) {
  auto* area = new QScrollArea(parent);
  if (!options.key.isEmpty()) area->setObjectName(options.key);
  area->setFrameShape(QFrame::NoFrame);
  if (!options.takesFocus) area->setFocusPolicy(Qt::NoFocus);
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  if (options.transparentViewport) area->viewport()->setAutoFillBackground(false);
  if (content) {
    area->setWidget(content);
    // Has to follow setWidget, which turns the filling on; content given later does not pass
    // through here.
    if (options.transparentContent) content->setAutoFillBackground(false);
  }
  return area;
}

}  // namespace tw::ui
