#pragma once
// The one way a screen replaces a block it builds anew (a whole page when
// its shape changes, a form's part when the form's values change).
//
// A widget added to the layout of a shown widget is shown by Qt only on a
// later turn of the event loop, and laid out only when the layout's request
// comes round; a paint already queued for this turn would show the place
// empty (or the new block at its default size). The host shows and lays out
// the new content at once, in the same turn the old one leaves, so a window
// never shows a frame with neither.
// Threading: event loop only.

#include <QPointer>
#include <QWidget>
#include <vector>

class QVBoxLayout;

namespace tw::ui {

class RebuildHost : public QWidget {
 public:
  explicit RebuildHost(QWidget* parent = nullptr);
  ~RebuildHost() override;

  // Puts `next`, built beforehand, in the place of the current content,
  // shows it (unless it was hidden on purpose) and lays it and the layout
  // holding the host out now. The old content is hidden, loses its object
  // names (so a test or a key finds only the new controls), leaves the
  // host's tree at once and is deleted later: it may hold the control whose
  // handler asked for the rebuild. It goes with the host at the latest, so
  // nothing of it outlives the state the screen watches.
  template <typename W>
  W* set(W* next) {
    replace(next);
    return next;
  }
  // Lets the current content go as `set` does; the empty host is hidden, so
  // it takes no room (nor spacing) in the layout holding it, until the next
  // `set`.
  void clear() { replace(nullptr); }
  QWidget* content() const { return content_; }

 private:
  void replace(QWidget* next);

  QVBoxLayout* layout_;
  QWidget* content_ = nullptr;
  bool emptied_ = false;
  // The old contents not yet deleted.
  std::vector<QPointer<QWidget>> leaving_;
};

}  // namespace tw::ui
