#pragma once
// A wrapped text made of runs in different styles (a sentence with a
// monospaced pattern in it). Styles are resolved against the palette when
// painting, so a theme change shows on the next repaint.

#include <QString>
#include <QWidget>
#include <vector>

#include "app/ui/design_kit/primitives.h"

class QTextLayout;

namespace tw::ui {

struct TextRun {
  QString text;
  StyleFn style;
};

class RichLine : public QWidget {
  Q_OBJECT
 public:
  // maxLines 0: as many lines as the text needs.
  RichLine(std::vector<TextRun> runs, int maxLines = 0, QWidget* parent = nullptr);
  void setRuns(std::vector<TextRun> runs);
  // All runs joined (what tests and assistive technology read).
  QString text() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Lays the runs out at `width`; answers the height used.
  qreal layoutAt(QTextLayout& layout, qreal width) const;

  std::vector<TextRun> runs_;
  int maxLines_;
};

}  // namespace tw::ui
