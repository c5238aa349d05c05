#pragma once
// Stands where the interface root goes until that root exists: the page in
// the theme the settings ask for, with the logo and the product name. It
// reacts to nothing but the theme setting.

#include <QWidget>

#include "app/data/models.h"
#include "app/state/container.h"
#include "app/ui/theme/native_colors.h"

namespace tw::ui {

// The brightness of a theme setting; `system` follows the platform.
Brightness brightnessFor(data::AppThemeMode mode);

class InterfaceRootPlaceholder : public QWidget {
  Q_OBJECT
 public:
  explicit InterfaceRootPlaceholder(app::Container& container, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void applyTheme();
  app::Container& container_;
};

}  // namespace tw::ui
