#pragma once
// The list of a pairing's rules: rows that start dragging after a long
// press and, on compact screens, are removed by a swipe towards the leading
// edge. The list never scrolls; it is as tall as its rows.

#include <QPoint>
#include <QWidget>
#include <functional>
#include <vector>

class QTimer;

namespace tw::ui {

class RuleEntry;

class RuleList : public QWidget {
  Q_OBJECT
 public:
  struct Callbacks {
    std::function<void(int from, int to)> onMove;
    std::function<void(int index)> onRemove;
  };
  // `rows` in order; the list takes ownership. `swipe` enables removal by
  // swiping.
  RuleList(std::vector<QWidget*> rows, bool swipe, Callbacks callbacks, QWidget* parent = nullptr);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  // No width of its own: the rows wrap to whatever width the page has.
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

  // The time a press must be held before the row drags (the platform's
  // press-and-hold interval unless set; tests set 0).
  static void setLongPressInterval(std::optional<int> ms);
  static int longPressInterval();

  // Gesture steps, called by the rows.
  void dragStarted(RuleEntry* entry, int pointerY);
  void dragMoved(int pointerY);
  void dragEnded();
  int indexOf(const RuleEntry* entry) const;
  void swiped(RuleEntry* entry);
  bool swipeEnabled() const { return swipe_; }
  RuleEntry* dragged() const { return dragged_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();
  int dropIndex() const;

  std::vector<RuleEntry*> entries_;
  bool swipe_;
  Callbacks callbacks_;
  RuleEntry* dragged_ = nullptr;
  int grabOffset_ = 0;
  int dragTop_ = 0;
};

// One row of the list with its gestures.
class RuleEntry : public QWidget {
  Q_OBJECT
 public:
  RuleEntry(QWidget* row, RuleList* list);
  int heightAt(int width) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  enum class Gesture { none, pressed, dragging, swiping, moved };
  void setOffset(int offset);
  void watch(QObject* object);

  QWidget* row_;
  RuleList* list_;
  QTimer* longPress_;
  Gesture gesture_ = Gesture::none;
  QPoint pressAt_;
  QPoint lastGlobal_;
  int offset_ = 0;
};

}  // namespace tw::ui
