/*
 * Declares the tab bar, the segmented grid and the plain structs that describe their cells.
 * SegmentedGridBase knows choices by position only and holds the selection. SegmentedGrid<T> wraps
 * it with values: its callback turns a tapped index into a value, and setSelected turns a value
 * back into an index. Both directions rely on the values being kept in the order of the cells.
 */
#pragma once
// Navigation: the four top-level sections, the compact tab bar and the
// segmented choice row.

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "app/ui/design_kit/actions.h"

namespace tw::ui {

enum class AppSection { pairings, accounts, activity, settings };
// In the enum's order, so a position here matches the enumerator's number: kAppSections[2] is
// activity.
inline constexpr AppSection kAppSections[] = {AppSection::pairings, AppSection::accounts, AppSection::activity,
                                              AppSection::settings};

// The label is both painted and announced to accessibility tools; the key becomes the cell's
// object name.
struct TabItem {
  Icon icon = Icon::none;
  QString label{};
  QString key{};
};

// The bottom navigation of the compact layout.
class AppTabBar : public QWidget {
  Q_OBJECT
 public:
  // onSelect receives the tapped position, also for the tab already selected, and may be empty.
  AppTabBar(std::vector<TabItem> items, int selectedIndex, std::function<void(int)> onSelect,
            QWidget* parent = nullptr);
  int selectedIndex() const { return selected_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  int selected_;
};

// Without a glyph the label is centred; with one it is left-aligned, beside or under it.
struct SegmentItem {
  QString label{};
  std::optional<QString> glyph{};
};

struct SegmentedGridStyle {
  std::optional<ColorRole> background{};  // default surface
  // A minimum: a cell grows past it when its label needs more.
  qreal cellHeight = 44;
  qreal labelSize = 13;
  std::optional<ColorRole> border{};  // default hairline
  bool fillHeight = false;
  // Object name of the grid and prefix of its cells' names; if empty, the cells get none.
  QString key{};
};

// The untyped grid: choices by position. SegmentedGrid<T> below is what
// screens use.
class SegmentedGridBase : public QWidget {
  Q_OBJECT
 public:
  SegmentedGridBase(std::vector<SegmentItem> items, std::optional<int> selected, std::function<void(int)> onChanged,
                    std::function<void()> onReselect, SegmentedGridStyle style, QWidget* parent = nullptr);
  std::optional<int> selectedIndex() const { return selected_; }
  // Shows `selected` as the choice, in place (a tap on it then reselects).
  void setSelectedIndex(std::optional<int> selected);
  // The cell widgets, in order (tests tap them).
  QList<Tappable*> cells() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<int> selected_;
  SegmentedGridStyle style_;
  std::function<void(int)> onChanged_;
  std::function<void()> onReselect_;
};

// T has to be copyable and comparable with ==, which is how a selected value finds its cell.
template <typename T>
struct Segment {
  T value;
  QString label{};
  std::optional<QString> glyph{};
};

template <typename T>
class SegmentedGrid : public SegmentedGridBase {
 public:
  // The callback captures its own copy of the items instead of reading values_, so it needs
  // nothing of the grid and onChanged may destroy the grid during the call.
  SegmentedGrid(std::vector<Segment<T>> items, std::optional<T> selected, std::function<void(T)> onChanged,
                std::function<void()> onReselect = {}, SegmentedGridStyle style = {}, QWidget* parent = nullptr)
      : SegmentedGridBase(
            labels(items), indexOf(items, selected),
            [items, onChanged](int i) {
              if (onChanged) onChanged(items[static_cast<std::size_t>(i)].value);
            },
            std::move(onReselect), std::move(style), parent),
        values_(valuesOf(items)) {}

  // A value that is not among the items clears the choice, as no value does. onChanged is not
  // called.
  void setSelected(std::optional<T> selected) {
    std::optional<int> index;
    if (selected)
      for (std::size_t i = 0; i < values_.size(); ++i)
        if (values_[i] == *selected) index = static_cast<int>(i);
    setSelectedIndex(index);
  }

 private:
  static std::vector<T> valuesOf(const std::vector<Segment<T>>& items) {
    std::vector<T> out;
    for (const auto& i : items) out.push_back(i.value);
    return out;
  }
  // values_[i] belongs to cell i.
  std::vector<T> values_;
  static std::vector<SegmentItem> labels(const std::vector<Segment<T>>& items) {
    std::vector<SegmentItem> out;
    for (const auto& i : items) out.push_back({i.label, i.glyph});
    return out;
  }
  // For values 10, 20, 30, a selected 20 gives 1, while 25 gives no index and the grid starts
  // without a choice.
  static std::optional<int> indexOf(const std::vector<Segment<T>>& items, const std::optional<T>& selected) {
    if (!selected) return std::nullopt;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].value == *selected) return static_cast<int>(i);
    }
    return std::nullopt;
  }
};

}  // namespace tw::ui
