#include "app/ui/filter_rule_form/rich_line.h"

#include <QPainter>
#include <QTextLayout>
#include <cmath>

namespace tw::ui {

RichLine::RichLine(std::vector<TextRun> runs, int maxLines, QWidget* parent)
    : QWidget(parent), runs_(std::move(runs)), maxLines_(maxLines) {
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAccessibleName(text());
}

void RichLine::setRuns(std::vector<TextRun> runs) {
  runs_ = std::move(runs);
  setAccessibleName(text());
  updateGeometry();
  update();
}

QString RichLine::text() const {
  QString all;
  for (const auto& r : runs_) all += r.text;
  return all;
}

qreal RichLine::layoutAt(QTextLayout& layout, qreal width) const {
  const NativeColors& colors = NativeColors::of(this);
  layout.setText(text());
  QList<QTextLayout::FormatRange> formats;
  qreal lineBox = 0;
  int start = 0;
  for (const auto& r : runs_) {
    const TextStyle style = r.style(colors);
    QTextLayout::FormatRange range;
    range.start = start;
    range.length = static_cast<int>(r.text.size());
    range.format.setFont(style.font());
    range.format.setForeground(style.color);
    formats.push_back(range);
    start += range.length;
    lineBox = std::max(lineBox, style.lineBox());
  }
  layout.setFormats(formats);
  if (!runs_.empty()) layout.setFont(runs_.front().style(colors).font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal y = 0;
  int lines = 0;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    if (maxLines_ > 0 && lines == maxLines_) {
      line.setLineWidth(0);
      line.setPosition(QPointF(0, -10000));  // past the limit: not drawn
      continue;
    }
    line.setLineWidth(width);
    const qreal box = std::max(lineBox, line.height());
    line.setPosition(QPointF(0, y + (box - line.height()) / 2));
    y += box;
    ++lines;
  }
  layout.endLayout();
  return y;
}

int RichLine::heightForWidth(int width) const {
  QTextLayout layout;
  return static_cast<int>(std::ceil(layoutAt(layout, width)));
}

QSize RichLine::sizeHint() const { return {200, heightForWidth(width() > 0 ? width() : 200)}; }
QSize RichLine::minimumSizeHint() const { return {0, heightForWidth(width() > 0 ? width() : 200)}; }

void RichLine::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QTextLayout layout;
  layoutAt(layout, width());
  p.setClipRect(rect());
  layout.draw(&p, QPointF(0, 0));
}

}  // namespace tw::ui
