/*
 * Turns a desktop status into text and lays out the tray menu around a first line the caller
 * supplies. One status text is a fixed identifier, the same in every language; the other comes
 * from the localizations passed in.
 */
#include "app/services/desktop_shell/desktop_status.h"

namespace tw::app {
namespace {

QString text(std::string_view s) {
  // The size is passed because a string_view need not end in a null; the result is a copy that
  // does not depend on the view.
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

QString toString(DesktopStatus status) {
  switch (status) {
    case DesktopStatus::noPairings:
      return QStringLiteral("DesktopStatus.noPairings");
    case DesktopStatus::syncing:
      return QStringLiteral("DesktopStatus.syncing");
    case DesktopStatus::needsAttention:
      return QStringLiteral("DesktopStatus.needsAttention");
    case DesktopStatus::syncFailed:
      return QStringLiteral("DesktopStatus.syncFailed");
    case DesktopStatus::upToDate:
      break;
  }
  // Reached by upToDate and by a value outside the enumerators. With no default label, compilers
  // can warn when a new status lacks a case.
  return QStringLiteral("DesktopStatus.upToDate");
}

QString desktopStatusText(const l10n::AppLocalizations& l10n, DesktopStatus status) {
  switch (status) {
    case DesktopStatus::noPairings:
      return text(l10n.noPairingsStatus());
    case DesktopStatus::syncing:
      return text(l10n.syncingStatus());
    case DesktopStatus::needsAttention:
      return text(l10n.needsAttentionStatus());
    case DesktopStatus::syncFailed:
      return text(l10n.syncFailedTitle());
    case DesktopStatus::upToDate:
      break;
  }
  return text(l10n.upToDateStatus());
}

std::vector<TrayMenuEntry> trayMenuEntries(const l10n::AppLocalizations& l10n, const QString& statusText) {
  // DesktopShell::handleMenu compares against the keys sync_all, open and quit, so a key renamed
  // only here would make its click do nothing.
  return {
      {QStringLiteral("status"), statusText, false, false},
      {QString(), QString(), true, false},
      {QStringLiteral("sync_all"), text(l10n.syncAllAction()), false, true},
      {QStringLiteral("open"), text(l10n.openTarnwickerAction()), false, true},
      {QString(), QString(), true, false},
      {QStringLiteral("quit"), text(l10n.quitTarnwickerAction()), false, true},
  };
}

}  // namespace tw::app
