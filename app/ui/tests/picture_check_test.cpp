// The picture check itself: each kind of fault it is there to catch is
// caught, a sound picture passes, and lines break where the Unicode rules
// allow.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/ui/design_kit/actions.h"
#include "app/ui/design_kit/primitives.h"
#include "app/ui/design_kit/table.h"
#include "app/ui/tests/support/picture_check.h"
#include "app/ui/tests/support/ui_test_support.h"

namespace tw::ui {
namespace {

StyleFn body() {
  return [](const NativeColors& c) { return plainStyle(14, c.ink); };
}

// A button's label, in a cell `width` wide.
class LoneLabel : public Tappable {
 public:
  LoneLabel(QString label, TapRole role, int width = 90) : label_(std::move(label)) {
    setTapRole(role);
    setOnTap([] {});
    setFixedSize(width, 44);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    drawLabel(p, QRectF(8, 0, width() - 16, height()), label_, plainStyle(13, Qt::black, 600), Qt::AlignHCenter);
  }

 private:
  QString label_;
};

// An upper-case heading painted in a control exactly as high as its line
// box, which is smaller than its size: the accents above the capitals are
// cut off.
class TightHeading : public QWidget {
 public:
  explicit TightHeading(QString text) : text_(std::move(text)) {
    setFixedHeight(static_cast<int>(style().lineBox()));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    drawText(p, rect(), text_, style(), {.wrap = false});
  }

