#include "app/ui/theme/text_painting.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <vector>

namespace tw::ui {
namespace {

struct Line {
  QString text;
  qreal width;
};

std::vector<Line> breakLines(const QString& text, const TextStyle& style, qreal width, TextLayoutOptions options) {
  const QFont font = style.font();
  const QFontMetricsF metrics(font);
  std::vector<Line> lines;
  if (!options.wrap || options.maxLines == 1) {
    QString one = text;
    one.replace('\n', ' ');
    const QString cut = metrics.horizontalAdvance(one) > width ? metrics.elidedText(one, Qt::ElideRight, width) : one;
    lines.push_back({cut, metrics.horizontalAdvance(cut)});
    return lines;
  }
  QTextLayout layout(text, font);
  QTextOption opt;
  opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(opt);
  layout.beginLayout();
  std::vector<std::pair<int, int>> spans;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(std::max<qreal>(width, 1));
    spans.emplace_back(line.textStart(), line.textLength());
  }
  layout.endLayout();
  const int count = static_cast<int>(spans.size());
  const int shown = options.maxLines > 0 ? std::min(count, options.maxLines) : count;
  for (int i = 0; i < shown; ++i) {
    QString part;
    if (i == shown - 1 && shown < count) {
      part = text.mid(spans[i].first).replace('\n', ' ');
      part = metrics.elidedText(part, Qt::ElideRight, width);
    } else {
      part = text.mid(spans[i].first, spans[i].second);
      while (part.endsWith(' ') || part.endsWith('\n')) part.chop(1);
    }
    lines.push_back({part, metrics.horizontalAdvance(part)});
  }
  if (lines.empty()) lines.push_back({QString(), 0});
  return lines;
}

}  // namespace

qreal naturalWidth(const QString& text, const TextStyle& style) {
  return QFontMetricsF(style.font()).horizontalAdvance(text);
}

QSizeF measureText(const QString& text, const TextStyle& style, qreal width, TextLayoutOptions options) {
  const auto lines = breakLines(text, style, width, options);
  qreal widest = 0;
  for (const auto& l : lines) widest = std::max(widest, l.width);
  return {std::ceil(widest), std::ceil(style.lineBox() * static_cast<qreal>(lines.size()))};
}

void drawText(QPainter& painter, const QRectF& rect, const QString& text, const TextStyle& style,
              TextLayoutOptions options) {
  const auto lines = breakLines(text, style, rect.width(), options);
  const QFont font = style.font();
  const QFontMetricsF metrics(font);
  const qreal box = style.lineBox();
  // The extra height of the line box is shared evenly above and below.
  const qreal baseline = (box - (metrics.ascent() + metrics.descent())) / 2 + metrics.ascent();
  painter.save();
  painter.setFont(font);
  painter.setPen(style.color);
  qreal y = rect.top();
  for (const auto& line : lines) {
    qreal x = rect.left();
    if (options.align & Qt::AlignHCenter)
      x += (rect.width() - line.width) / 2;
    else if (options.align & Qt::AlignRight)
      x += rect.width() - line.width;
    painter.drawText(QPointF(x, y + baseline), line.text);
    y += box;
  }
  painter.restore();
}

}  // namespace tw::ui
