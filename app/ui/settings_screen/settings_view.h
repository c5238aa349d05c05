#pragma once
// The settings section of the home screen.

#include <QWidget>

#include "app/state/container.h"

namespace tw::ui {

class SettingsView : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsView(app::Container& container, QWidget* parent = nullptr);

 private:
  [[maybe_unused]] app::Container& container_;
};

}  // namespace tw::ui
