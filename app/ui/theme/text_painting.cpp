#include "app/ui/theme/text_painting.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <QFontMetricsF>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace tw::ui {
namespace {

thread_local DrawnTextRecorder* recorder = nullptr;

struct Line {
  QString text;
  qreal width;
};

struct Lines {
  std::vector<Line> lines;
  // Where each shown line after the first starts in the text.
  std::vector<int> starts;
  bool elided = false;
  bool brokenInside = false;
};

struct Break {
  int at;     // a line may end before this index
  bool hard;  // and must end there (a line feed)
};

enum class Units { lines, characters, words };

std::unique_ptr<icu::BreakIterator> makeIterator(Units units) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it;
  switch (units) {
    case Units::lines:
      it.reset(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
      break;
    case Units::characters:
      it.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
      break;
    case Units::words:
      it.reset(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
      break;
  }
  if (U_FAILURE(status)) it.reset();
  return it;
}

icu::UnicodeString unicode(const QString& text) {
  return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
}

bool isHan(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2FA1F) || c == 0x3005;  // 々
}
bool isKatakana(char32_t c) {
  return (c >= 0x30A0 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xFF66 && c <= 0xFF9F);
}
bool isKana(char32_t c) {
  return (c >= 0x3040 && c <= 0x309F) || isKatakana(c);
}

// The places between words (ICU's word boundaries; Chinese and Japanese,
// which leave no space between words, by its dictionary), in order. In
// Japanese a run of kanji and katakana is one compound however the
// dictionary splits it (ユーザー名, 未解決, 選択済み), and a number keeps the
// counter after it (3件): a line breaks before or after them, at the kana
// and marks around them, not inside.
std::vector<int> wordBoundaries(const QString& text) {
  thread_local const auto it = makeIterator(Units::words);
  std::vector<int> out;
  if (!it) return out;
  it->setText(unicode(text));
  for (int32_t at = it->first(); at != icu::BreakIterator::DONE; at = it->next()) out.push_back(at);
  const bool japanese = std::any_of(text.cbegin(), text.cend(), [](QChar c) { return isKana(c.unicode()); });
  if (!japanese) return out;
  const auto compound = [](char32_t c) { return isHan(c) || isKatakana(c); };
  std::erase_if(out, [&](int at) {
    if (at <= 0 || at >= text.size() || text.at(at - 1).isSurrogate() || text.at(at).isSurrogate()) return false;
    const char32_t before = text.at(at - 1).unicode();
    const char32_t after = text.at(at).unicode();
    return (compound(before) || QChar::isDigit(before)) && compound(after) && !(QChar::isDigit(before) && isKatakana(after));
  });
  return out;
}

bool isWordBoundary(const std::vector<int>& boundaries, int at) {
  return boundaries.empty() || std::binary_search(boundaries.begin(), boundaries.end(), at);
}

// Whether a shown line starts inside a word.
bool splitsWord(const QString& text, const std::vector<int>& starts) {
  if (starts.empty()) return false;
  const std::vector<int> boundaries = wordBoundaries(text);
  return std::any_of(starts.begin(), starts.end(), [&](int at) { return !isWordBoundary(boundaries, at); });
}

// Where the Unicode line-breaking rules let a line end: between words, and
// in Chinese and Japanese between most characters but not before a
// prolonged sound mark, a small kana or closing punctuation.
std::vector<Break> lineBreaks(const QString& text) {
  thread_local const auto it = makeIterator(Units::lines);
  std::vector<Break> breaks;
  if (!it) {
    breaks.push_back({static_cast<int>(text.size()), false});
    return breaks;
  }
  it->setText(unicode(text));
  for (int32_t at = it->next(); at != icu::BreakIterator::DONE; at = it->next()) {
    const int32_t status = it->getRuleStatus();
    breaks.push_back({at, status >= UBRK_LINE_HARD && status < UBRK_LINE_HARD_LIMIT});
  }
  return breaks;
}

// The end of the longest run of whole characters from `start` that fits
// `width`; one character at least.
int fitCharacters(const QString& text, int start, int end, const QFontMetricsF& metrics, qreal width) {
  thread_local const auto it = makeIterator(Units::characters);
  if (!it) return end;
  const QString part = text.mid(start, end - start);
  it->setText(unicode(part));
  int fit = it->next();
  if (fit == icu::BreakIterator::DONE) return end;
  for (int32_t at = it->next(); at != icu::BreakIterator::DONE; at = it->next()) {
    if (metrics.horizontalAdvance(part.left(at)) > width) break;
    fit = at;
  }
  return start + fit;
}

QString trimEnd(QString s) {
  while (!s.isEmpty() && (s.back().isSpace())) s.chop(1);
  return s;
}

Lines breakLines(const QString& text, const TextStyle& style, qreal width, TextLayoutOptions options) {
  const QFontMetricsF metrics(style.fontFor(text));
  Lines out;
  if (!options.wrap || options.maxLines == 1) {
    QString one = text;
    one.replace('\n', ' ');
    const bool cut = metrics.horizontalAdvance(one) > width;
    const QString shown = cut ? metrics.elidedText(one, Qt::ElideRight, width) : one;
    out.elided = shown != one;
    out.lines.push_back({shown, metrics.horizontalAdvance(shown)});
    return out;
  }
  const std::vector<Break> breaks = lineBreaks(text);
  const int n = static_cast<int>(text.size());
  // Where a word ends as well: a Japanese text keeps 残す or 未解決
  // together rather than leave part of a word alone on the next line.
  std::vector<Break> wordEnds = breaks;
  {
    const std::vector<int> words = wordBoundaries(text);
    std::erase_if(wordEnds, [&](const Break& b) { return !b.hard && b.at < n && !isWordBoundary(words, b.at); });
  }
  // The last of `candidates` after `start` (up to the first hard one) at
  // which the line still fits. A line only grows as it takes more words,
  // so it is found by halving: a few measures of a long paragraph's line
  // rather than one per word.
  const auto lastFitting = [&](const std::vector<Break>& candidates, int start) -> std::optional<int> {
    auto lo = static_cast<std::size_t>(
        std::upper_bound(candidates.begin(), candidates.end(), start, [](int at, const Break& b) { return at < b.at; }) -
        candidates.begin());
    if (lo >= candidates.size()) return std::nullopt;
    std::size_t last = lo;
    while (last + 1 < candidates.size() && !candidates[last].hard) ++last;
    const auto fits = [&](std::size_t j) {
      return metrics.horizontalAdvance(trimEnd(text.mid(start, candidates[j].at - start))) <= width;
    };
    if (fits(last)) return candidates[last].at;
    if (lo == last || !fits(lo)) return std::nullopt;
    std::size_t low = lo, high = last;
    while (high - low > 1) {
      const std::size_t mid = low + (high - low) / 2;
      (fits(mid) ? low : high) = mid;
    }
    return candidates[low].at;
  };
  std::vector<int> starts;
  int start = 0;
  while (start < n) {
    starts.push_back(start);
    // A word wider than the line is broken where the line rules allow.
    std::optional<int> end = lastFitting(wordEnds, start);
    if (!end) end = lastFitting(breaks, start);
    if (!end) {
      // A piece that keeps together is wider than the line: cut it between
      // characters rather than let it run out of its box.
      const auto piece = std::find_if(breaks.begin(), breaks.end(), [&](const Break& b) { return b.at > start; });
      end = fitCharacters(text, start, piece == breaks.end() ? n : piece->at, metrics, std::max<qreal>(width, 1));
      out.brokenInside = true;
    }
    start = *end;
  }
  if (starts.empty()) starts.push_back(0);
  const int count = static_cast<int>(starts.size());
  const int shown = options.maxLines > 0 ? std::min(count, options.maxLines) : count;
  for (int i = 0; i < shown; ++i) {
    QString part;
    if (i == shown - 1 && shown < count) {
      part = trimEnd(text.mid(starts[i]).replace('\n', ' '));
      part = metrics.elidedText(part, Qt::ElideRight, width);
      out.elided = true;
    } else {
      const int end = i + 1 < count ? starts[i + 1] : n;
      part = trimEnd(text.mid(starts[i], end - starts[i]));
    }
    if (i > 0) out.starts.push_back(starts[i]);
    out.lines.push_back({part, metrics.horizontalAdvance(part)});
  }
  return out;
}

// The line box and the baseline are the style's own, whichever face draws
// the text, so that lines keep their places across languages; the extra
// height of the line box is shared evenly above and below.
qreal baselineIn(const TextStyle& style) {
  const QFontMetricsF metrics(style.font());
  return (style.lineBox() - (metrics.ascent() + metrics.descent())) / 2 + metrics.ascent();
}

void record(QPainter& painter, const QRectF& rect, const QString& text, const TextStyle& style, const QFont& font,
            const Lines& lines, const std::vector<QPointF>& origins, qreal baseline, bool label) {
  const QTransform t = painter.combinedTransform();
  DrawnText d;
  d.text = text;
  d.rect = t.mapRect(rect);
  const qreal box = style.lineBox();
  const QFontMetricsF metrics(font);
  QRectF inked, ink;
  for (std::size_t i = 0; i < lines.lines.size(); ++i) {
    d.lines.push_back(lines.lines[i].text);
    if (lines.lines[i].text.isEmpty()) continue;
    inked |= QRectF(origins[i].x(), origins[i].y(), lines.lines[i].width, box);
    ink |= metrics.tightBoundingRect(lines.lines[i].text).translated(origins[i].x(), origins[i].y() + baseline);
  }
  d.inked = t.mapRect(inked);
  d.ink = t.mapRect(ink);
  if (!origins.empty()) d.baseline = t.map(QPointF(origins.front().x(), origins.front().y() + baseline)).y();
  if (painter.hasClipping()) d.clip = t.mapRect(painter.clipBoundingRect());
  d.font = font;
  d.size = style.size;
  d.label = label;
  d.elided = lines.elided;
  d.brokenInside = lines.brokenInside;
  d.splitsWord = splitsWord(text, lines.starts);
  QPaintDevice* device = painter.device();
  if (device != nullptr && device->devType() == QInternal::Widget) d.widget = static_cast<QWidget*>(device);
  recorder->add(std::move(d));
}

}  // namespace

