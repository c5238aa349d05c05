#pragma once
// The one scroll area of the screens: no frame, scrolls up and down only,
// its content follows the area's width, and the screen's own background
// shows through the viewport.
// Threading: event loop only.

#include <QScrollArea>
#include <QString>

namespace tw::ui {

struct ScrollAreaOptions {
  // The object name other code finds it by; none when empty.
  QString key;
  // False for the lists whose viewport paints the palette's base colour
  // behind rows that do not fill it.
  bool transparentViewport = true;
  // The content's own background too (QScrollArea::setWidget turns its
  // filling on); a sheet's surface shows through its body.
  bool transparentContent = false;
  // False where Tab goes to the controls in the area, not to the area.
  bool takesFocus = true;
};

// `content` (may be null, then given later with setWidget) becomes the
// area's widget.
QScrollArea* plainScrollArea(QWidget* content, const ScrollAreaOptions& options = {}, QWidget* parent = nullptr);

}  // namespace tw::ui
