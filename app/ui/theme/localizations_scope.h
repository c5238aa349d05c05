#pragma once
// The text catalogue in force at a place in the widget tree, for the few
// components that pick their own texts (the back control's name, the row
// menu, the sheet's scrim). A root installs one; below no root the
// application's catalogue (English until one is set) holds.

#include <QString>
#include <string_view>

#include "app/l10n/app_localizations.h"

class QWidget;

namespace tw::ui {

void installLocalizations(QWidget* root, const l10n::AppLocalizations& localizations);
void setApplicationLocalizations(const l10n::AppLocalizations& localizations);
const l10n::AppLocalizations& localizationsOf(const QWidget* widget);

inline QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace tw::ui
