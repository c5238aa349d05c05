#pragma once
// A group of buttons in rows from the start edge, wrapping onto the next row
// when the width runs out (the desktop settings' action groups).

#include <QWidget>

namespace tw::ui {

class WrapRow : public QWidget {
  Q_OBJECT
 public:
  explicit WrapRow(int gap, QWidget* parent = nullptr);
  // Takes ownership of `item` and places it after the others.
  void add(QWidget* item);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return place(width, false); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int place(int width, bool apply) const;
  QList<QWidget*> items_;
  int gap_;
};

}  // namespace tw::ui
