#include "app/ui/tests/support/picture_check.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QRawFont>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <optional>

#include "app/ui/design_kit/table.h"
#include "app/ui/tests/support/ui_test_support.h"

namespace tw::ui::testing {
namespace {

// A little slack for antialiasing and fractional advances.
constexpr qreal kSlack = 0.75;
// What a table column may keep beyond its widest text: the rounding of
// the column layout to whole pixels and of its measures.
constexpr qreal kRoomSlack = 3;

// The colour seen most often among the counted pixels: the background.
QRgb mostCommon(const QHash<QRgb, int>& counts) {
  QRgb background = 0;
  int most = -1;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    if (it.value() > most) {
      most = it.value();
      background = it.key();
    }
  return background;
}

QString nameOf(const QWidget* w) {
  for (const QWidget* at = w; at != nullptr; at = at->parentWidget())
    if (!at->objectName().isEmpty())
      return at == w ? at->objectName()
                     : QStringLiteral("%1 in %2").arg(w->metaObject()->className(), at->objectName());
  return QString::fromLatin1(w->metaObject()->className());
}

bool matches(const QString& key, const QStringList& patterns) {
  for (const QString& p : patterns) {
    if (p.endsWith('*') ? key.startsWith(p.chopped(1)) : key == p) return true;
  }
  return false;
}

bool shortens(const QWidget* w, const PictureCheck& check) {
  for (const QWidget* at = w; at != nullptr; at = at->parentWidget())
    if (!at->objectName().isEmpty() && matches(at->objectName(), check.shortening)) return true;
  return false;
}

bool inside(const QWidget* w, const QWidget* root) {
  for (const QWidget* at = w; at != nullptr; at = at->parentWidget())
    if (at == root) return true;
  return false;
}

// Shown to the user: visible up to the root, in a window of its own when
// it is a popup or a sheet's window.
bool shown(const QWidget* w) {
  return w->isVisible() && w->width() > 0 && w->height() > 0;
}

// Whether every character drawn has a glyph, in the font or a fallback Qt
// picks for it; the characters that have none.
QString missingGlyphs(const QString& text, const QFont& font) {
  static QHash<QString, QHash<char32_t, bool>> known;
  auto& cache = known[font.key()];
  const QFontMetricsF metrics(font);
  QString missing;
  for (const char32_t ch : text.toUcs4()) {
    const QChar::Category cat = QChar::category(ch);
    if (QChar::isSpace(ch) || cat == QChar::Other_Control || cat == QChar::Other_Format) continue;
    auto it = cache.find(ch);
    if (it == cache.end()) it = cache.insert(ch, metrics.inFontUcs4(ch));
    if (!*it) missing += QString::fromUcs4(&ch, 1);
  }
  return missing;
}

QString quoted(const QString& s) {
  return QStringLiteral("\"%1\"").arg(s);
}

void checkDrawn(const DrawnText& d, QWidget* root, const PictureCheck& check, QStringList& faults) {
  QWidget* w = d.widget.data();
  if (w == nullptr || !inside(w, root) || !shown(w)) return;
  if (d.inked.isNull() || d.inked.isEmpty()) return;
  const QString who = nameOf(w);
  const bool mayShorten = shortens(w, check);
  if (d.elided && !mayShorten)
    faults << QStringLiteral("%1: %2 is cut to %3").arg(who, quoted(d.text), quoted(d.lines.join(' ')));
  else if (d.brokenInside && !mayShorten)
    faults << QStringLiteral("%1: %2 is broken inside a word (%3)").arg(who, quoted(d.text), quoted(d.lines.join('|')));
  // A text wraps between words only: a line break the rules allow inside
  // a Japanese word (自分の版を残|す, 未|解決) leaves part of it alone.
  else if (d.splitsWord && !mayShorten)
    faults << QStringLiteral("%1: %2 %3 is wrapped inside a word (%4)")
                  .arg(who, d.label ? QStringLiteral("label") : QStringLiteral("text"), quoted(d.text),
                       quoted(d.lines.join('|')));
  // Past its box, past the widget or past the painter's clip: cut off.
  const QRectF own = QRectF(w->rect());
  auto past = [&](const QRectF& box) {
    return d.inked.left() < box.left() - kSlack || d.inked.right() > box.right() + kSlack ||
           d.inked.top() < box.top() - kSlack || d.inked.bottom() > box.bottom() + kSlack;
  };
  // The glyphs themselves, beyond their line boxes: the accents over
  // capitals (Ä, É, Й) in a tight line box, cut off by the control.
  const auto cutOff = [&](const QRectF& box) {
    return !d.ink.isEmpty() && (d.ink.top() < box.top() - kSlack || d.ink.bottom() > box.bottom() + kSlack);
  };
  if (!mayShorten) {
    if (d.inked.width() > d.rect.width() + kSlack || d.inked.height() > d.rect.height() + kSlack)
      faults << QStringLiteral("%1: %2 needs %3x%4 and has %5x%6")
                    .arg(who, quoted(d.text))
                    .arg(d.inked.width(), 0, 'f', 1)
                    .arg(d.inked.height(), 0, 'f', 1)
                    .arg(d.rect.width(), 0, 'f', 1)
                    .arg(d.rect.height(), 0, 'f', 1);
    else if (past(own) || (!d.clip.isNull() && past(d.clip)))
      faults << QStringLiteral("%1: %2 runs out of its control").arg(who, quoted(d.text));
    else if (cutOff(own) || (!d.clip.isNull() && cutOff(d.clip)))
      faults << QStringLiteral("%1: %2 is cut off above or below its glyphs (ink %3..%4, control %5..%6)")
                    .arg(who, quoted(d.text))
                    .arg(d.ink.top(), 0, 'f', 1)
                    .arg(d.ink.bottom(), 0, 'f', 1)
                    .arg(d.clip.isNull() ? own.top() : std::max(own.top(), d.clip.top()), 0, 'f', 1)
                    .arg(d.clip.isNull() ? own.bottom() : std::min(own.bottom(), d.clip.bottom()), 0, 'f', 1);
  }
  for (const QString& line : d.lines) {
    const QString missing = missingGlyphs(line, d.font);
    if (!missing.isEmpty())
      faults
          << QStringLiteral("%1: no glyph for %2 in %3 (%4)").arg(who, quoted(missing), d.font.family(), quoted(line));
  }
}

// Some characters of a text drawn by a face other than the one it asks
// for: Qt's fallback filled them in, so one text shows two faces (or a
// heading shows in whatever face the system offers).
void checkOneFace(const DrawnText& d, QWidget* root, QStringList& faults) {
  QWidget* w = d.widget.data();
  if (w == nullptr || !inside(w, root) || !shown(w) || d.inked.isEmpty()) return;
  static QHash<QString, QHash<char32_t, bool>> known;
  auto& cache = known[QStringLiteral("%1|%2|%3").arg(d.font.family()).arg(d.font.weight()).arg(d.font.italic())];
  const QRawFont face = QRawFont::fromFont(d.font);
  const QFontMetricsF metrics(d.font);
  QString others;
  bool own = false;
  for (const char32_t ch : d.lines.join(QString()).toUcs4()) {
    const QChar::Category cat = QChar::category(ch);
    if (QChar::isSpace(ch) || cat == QChar::Other_Control || cat == QChar::Other_Format) continue;
    auto it = cache.constFind(ch);
    if (it == cache.constEnd()) it = cache.insert(ch, face.supportsCharacter(ch));
    if (*it)
      own = true;
    else if (metrics.inFontUcs4(ch) && !others.contains(QString::fromUcs4(&ch, 1)))  // none at all: no glyph
      others += QString::fromUcs4(&ch, 1);
  }
  // A lone sign (an arrow, a cross) may come from any face that has it.
  const bool letters = std::any_of(d.text.cbegin(), d.text.cend(), [](QChar c) { return c.isLetter(); });
  if (others.isEmpty() || (!own && !letters)) return;
  faults << (own ? QStringLiteral("%1: %2 mixes faces: %3 not in %4")
                 : QStringLiteral("%1: %2 is drawn in a fallback face: %3 not in %4"))
                .arg(nameOf(w), quoted(d.text), quoted(others), d.font.family());
}

// Qt's own labels and buttons, which do not draw through drawText.
void checkQtControls(QWidget* root, const PictureCheck& check, QStringList& faults) {
  auto widgets = root->findChildren<QWidget*>();
  widgets.prepend(root);
  for (QWidget* w : widgets) {
    if (!shown(w)) continue;
    QString text;
    qreal room = 0;
    if (auto* label = qobject_cast<QLabel*>(w)) {
      if (label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text())) continue;
      text = label->text();
      room = label->wordWrap() ? -1 : label->contentsRect().width();
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      text = button->text();
      room = button->width();
    }
    if (text.isEmpty()) continue;
    const QString who = nameOf(w);
    if (room >= 0 && QFontMetricsF(w->font()).horizontalAdvance(text) > room + kSlack && !shortens(w, check))
      faults << QStringLiteral("%1: %2 is wider than its control").arg(who, quoted(text));
    const QString missing = missingGlyphs(text, w->font());
    if (!missing.isEmpty()) faults << QStringLiteral("%1: no glyph for %2").arg(who, quoted(missing));
  }
}

// The width a drawn text needs whole, on one line.
qreal wholeWidth(const DrawnText& d) {
  QString one = d.text;
  one.replace('\n', ' ');
  return QFontMetricsF(d.font).horizontalAdvance(one);
}

// A widget's horizontal extent in the root's coordinates.
std::pair<qreal, qreal> spanIn(const QWidget* w, const QWidget* root) {
  const qreal left = w->mapTo(root, QPoint(0, 0)).x();
  return {left, left + w->width()};
}

bool sameSpan(std::pair<qreal, qreal> a, std::pair<qreal, qreal> b) {
  return std::abs(a.first - b.first) <= 1 && std::abs(a.second - b.second) <= 1;
}

// What one column of a table needs: in every row whose cell lies where
// `span` does, the widest text of each widget in the cell, whole, the
// widgets side by side; and the header label drawn over the same span.
// None when nothing in the column shows text.
std::optional<qreal> columnNeed(std::size_t column, std::pair<qreal, qreal> span, const QList<TableLine*>& lines,
                                const QMultiHash<const QWidget*, const DrawnText*>& byWidget, QWidget* root) {
  std::optional<qreal> need;
  for (const TableLine* line : lines) {
    if (line->cells().size() <= column) continue;
    const QWidget* cell = line->cells()[column];
    if (!shown(cell) || !sameSpan(spanIn(cell, root), span)) continue;
    qreal cellNeed = 0;
    bool any = false;
    auto widgets = cell->findChildren<const QWidget*>();
    widgets.prepend(cell);
    for (const QWidget* w : widgets) {
      if (!shown(w)) continue;
      qreal widest = 0;
      for (auto it = byWidget.constFind(w); it != byWidget.cend() && it.key() == w; ++it) {
        widest = std::max(widest, wholeWidth(**it));
        any = true;
      }
      cellNeed += widest;
    }
    if (any) need = std::max(need.value_or(0), cellNeed);
  }
  for (auto it = byWidget.cbegin(); it != byWidget.cend(); ++it) {
    if (qobject_cast<const TableHeader*>(it.key()) == nullptr) continue;
    const DrawnText& d = **it;
    const qreal left = it.key()->mapTo(root, QPoint(0, 0)).x();
    if (sameSpan({left + d.rect.left(), left + d.rect.right()}, span)) need = std::max(need.value_or(0), wholeWidth(d));
  }
  return need;
}

}  // namespace

