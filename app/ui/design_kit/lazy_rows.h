#pragma once
// The rows of a long list inside a scroll area, each made when it first
// comes near the view (the view and half its height before and after it)
// and kept: a list of thousands builds the few rows a window shows. Every
// row has the first one's height (its size hint); the list is as tall as all
// of them, so the scroll area scrolls as over the whole list.
// Threading: event loop only.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

class QScrollArea;

namespace tw::ui {

class LazyRows : public QWidget {
 public:
  // `make(i)` builds row i (parentless); it is called once per row, the
  // first at once.
  LazyRows(int count, std::function<QWidget*(int)> make, QWidget* parent = nullptr);
  ~LazyRows() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place(int i, QWidget* row);
  void fill();

  int count_;
  int rowHeight_ = 1;
  std::function<QWidget*(int)> make_;
  std::vector<QWidget*> made_;
  QPointer<QScrollArea> area_;
};

}  // namespace tw::ui
