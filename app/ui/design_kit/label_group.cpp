/*
 * Works out a shared label size by scanning a control's siblings afresh on each call; no group is
 * stored. It reads the neighbours' own fits, never their group size, so the calls do not recurse.
 */
#include "app/ui/design_kit/label_group.h"

#include <algorithm>
#include <cmath>

namespace tw::ui {

qreal GroupLabel::groupLabelSize() const {
  // GroupLabel is not a QWidget itself; the cast reaches the widget side of the same object.
  const auto* control = dynamic_cast<const QWidget*>(this);
  const LabelFit own = labelFit();
  return control != nullptr && joinsGroup() ? tw::ui::groupLabelSize(control, own) : own.fits;
}

qreal groupLabelSize(const QWidget* control, const LabelFit& own) {
  qreal size = own.fits;
  const QWidget* parent = control->parentWidget();
  if (parent == nullptr) return size;
  const QRect mine = control->geometry();
  for (const QObject* child : parent->children()) {
    const auto* w = qobject_cast<const QWidget*>(child);
    if (w == nullptr || w == control || w->isHidden()) continue;
    const auto* other = dynamic_cast<const GroupLabel*>(w);
    if (other == nullptr || !other->joinsGroup()) continue;
    // Controls of other rows (a wrapped header) are groups of their own.
    const QRect theirs = w->geometry();
    if (theirs.bottom() < mine.top() || theirs.top() > mine.bottom()) continue;
    const LabelFit fit = other->labelFit();
    // Labels asking for another size form another group.
    if (std::abs(fit.size - own.size) > 0.01) continue;
    // Fits of 14 and 12.5 give 12.5 for both controls.
    size = std::min(size, fit.fits);
  }
  return size;
}

}  // namespace tw::ui