void checkShortenedWithRoom(QWidget* root, const std::vector<DrawnText>& texts, const PictureCheck& check,
                            QStringList& faults) {
  QMultiHash<const QWidget*, const DrawnText*> byWidget;
  for (const DrawnText& d : texts)
    if (d.widget && inside(d.widget, root) && shown(d.widget) && !d.text.isEmpty()) byWidget.insert(d.widget, &d);
  const QList<TableLine*> lines = root->findChildren<TableLine*>();
  for (const DrawnText& d : texts) {
    const QWidget* w = d.widget.data();
    if (!d.elided || w == nullptr || !inside(w, root) || !shown(w) || !shortens(w, check)) continue;
    const TableLine* row = nullptr;
    for (const QWidget* at = w; at != nullptr && row == nullptr; at = at->parentWidget())
      row = qobject_cast<const TableLine*>(at);
    if (row == nullptr) continue;
    qreal room = 0;
    for (std::size_t j = 0; j < row->cells().size(); ++j) {
      const QWidget* cell = row->cells()[j];
      if (!shown(cell) || inside(w, cell)) continue;
      const auto span = spanIn(cell, root);
      if (const auto need = columnNeed(j, span, lines, byWidget, root))
        room += std::max<qreal>(0, span.second - span.first - *need - kRoomSlack);
    }
    if (room >= 1)
      faults << QStringLiteral("%1: %2 is shortened while its row has %3 px to spare")
                    .arg(nameOf(w), quoted(d.text))
                    .arg(room, 0, 'f', 0);
  }
}

