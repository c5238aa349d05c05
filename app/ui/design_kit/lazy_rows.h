#pragma once
// The rows of a long list inside a scroll area, each made when it first
// comes near the view (the view and half its height before and after it)
// and kept: a list of thousands builds the few rows a window shows. The
// rows are of one kind or of a few (a day's heading and a run, say); a row
// not made yet counts as tall as the first one of its kind, a made row as
// tall as it asks for at the list's width, again whenever that changes. The
// list is as tall as all of them, so the scroll area scrolls as over the
// whole list; a row above the view that changes its height moves the view
// with it, so what is seen stays in place.
// Threading: event loop only.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QScrollArea;

namespace tw::ui {

class LazyRows : public QWidget {
 public:
  // `make(i)` builds row i (parentless); it is called once per row, the
  // first of each kind at once.
  LazyRows(int count, std::function<QWidget*(int)> make, QWidget* parent = nullptr);
  // Row i is of kind `kinds[i]`.
  LazyRows(const std::vector<int>& kinds, std::function<QWidget*(int)> make, QWidget* parent = nullptr);
  ~LazyRows() override;

  int count() const { return static_cast<int>(made_.size()); }
  // Row i if it is made yet.
  QWidget* rowIfMade(int i) const { return made_[static_cast<std::size_t>(i)]; }

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place(int i, QWidget* row);
  // The height `row` asks for at the list's width.
  int heightOf(QWidget* row) const;
  // Takes the made rows' heights again (row `only`'s alone) and moves the
  // rows below a change.
  void measureMade(std::optional<std::size_t> only = std::nullopt);
  void fill();

  std::function<QWidget*(int)> make_;
  std::vector<QWidget*> made_;
  std::vector<int> heights_;
  // Row i spans [top_[i], top_[i + 1]).
  std::vector<int> top_;
  QPointer<QScrollArea> area_;
};

}  // namespace tw::ui
