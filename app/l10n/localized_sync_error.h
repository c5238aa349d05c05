#pragma once
// Turns the English error text of a sync run (a failed file's message, a
// failed run, a failed conflict resolution) into a message of the user's
// language when it is one we recognise.

#include <string>
#include <string_view>

#include "app/l10n/app_localizations.h"

namespace tw::l10n {

// Strips the wrapper prefixes a failure picks up on its way from the sync
// worker ("Bad state: ", "Exception: ", "Sync isolate error: ", repeated in
// any order), then maps an unreachable folder, an unreachable remote and the
// orchestration's whole-text errors to the catalogue's texts. Any other text
// comes back unchanged apart from the stripped prefixes. Never throws.
std::string localizedSyncError(const AppLocalizations& l10n, std::string_view error);

}  // namespace tw::l10n