namespace {

// Pixels that differ from the most common colour, the background.
int inkPixels(const QImage& picture) {
  const QImage img = picture.convertToFormat(QImage::Format_RGB32);
  QHash<QRgb, int> counts;
  for (int y = 0; y < img.height(); y += 2) {
    const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < img.width(); x += 2) ++counts[line[x]];
  }
  const QRgb background = mostCommon(counts);
  int ink = 0;
  for (int y = 0; y < img.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      const QRgb p = line[x];
      if (std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background)) +
              std::abs(qBlue(p) - qBlue(background)) >
          24)
        ++ink;
    }
  }
  return ink;
}

}  // namespace

QStringList PictureCheck::userValueKeys() {
  return {
      // Names the user gave a pairing, an account or a device, and the
      // folders, routes, addresses and files they point to.
      QStringLiteral("pairingName"),
      QStringLiteral("pairingRoute"),
      QStringLiteral("pairing-folder"),
      QStringLiteral("headerDetail"),
  };
}

QStringList pictureFaults(QWidget* root, const QImage& picture, const std::vector<DrawnText>& texts,
                          const PictureCheck& check) {
  QStringList faults;
  if (picture.isNull() || picture.width() == 0 || picture.height() == 0)
    return {QStringLiteral("the picture is empty")};
  const int ink = inkPixels(picture);
  if (ink < check.minInkPixels)
    faults << QStringLiteral("the picture shows little but its background (%1 pixels)").arg(ink);
  bool anyText = false;
  for (const DrawnText& d : texts) {
    if (d.widget && inside(d.widget, root) && !d.inked.isEmpty()) anyText = true;
    checkDrawn(d, root, check, faults);
    checkOneFace(d, root, faults);
  }
  if (check.requireText && !anyText && root->findChildren<QLabel*>().isEmpty())
    faults << QStringLiteral("no text is shown");
  checkQtControls(root, check, faults);
  checkShortenedWithRoom(root, texts, check, faults);
  faults.removeDuplicates();
  return faults;
}

