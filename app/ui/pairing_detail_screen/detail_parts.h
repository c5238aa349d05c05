#pragma once
// The page's own blocks: a cell of the desktop fact row, a fact of the
// compact layout, a cell of the compact footer and the pairing menu.

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "app/ui/design_kit/transient_message.h"

#include "app/ui/design_kit/actions.h"

namespace tw::ui::pairing_detail {

struct SpecCell {
  QString label{};
  QString value{};
  std::optional<ColorRole> color{};
  Action onTap{};
  QString key{};
};

// The desktop fact row: cells sharing the width, hairlines between them and
// above and below the row.
QWidget* specRow(const std::vector<SpecCell>& cells);

// A 1-pixel rule `height` high between two cells.
QWidget* verticalRule(int height);

struct FactRow {
  QString label{};
  QString value{};
  bool accent = false;
  bool topRule = false;
  Action onTap{};
  QString key{};
};
QWidget* factRow(const FactRow& fact);

// Draws `value` into a cell of specRow or a row of factRow.
void setFactValue(QWidget* fact, const QString& value);

struct FooterAction {
  Icon icon = Icon::none;
  QString label{};
  Action onTap{};  // none: disabled
  QString key{};
};
QWidget* footerAction(const FooterAction& action);
// Gives a cell of footerAction a new action (none: disabled).
void setFooterTap(QWidget* cell, Action onTap);

struct MenuEntry {
  QString value{};
  QString label{};
  ColorRole color = &NativeColors::ink;
};

// The ellipsis button that opens a menu of `entries`; `onChoose` gets the
// chosen entry's value after the menu has closed. The open menu is a child
// named "pairingMenu" whose entries carry their values as names.
class MenuButton : public Tappable {
  Q_OBJECT
 public:
  MenuButton(std::vector<MenuEntry> entries, std::function<void(QString)> onChoose, QString tooltip,
             QSize size = {44, 44}, QWidget* parent = nullptr);
  QSize sizeHint() const override { return size_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void open();
  std::vector<MenuEntry> entries_;
  std::function<void(QString)> onChoose_;
  QSize size_;
};

using ui::showTransientMessage;

}  // namespace tw::ui::pairing_detail
