#pragma once
// Body blocks: the ruled row with hover, the plain rule and the trailing
// chevron, the settings rows and section titles, the day band, the status
// word, the empty-list message and the prose foot note.

#include <QMargins>
#include <QString>
#include <QWidget>
#include <optional>

#include "app/ui/design_kit/actions.h"

namespace tw::ui {

struct HairlineRowParams {
  Action onTap{};
  QMargins padding{};
  bool topRule = false;
  bool bottomRule = true;
  int minHeight = 0;
  QString semanticLabel{};
  QString key{};
};

// A box around `child` with rules; with an action it is tappable and shows
// the sidebar fill while the pointer is over it.
class HairlineRow : public Tappable {
  Q_OBJECT
 public:
  HairlineRow(QWidget* child, HairlineRowParams params, QWidget* parent = nullptr);
  QWidget* child() const { return child_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* child_;
  HairlineRowParams params_;
};

// A full-width 1-pixel rule.
class Hairline : public QWidget {
  Q_OBJECT
 public:
  explicit Hairline(QWidget* parent = nullptr, int indent = 0);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int indent_;
};

// The trailing mark of a row that opens something.
class Chevron : public QWidget {
  Q_OBJECT
 public:
  explicit Chevron(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

struct SettingRowParams {
  QString label{};
  std::optional<QString> value{};
  bool monoValue = false;
  bool accentLabel = false;
  Action onTap{};
  int height = 56;
  QString key{};
};

// A row of the compact settings screen.
class SettingRow : public Tappable {
  Q_OBJECT
 public:
  explicit SettingRow(SettingRowParams params, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SettingRowParams params_;
};

// A row of the desktop settings page: a 180-wide right-aligned label, then
// the control.
class PrefsRow : public QWidget {
  Q_OBJECT
 public:
  PrefsRow(QString label, QWidget* child, bool alignTop = false, QWidget* parent = nullptr);
};

// A section title of the desktop settings page.
class PrefsSection : public QWidget {
  Q_OBJECT
 public:
  explicit PrefsSection(QString title, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A section title of compact screens.
class Eyebrow : public QWidget {
  Q_OBJECT
 public:
  explicit Eyebrow(QString text, QMargins padding = QMargins(20, 8, 20, 8), bool rule = true,
                   QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool rule_;
};

// The date band of the activity list.
class DayBand : public QWidget {
  Q_OBJECT
 public:
  explicit DayBand(QString label, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
};

// A status word (12, semi-bold) with an optional detail under it, aligned
// to the end.
class StatusWord : public QWidget {
  Q_OBJECT
 public:
  StatusWord(QString word, ColorRole color, std::optional<QString> detail = {}, QWidget* parent = nullptr);
};

// The message of an empty list: icon, title and body, centred.
class EmptyState : public QWidget {
  Q_OBJECT
 public:
  EmptyState(Icon icon, QString title, QString body, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Icon icon_;
};

// A prose note.
class FootNote : public QWidget {
  Q_OBJECT
 public:
  FootNote(QString text, QMargins padding, qreal size = 12, QWidget* parent = nullptr);
};

}  // namespace tw::ui
