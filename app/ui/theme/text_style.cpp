#include "app/ui/theme/text_style.h"

#include <QChar>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QLocale>
#include <QRawFont>
#include <QStringList>
#include <algorithm>
#include <mutex>
#include <optional>

namespace tw::ui {
namespace {

bool needsGlyph(char32_t ch) {
  const QChar::Category category = QChar::category(ch);
  return !QChar::isSpace(ch) && category != QChar::Other_Control && category != QChar::Other_Format;
}

// Whether the face Qt resolves `font` to, without its fallbacks, has a
// glyph for every character of `text` that shows one.
bool faceHasAll(const QFont& font, const QString& text) {
  thread_local QHash<QString, QHash<char32_t, bool>> known;
  // The face of the last call again (a list's texts share one style): no
  // key to build.
  thread_local QString lastFamily;
  thread_local int lastWeight = -1;
  thread_local bool lastItalic = false;
  thread_local QHash<char32_t, bool>* last = nullptr;
  if (!last || font.weight() != lastWeight || font.italic() != lastItalic || font.family() != lastFamily) {
    lastFamily = font.family();
    lastWeight = font.weight();
    lastItalic = font.italic();
    last = &known[QStringLiteral("%1|%2|%3").arg(lastFamily).arg(lastWeight).arg(lastItalic)];
  }
  auto& cache = *last;
  std::optional<QRawFont> face;
  for (const char32_t ch : text.toUcs4()) {
    if (!needsGlyph(ch)) continue;
    auto it = cache.constFind(ch);
    if (it == cache.constEnd()) {
      if (!face) face = QRawFont::fromFont(font);
      it = cache.insert(ch, face->supportsCharacter(ch));
    }
    if (!*it) return false;
  }
  return true;
}

// QFontDatabase::hasFamily, kept: asked afresh it walks every family the
// system has, and every measured text that needs a fallback face asks. The
// answers go when an application font is added or removed.
bool familyAvailable(const QString& family) {
  static std::mutex mutex;
  static QHash<QString, bool> known;
  static bool watching = false;
  {
    const std::lock_guard held(mutex);
    if (!watching && qGuiApp) {
      watching = true;
      QObject::connect(qGuiApp, &QGuiApplication::fontDatabaseChanged, [] {
        const std::lock_guard cleared(mutex);
        known.clear();
      });
    }
    if (auto it = known.constFind(family); it != known.constEnd()) return *it;
  }
  const bool has = QFontDatabase::hasFamily(family);
  const std::lock_guard held(mutex);
  known.insert(family, has);
  return has;
}

// The region of the Noto CJK faces for `text`: kana are Japanese, hangul
// Korean; Chinese characters alone follow the interface's language.
QString cjkRegion(const QString& text) {
  for (const char32_t ch : text.toUcs4()) {
    const QChar::Script script = QChar::script(ch);
    if (script == QChar::Script_Hiragana || script == QChar::Script_Katakana) return QStringLiteral("JP");
    if (script == QChar::Script_Hangul) return QStringLiteral("KR");
  }
  const QLocale locale;
  if (locale.language() == QLocale::Korean) return QStringLiteral("KR");
  if (locale.language() == QLocale::Chinese)
    return locale.script() == QLocale::TraditionalHanScript ? QStringLiteral("TC") : QStringLiteral("SC");
  return QStringLiteral("JP");
}

// The faces a text the style's own face cannot show whole is tried in.
QStringList substitutes(const QString& family, const QString& text) {
  const QString region = cjkRegion(text);
  QStringList faces;
  if (family == monoFont()) faces << QStringLiteral("Noto Sans Mono CJK ") + region;
  if (family != textFont()) faces << textFont();
  faces << QStringLiteral("Noto Sans CJK ") + region;
  return faces;
}

}  // namespace

QFont TextStyle::font() const {
  QFont f(family);
  // Sizes are logical pixels; Qt takes fractional sizes only in points.
  f.setPointSizeF(size * 72.0 / 96.0);
  f.setWeight(static_cast<QFont::Weight>(weight));
  if (letterSpacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

QFont TextStyle::fontFor(const QString& text) const {
  const QFont own = font();
  if (faceHasAll(own, text)) return own;
  // A sign without letters (an arrow, a cross) the text face lacks is left
  // to Qt's fallback: a Chinese face would set it full-width.
  const bool letters = std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isLetter(); });
  for (const QString& face : substitutes(family, text)) {
    if (!letters && face != textFont()) continue;
    if (!familyAvailable(face)) continue;
    TextStyle other = *this;
    other.family = face;
    const QFont f = other.font();
    if (faceHasAll(f, text)) return f;
  }
  return own;
}

qreal TextStyle::lineBox() const {
  if (height) return size * *height;
  const QFontMetricsF m(font());
  return m.ascent() + m.descent();
}

QString textFont() {
  return QStringLiteral("Inter");
}
QString headingFont() {
  return QStringLiteral("Space Grotesk");
}
QString monoFont() {
  return QStringLiteral("Geist Mono");
}

TextStyle plainStyle(qreal size, QColor color, int weight) {
  return TextStyle{.family = textFont(), .size = size, .weight = weight, .color = color};
}

TextStyle monoStyle(const NativeColors& colors, qreal size, std::optional<QColor> color, std::optional<qreal> height) {
  return TextStyle{.family = monoFont(),
                   .size = size,
                   .height = height,
                   .color = color.value_or(colors.inkTertiary),
                   .tabular = true};
}

TextStyle eyebrowStyle(const NativeColors& colors, std::optional<QColor> color, qreal size) {
  return TextStyle{.family = monoFont(),
                   .size = size,
                   .letterSpacing = 0.08 * size,
                   .height = 1.0,
                   .color = color.value_or(colors.inkTertiary)};
}

TextStyle proseStyle(const NativeColors& colors, qreal size) {
  return TextStyle{.family = textFont(), .size = size, .height = 1.6, .color = colors.inkTertiary};
}

TextStyle screenTitleStyle(const NativeColors& colors, qreal size) {
  return TextStyle{.family = headingFont(),
                   .size = size,
                   .weight = 700,
                   .letterSpacing = -0.03 * size,
                   .height = 1.05,
                   .color = colors.ink};
}

TextStyle sheetTitleStyle(const NativeColors& colors, qreal size) {
  TextStyle s = screenTitleStyle(colors, size);
  s.height = 1.1;
  return s;
}

}  // namespace tw::ui
