#pragma once
// One size for the labels of controls that stand side by side as a group:
// the segments of a choice, the cells of an action strip, the buttons of a
// footer. A label that does not fit its box is set smaller (drawLabel);
// its neighbours follow, so a row never shows buttons in two sizes. The
// group is the shown controls among the children of one parent, on one
// row, whose labels ask for the same size. Facts beside them (a status, a
// schedule) keep their own sizes.

#include <QWidget>

namespace tw::ui {

struct LabelFit {
  qreal size = 0;  // the size the label's style asks for
  qreal fits = 0;  // the size it holds its box at on its own (labelFitSize)
};

// A control whose label joins its group's size.
class GroupLabel {
 public:
  virtual ~GroupLabel() = default;
  // Where the control's label stands now, at its current size.
  virtual LabelFit labelFit() const = 0;
  // Whether it is a control now (a fact cell is one only with an action).
  virtual bool joinsGroup() const { return true; }

 protected:
  // The size to draw this control's label at: the least that a label of
  // its group holds its box at.
  qreal groupLabelSize() const;
};

// The same for a control given as a widget; `own` is its label's fit.
qreal groupLabelSize(const QWidget* control, const LabelFit& own);

}  // namespace tw::ui