 private:
  static TextStyle style() {
    return TextStyle{.family = monoFont(), .size = 20, .height = 0.8, .color = Qt::black};
  }
  QString text_;
};

QStringList faultsOf(QWidget* window) {
  window->layout()->activate();
  QApplication::processEvents();
  DrawnTextRecorder recorder;
  const QImage picture = window->grab().toImage();
  return testing::pictureFaults(window, picture, recorder.texts());
}

// A window with some content at an offset, so that coordinates are those of
// each control and not of the window.
std::unique_ptr<QWidget> windowWith(QWidget* content) {
  auto window = testing::makeWindow({420, 300});
  auto* col = new QVBoxLayout(window.get());
  col->setContentsMargins(37, 23, 37, 23);
  col->addWidget(new TextBlock("A heading that fits", body()));
  col->addWidget(new BlockButton({.label = "Save", .onTap = [] {}, .key = "save"}));
  if (content) col->addWidget(content);
  col->addStretch();
  return window;
}

TEST(PictureCheck, SoundPicturePasses) {
  auto window =
      windowWith(new TextBlock("A longer paragraph that wraps over two or three lines in this narrow column "
                               "without being cut anywhere at all.",
                               body()));
  EXPECT_EQ(faultsOf(window.get()), QStringList());
}

TEST(PictureCheck, CatchesEachKindOfFault) {
  const struct {
    const char* name;
    std::function<QWidget*()> make;
    const char* fault;
  } cases[] = {
      {"ellipsis",
       [] {
         auto* t = new TextBlock("Synchronisierung fehlgeschlagen, bitte erneut versuchen", body(), {.wrap = false});
         t->setFixedWidth(120);
         return t;
       },
       "is cut to"},
      {"button too narrow",
       [] {
         auto* b = new BlockButton({.label = "Abbrechen", .onTap = [] {}, .key = "cancelAction"});
         b->setFixedWidth(60);
         return b;
       },
       "cancelAction: \"Abbrechen\" is"},
      {"lines taller than the control",
       [] {
         auto* t = new TextBlock("One line, then another line, then a third line of text.", body());
         t->setFixedSize(140, 20);
         return t;
       },
       "needs"},
      {"broken inside a word", [] { return new TextBlock("Синхронизировано", body()); }, "broken inside a word"},
      // One Japanese word wider than the label: the line rules let it wrap
      // between kana, which splits the word.
      {"label wrapped inside a word", [] { return new LoneLabel(QStringLiteral("インストール"), TapRole::cell, 62); },
       "wrapped inside a word"},
      // A compound the dictionary splits (ユーザー|名) is one word too.
      {"text wrapped inside a compound",
       [] {
         auto* t = new TextBlock(QStringLiteral("ユーザー名"), body());
         t->setFixedWidth(62);
         return t;
       },
       "wrapped inside a word"},
      {"accents cut off", [] { return new TightHeading(QStringLiteral("WÄHREND DER AUSFÜHRUNG")); },
       "cut off above or below its glyphs"},
      {"missing glyph", [] { return new TextBlock(QString::fromUcs4(U"Box \U0010FFFD here"), body()); }, "no glyph"},
      {"Qt label too narrow",
       [] {
         auto* l = new QLabel("A plain label far too long for it");
         l->setFixedWidth(50);
         return l;
       },
       "wider than its control"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget* content = c.make();
    if (QString(c.name) == "broken inside a word") content->setFixedWidth(60);
    auto window = windowWith(content);
    const QStringList faults = faultsOf(window.get());
    ASSERT_EQ(faults.size(), 1) << faults.join("\n").toStdString();
    EXPECT_TRUE(faults[0].contains(c.fault)) << faults[0].toStdString();
  }
}

// A text some characters of which come from a fallback of the face it asks
// for shows two faces (or none of its own); a lone sign may come from any.
TEST(PictureCheck, TextsInMoreThanOneFace) {
  testing::prepareUi();
  const struct {
    QString family;
    QString text;
    const char* fault;
  } cases[] = {
      {headingFont(), QStringLiteral("Добавить аккаунт WebDAV"), "mixes faces: \"Добавитькун\" not in Space Grotesk"},
      {headingFont(), QStringLiteral("Аккаунты"), "is drawn in a fallback face"},
      {textFont(), QStringLiteral("3件のルール"), "mixes faces"},
      {textFont(), QStringLiteral("Добавить аккаунт WebDAV"), nullptr},
      {monoFont(), QStringLiteral("⇄"), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    auto* shown = new TextBlock("A heading that fits", body());
    auto window = windowWith(shown);
    window->layout()->activate();
    QApplication::processEvents();
    const QImage picture = window->grab().toImage();
    DrawnText d;
    d.text = c.text;
    d.lines = {c.text};
    // In the coordinates of the widget painting, inside it.
    d.rect = d.inked = QRectF(0, 0, 40, 10);
    d.font = TextStyle{.family = c.family, .size = 24, .weight = 700}.font();
    d.widget = shown;
    const QStringList faults = testing::pictureFaults(window.get(), picture, {d});
    if (c.fault == nullptr) {
      EXPECT_EQ(faults, QStringList());
    } else {
      ASSERT_EQ(faults.size(), 1) << faults.join("\n").toStdString();
      EXPECT_TRUE(faults[0].contains(QString::fromUtf8(c.fault))) << faults[0].toStdString();
    }
  }
}

TEST(PictureCheck, UserValuesMayShortenByTheirKeys) {
  auto* name = new TextBlock("A pairing with a name much longer than its cell", body(), {.wrap = false});
  name->setObjectName("pairingName");
  name->setFixedWidth(120);
  auto window = windowWith(name);
  EXPECT_EQ(faultsOf(window.get()), QStringList());
  name->setObjectName("pairingTitle");
  EXPECT_EQ(faultsOf(window.get()).size(), 1);
}

// A route cut in a table row: a fault while another column of the table
// has width beyond its texts and its header's, none when every column is as
// wide as its widest text.
TEST(PictureCheck, AUserValueCutWhileItsRowHasRoomIsAFault) {
  testing::prepareUi();
  const QString route = "Home NAS/c26-1f4e/backup/photos/2024";
  const QStringList statuses = {"In sync", "Folder unreachable"};
  const TextStyle status = plainStyle(13, Qt::black);
  const qreal statusNeed = std::ceil(naturalWidth(statuses[1], status)) + 1;
  const struct {
    const char* name;
    qreal statusWidth;
    bool fault;
  } cases[] = {{"status column twice its text", 2 * statusNeed, true},
               {"status column as wide as its longest status", statusNeed, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<TableColumn> columns = {{.label = "Route", .flex = 1},
                                              {.label = "Status", .width = c.statusWidth, .fixed = true}};
    auto window = testing::makeWindow({420, 200});
    auto* col = new QVBoxLayout(window.get());
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(new TableHeader(columns));
    for (const QString& word : statuses) {
      auto* cut = new TextBlock(route, body(), {.wrap = false});
      cut->setObjectName("pairingRoute");
      col->addWidget(new TableLine(
          columns, {cut, new TextBlock(word, [](const NativeColors&) { return plainStyle(13, Qt::black); })},
          {.height = 44}));
    }
    col->addStretch();
    const QStringList faults = faultsOf(window.get());
    EXPECT_EQ(faults.isEmpty(), !c.fault) << faults.join("\n").toStdString();
    for (const QString& f : faults) EXPECT_TRUE(f.contains("is shortened while its row has")) << f.toStdString();
  }
}

TEST(PictureCheck, EmptyPictureIsAFault) {
  auto window = testing::makeWindow({420, 300});
  new QVBoxLayout(window.get());
  const QStringList faults = faultsOf(window.get());
  EXPECT_TRUE(faults.join(' ').contains("little but its background")) << faults.join("\n").toStdString();
  EXPECT_TRUE(faults.join(' ').contains("no text")) << faults.join("\n").toStdString();
}

TEST(TextLines, BreakWhereTheUnicodeRulesAllow) {
  testing::prepareUi();
  const TextStyle s = plainStyle(14, Qt::black);
  // No line of Japanese starts with a prolonged sound mark, a small kana or
  // a closing mark, whatever the width.
  const QString ja = QStringLiteral("ファイルをアップロードしています。サーバーに接続しました（テスト）。");
  auto window = testing::makeWindow({320, 400});
  auto* t = new TextBlock(ja, [](const NativeColors&) { return plainStyle(14, Qt::black); });
  t->setParent(window.get());
  t->show();
  // From three characters wide: a narrower line must break inside a pair that
  // keeps together.
  for (int width = 45; width <= 300; width += 3) {
    t->setGeometry(0, 0, width, 380);
    DrawnTextRecorder recorder;
    (void)window->grab();
    ASSERT_EQ(recorder.texts().size(), 1u);
    const auto& d = recorder.texts()[0];
    EXPECT_FALSE(d.brokenInside) << width;
    for (const QString& line : d.lines) {
      ASSERT_FALSE(line.isEmpty()) << width;
      EXPECT_FALSE(QStringLiteral("ーァィゥェォッャュョ。、）").contains(line[0]))
          << width << ": " << d.lines.join('|').toStdString();
    }
    EXPECT_EQ(d.lines.join(QString()), ja) << width;
  }
  // A label breaks between words where the line rules allow more: a
  // Japanese one keeps its last word (残す) whole.
  for (const QString& label : {QStringLiteral("自分の版を残す"), QStringLiteral("相手の版を残す")}) {
    LoneLabel button(label, TapRole::cell);
    button.show();
    DrawnTextRecorder recorder;
    (void)button.grab();
    ASSERT_EQ(recorder.texts().size(), 1u);
    const auto& d = recorder.texts()[0];
    EXPECT_EQ(d.lines, QStringList({label.left(5), label.mid(5)})) << d.lines.join('|').toStdString();
    EXPECT_FALSE(d.splitsWord);
  }
  // Words are kept whole; a line feed always ends a line.
  EXPECT_EQ(measureText("alpha beta\ngamma", s, 1000).height(), std::ceil(2 * s.lineBox()));
  EXPECT_GE(unbreakableWidth("a Synchronisierung b", s), naturalWidth("Synchronisierung", s) - 0.01);
}

}  // namespace
}  // namespace tw::ui
