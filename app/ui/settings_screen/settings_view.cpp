#include "app/ui/settings_screen/settings_view.h"

#include <QVBoxLayout>

#include "app/ui/design_kit/primitives.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/text_style.h"

namespace tw::ui {

SettingsView::SettingsView(app::Container& container, QWidget* parent) : QWidget(parent), container_(container) {
  setObjectName(QStringLiteral("settingsView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->addWidget(new TextBlock(qs(localizationsOf(this).settingsTitle()),
                                  [](const NativeColors& c) { return screenTitleStyle(c, 26); }));
  layout->addStretch(1);
}

}  // namespace tw::ui
