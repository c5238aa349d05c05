#pragma once
// The text catalogue in force at a place in the widget tree, for the few
// components that pick their own texts (the back control's name, the row
// menu, the sheet's scrim). A root installs one; below no root the
// application's catalogue (English until one is set) holds.

#include <QString>
#include <QStringList>
#include <functional>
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

// A text in each of the twelve languages: for a control that takes the
// width the longest language needs, so that it keeps its size and place
// whichever language is chosen.
QStringList inEveryLanguage(const std::function<QString(const l10n::AppLocalizations&)>& text);

}  // namespace tw::ui
