#pragma once
// The controls forms are assembled from. They hold no value of their own:
// the form gives the value, each change comes back through an action, and
// the form shows it by setting the new value.

#include <QComboBox>
#include <QMargins>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "app/ui/design_kit/primitives.h"

class QVariantAnimation;

namespace tw::ui {

// Label (12, secondary ink) over the control, an optional help text under it.
class LabeledField : public QWidget {
  Q_OBJECT
 public:
  LabeledField(QString label, QWidget* child, std::optional<QString> help = {}, QWidget* parent = nullptr);
  QWidget* child() const { return child_; }

 private:
  QWidget* child_;
};

// The standard gap between fields: 14.
class FieldGap : public QWidget {
  Q_OBJECT
 public:
  explicit FieldGap(QWidget* parent = nullptr);
};

using ToggleAction = std::function<void(bool)>;

// A 44 x 26 switch drawn at 72 % of that size at the middle of its right
// edge. A tap calls the action with the opposite value; without an action
// it is dimmed and ignores taps.
class NativeSwitch : public Tappable {
  Q_OBJECT
 public:
  NativeSwitch(bool value, ToggleAction onChanged, QWidget* parent = nullptr);
  bool value() const { return value_; }
  // The owner's new value; animated unless the platform asks for reduced
  // motion.
  void setValue(bool value);
  void setOnChanged(ToggleAction onChanged);
  // Where the knob is between off (0) and on (1).
  qreal knobPosition() const { return position_; }
  QSize sizeHint() const override { return {44, 26}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool value_;
  ToggleAction onChanged_;
  qreal position_;
  QVariantAnimation* animation_;
};

struct SwitchRowParams {
  QString label{};
  std::optional<QString> help{};
  bool value = false;
  ToggleAction onChanged{};
  bool divided = false;
  std::optional<QMargins> padding{};
  QString key{};
};

// A labelled switch; a tap anywhere on the row toggles once.
class SwitchRow : public Tappable {
  Q_OBJECT
 public:
  explicit SwitchRow(SwitchRowParams params, QWidget* parent = nullptr);
  NativeSwitch* toggle() const { return switch_; }
  void setValue(bool value);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SwitchRowParams params_;
  NativeSwitch* switch_;
};

// The drop-down, by position; SelectField<T> is what forms use.
class SelectFieldBase : public QComboBox {
  Q_OBJECT
 public:
  SelectFieldBase(std::vector<QString> labels, std::optional<int> selected, bool unmatched,
                  std::function<void(int)> onChanged, QString fieldKey, std::optional<QString> hint,
                  QWidget* parent = nullptr);
  void setSelectedIndex(std::optional<int> index, bool unmatched = false);
  void showPopup() override;

 private:
  std::optional<QString> hint_;
};

template <typename T>
struct SelectItem {
  T value;
  QString label;
};

template <typename T>
class SelectField : public SelectFieldBase {
 public:
  SelectField(std::optional<T> value, std::vector<SelectItem<T>> items, std::function<void(T)> onChanged,
              QString fieldKey = {}, std::optional<QString> hint = {}, QWidget* parent = nullptr)
      : SelectFieldBase(
            labels(items), indexOf(items, value), value && !indexOf(items, value),
            [items, onChanged](int i) {
              if (onChanged) onChanged(items[static_cast<std::size_t>(i)].value);
            },
            std::move(fieldKey), std::move(hint), parent),
        items_(std::move(items)) {}

  void setValue(std::optional<T> value) { setSelectedIndex(indexOf(items_, value), value && !indexOf(items_, value)); }

 private:
  static std::vector<QString> labels(const std::vector<SelectItem<T>>& items) {
    std::vector<QString> out;
    for (const auto& i : items) out.push_back(i.label);
    return out;
  }
  static std::optional<int> indexOf(const std::vector<SelectItem<T>>& items, const std::optional<T>& value) {
    if (!value) return std::nullopt;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].value == *value) return static_cast<int>(i);
    }
    return std::nullopt;
  }
  std::vector<SelectItem<T>> items_;
};

}  // namespace tw::ui
