#pragma once
// The one message for a failed setup import, apply or export, shared by the
// onboarding, settings and setup code screens.

#include <exception>
#include <string>
#include <string_view>

#include "app/l10n/app_localizations.h"

namespace tw::l10n {

// Format errors and refused values carry the English reasons of the setup
// checks, so only an English catalogue shows them; every other language gets
// the generic text of the kind. Two overlapping pairings are named in every
// language. A refused file-system access has its own
// text, and so does a setup refused because another one is being applied;
// anything else reads as a file that could not be read.
std::string setupErrorMessage(const std::exception_ptr& error, const AppLocalizations& l10n);
std::string setupErrorMessage(const std::exception& error, const AppLocalizations& l10n);

}  // namespace tw::l10n