QString checkShot(QWidget* root, const QString& group, const QString& name, const PictureCheck& check,
                  bool grabFromScreen) {
  // The layouts a change asked for run before the window shows again, as
  // they do before any repaint on screen.
  for (int i = 0; i < 4; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QImage picture;
  DrawnTextRecorder recorder;
  if (grabFromScreen) {
    root->repaint();
    QApplication::processEvents();
    QScreen* screen = root->screen();
    picture = screen->grabWindow(root->window()->winId()).toImage();
  } else {
    picture = root->grab().toImage();
  }
  const QString path = screenshotDir(group).filePath(name + ".png");
  EXPECT_TRUE(picture.save(path)) << path.toStdString();
  const QStringList faults = pictureFaults(root, picture, recorder.texts(), check);
  EXPECT_TRUE(faults.isEmpty()) << group.toStdString() << "/" << name.toStdString() << ":\n  "
                                << faults.join(QStringLiteral("\n  ")).toStdString();
  return path;
}

int inkAboveCapHeight(const QImage& picture, const QWidget* root, const DrawnText& text) {
  const QImage img = picture.convertToFormat(QImage::Format_RGB32);
  // The text's measures are its widget's; the picture is the root's.
  const QPoint at = text.widget ? text.widget->mapTo(root, QPoint(0, 0)) : QPoint();
  const int capTop = at.y() + static_cast<int>(std::floor(text.baseline - QFontMetricsF(text.font).capHeight()));
  const int left = std::max(0, at.x() + static_cast<int>(std::floor(text.inked.left())));
  const int right = std::min(img.width() - 1, at.x() + static_cast<int>(std::ceil(text.inked.right())));
  // The background is the band's most common colour: accents are dots and
  // strokes over a few letters.
  QHash<QRgb, int> counts;
  for (int y = capTop - 2; y < capTop; ++y)
    for (int x = left; x <= right; ++x)
      if (y >= 0 && y < img.height()) ++counts[img.pixel(x, y)];
  const QRgb background = mostCommon(counts);
  int ink = 0;
  for (int y = capTop - 2; y < capTop; ++y)
    for (int x = left; x <= right; ++x) {
      if (y < 0 || y >= img.height()) continue;
      const QRgb p = img.pixel(x, y);
      if (std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background)) +
              std::abs(qBlue(p) - qBlue(background)) >
          90)
        ++ink;
    }
  return ink;
}

