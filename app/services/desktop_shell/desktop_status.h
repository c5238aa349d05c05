#pragma once
// The overall sync status shown as the first line of the tray menu, and the
// menu itself as plain data.

#include <QString>
#include <string_view>
#include <vector>

#include "app/l10n/app_localizations.h"

namespace tw::app {

enum class DesktopStatus { noPairings, syncing, needsAttention, syncFailed, upToDate };

// "DesktopStatus." followed by the value's name.
QString toString(DesktopStatus status);

// The status line in the catalogue's language ("Up to date").
QString desktopStatusText(const l10n::AppLocalizations& l10n, DesktopStatus status);

// One entry of the tray menu. A separator has no key and no label.
struct TrayMenuEntry {
  QString key;  // empty for an entry without a key
  QString label;
  bool separator = false;
  bool enabled = false;
  bool operator==(const TrayMenuEntry&) const = default;
};

// The six entries, in order: the status line "status" (disabled), a
// separator, "sync_all", "open", a separator, "quit".
std::vector<TrayMenuEntry> trayMenuEntries(const l10n::AppLocalizations& l10n, const QString& statusText);

}  // namespace tw::app