DrawnTextRecorder::DrawnTextRecorder() : previous_(recorder) {
  recorder = this;
}

DrawnTextRecorder::~DrawnTextRecorder() {
  recorder = previous_;
}

qreal naturalWidth(const QString& text, const TextStyle& style) {
  return QFontMetricsF(style.fontFor(text)).horizontalAdvance(text);
}

qreal unbreakableWidth(const QString& text, const TextStyle& style) {
  const QFontMetricsF metrics(style.fontFor(text));
  qreal widest = 0;
  int start = 0;
  for (const Break& b : lineBreaks(text)) {
    widest = std::max(widest, metrics.horizontalAdvance(trimEnd(text.mid(start, b.at - start))));
    start = b.at;
  }
  return widest;
}

QSizeF measureText(const QString& text, const TextStyle& style, qreal width, TextLayoutOptions options) {
  const auto lines = breakLines(text, style, width, options).lines;
  qreal widest = 0;
  for (const auto& l : lines) widest = std::max(widest, l.width);
  return {std::ceil(widest), std::ceil(style.lineBox() * static_cast<qreal>(lines.size()))};
}

InkOverhang inkOverhang(const TextStyle& style) {
  // The face's own reach (its accented capitals and descenders stay within
  // it), whatever the text: texts side by side keep one height.
  const QFontMetricsF metrics(style.font());
  const qreal baseline = baselineIn(style);
  return {std::max<qreal>(0, metrics.ascent() - baseline),
          std::max<qreal>(0, metrics.descent() - (style.lineBox() - baseline))};
}