const l10n::AppLocalizations& ShotCase::localizations() const {
  static const l10n::AppLocalizations en = l10n::lookupAppLocalizations({"en"});
  static const l10n::AppLocalizations de = l10n::lookupAppLocalizations({"de"});
  static const l10n::AppLocalizations fr = l10n::lookupAppLocalizations({"fr"});
  static const l10n::AppLocalizations ru = l10n::lookupAppLocalizations({"ru"});
  static const l10n::AppLocalizations ja = l10n::lookupAppLocalizations({"ja"});
  if (language == "de") return de;
  if (language == "fr") return fr;
  if (language == "ru") return ru;
  if (language == "ja") return ja;
  return en;
}

namespace {
constexpr const char* kShotLanguages[] = {"en", "de", "fr", "ru", "ja"};
}  // namespace

QString ShotCase::suffix() const {
  return QStringLiteral("%1-%2-%3").arg(brightnessName(brightness), layoutName(compact), language);
}

std::vector<const l10n::AppLocalizations*> shotLanguages() {
  std::vector<const l10n::AppLocalizations*> all;
  for (const char* language : kShotLanguages)
    all.push_back(&ShotCase{QString::fromLatin1(language), Brightness::light, false}.localizations());
  return all;
}

const std::vector<ShotCase>& shotMatrix() {
  static const std::vector<ShotCase> cases = [] {
    std::vector<ShotCase> all;
    for (const char* language : kShotLanguages)
      for (Brightness b : {Brightness::light, Brightness::dark})
        for (bool compact : {false, true}) all.push_back({QString::fromLatin1(language), b, compact});
    return all;
  }();
  return cases;
}

}  // namespace tw::ui::testing
