#include "app/ui/filter_rule_form/rich_line.h"

#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <utility>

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

namespace {

// The runs cut after `length` characters, with an ellipsis in the style of
// the run it ends in.
std::vector<TextRun> cutRuns(const std::vector<TextRun>& runs, int length) {
  std::vector<TextRun> out;
  int left = length;
  for (const auto& r : runs) {
    if (left <= 0) break;
    const int take = std::min(left, static_cast<int>(r.text.size()));
    out.push_back({r.text.left(take), r.style});
    left -= take;
  }
  if (!out.empty()) out.back().text = out.back().text.trimmed() + QChar(0x2026);
  return out;
}

// Lays `runs` out at `width`; answers the height and whether every
// character found a place within `maxLines`.
std::pair<qreal, bool> layOut(QTextLayout& layout, const std::vector<TextRun>& runs, const NativeColors& colors,
                              qreal width, int maxLines) {
  QString text;
  for (const auto& r : runs) text += r.text;
  layout.clearLayout();
  layout.setText(text);
  QList<QTextLayout::FormatRange> formats;
  qreal lineBox = 0;
  int start = 0;
  for (const auto& r : runs) {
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
  if (!runs.empty()) layout.setFont(runs.front().style(colors).font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  qreal y = 0;
  int lines = 0;
  bool complete = true;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    if (maxLines > 0 && lines == maxLines) {
      complete = false;
      line.setLineWidth(0);
      line.setPosition(QPointF(0, -10000));  // past the limit: never drawn
      continue;
    }
    line.setLineWidth(width);
    const qreal box = std::max(lineBox, line.height());
    line.setPosition(QPointF(0, y + (box - line.height()) / 2));
    y += box;
    ++lines;
  }
  layout.endLayout();
  return {y, complete};
}

}  // namespace

qreal RichLine::layoutAt(QTextLayout& layout, qreal width) const {
  const NativeColors& colors = NativeColors::of(this);
  auto [height, complete] = layOut(layout, runs_, colors, width, maxLines_);
  if (complete) return height;
  // Too long for its lines: cut it and end the last line with an ellipsis.
  const QTextLine last = layout.lineAt(maxLines_ - 1);
  for (int n = last.textStart() + last.textLength(); n > 0; --n) {
    auto [h, fits] = layOut(layout, cutRuns(runs_, n), colors, width, maxLines_);
    if (fits) return h;
  }
  return height;
}

int RichLine::heightForWidth(int width) const {
  QTextLayout layout;
  return static_cast<int>(std::ceil(layoutAt(layout, width)));
}

QSize RichLine::sizeHint() const {
  return {200, heightForWidth(width() > 0 ? width() : 200)};
}

// At least one line; the height the text needs at its width comes through
// heightForWidth, so the minimum must not assume a narrow width.
QSize RichLine::minimumSizeHint() const {
  return {0, heightForWidth(100000)};
}

void RichLine::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QTextLayout layout;
  layoutAt(layout, width());
  p.setClipRect(rect());
  layout.draw(&p, QPointF(0, 0));
}

}  // namespace tw::ui
