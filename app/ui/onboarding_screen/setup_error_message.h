#pragma once
// The one message for a failed setup import, apply or export, shared by the
// onboarding, settings and setup code screens.

#include <exception>
#include <string>

#include "app/l10n/app_localizations.h"

namespace tw::ui {

// Format errors and refused values carry the English reasons of the setup
// checks, so only an English catalogue shows them; every other language gets
// the generic text of the kind. A refused file-system access has its own
// text, and so does a setup refused because another one is being applied;
// anything else reads as a file that could not be read.
std::string setupErrorMessage(const std::exception_ptr& error, const l10n::AppLocalizations& l10n);
std::string setupErrorMessage(const std::exception& error, const l10n::AppLocalizations& l10n);

}  // namespace tw::ui
