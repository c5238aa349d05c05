#pragma once
// Replacing one block of a shown screen by another without a frame in
// between that shows neither.
//
// A widget added to the layout of a shown widget is shown by Qt only on a
// later turn of the event loop, and laid out only when the layout's request
// comes round; a paint already queued for this turn would show the place
// empty (or the new block at its default size). swapContent shows and lays
// out the new block at once, in the same turn the old one leaves.
// Threading: event loop only.

#include <QBoxLayout>
#include <QWidget>

namespace tw::ui {

// Puts `next` where `current` is in `layout` (at the end when `current` is
// null or not in it) with `stretch`, shows it, lays the layout out now and
// removes `current`, which is hidden, loses its object names (so a test or a
// key finds only the new controls) and is deleted later: it may hold the
// control whose handler asked for the swap.
void swapContent(QBoxLayout* layout, QWidget* current, QWidget* next, int stretch = 0);

// Shows `content`, a child just added to a shown widget's layout, and lays
// that layout out now rather than on a later turn.
void showLaidOut(QWidget* content);

}  // namespace tw::ui