namespace {

void paintText(QPainter& painter, const QRectF& rect, const QString& text, const TextStyle& style,
               TextLayoutOptions options, bool label) {
  const Lines lines = breakLines(text, style, rect.width(), options);
  const QFont font = style.fontFor(text);
  const qreal box = style.lineBox();
  const qreal baseline = baselineIn(style);
  painter.save();
  painter.setFont(font);
  painter.setPen(style.color);
  std::vector<QPointF> origins;
  qreal y = rect.top();
  for (const auto& line : lines.lines) {
    qreal x = rect.left();
    if (options.align & Qt::AlignHCenter)
      x += (rect.width() - line.width) / 2;
    else if (options.align & Qt::AlignRight)
      x += rect.width() - line.width;
    painter.drawText(QPointF(x, y + baseline), line.text);
    origins.emplace_back(x, y);
    y += box;
  }
  if (recorder != nullptr) record(painter, rect, text, style, font, lines, origins, baseline, label);
  painter.restore();
}

}  // namespace

void drawText(QPainter& painter, const QRectF& rect, const QString& text, const TextStyle& style,
              TextLayoutOptions options) {
  paintText(painter, rect, text, style, options, false);
}

void drawLabel(QPainter& painter, const QRectF& rect, const QString& text, const TextStyle& style, Qt::Alignment align,
               int maxLines) {
  // Always at the style's size: a label too long for its box takes more
  // lines, broken where a word ends, and only then is cut.
  const TextLayoutOptions options{.maxLines = maxLines, .align = align};
  const qreal h = std::min(rect.height(), measureText(text, style, rect.width(), options).height());
  paintText(painter, QRectF(rect.left(), rect.top() + (rect.height() - h) / 2, rect.width(), h), text, style, options,
            true);
}

}  // namespace tw::ui
