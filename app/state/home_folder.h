#pragma once
// The user's home folder, which no pairing may take as its local folder
// (data::localFolderProblem), on the pairing form, on a setup import and at
// each run. Read once from the platform ($HOME as it is written, which may
// be a link); the rule compares the folders themselves, so the link and the
// folder it leads to both count. Tests give their own with
// homeFolderProvider.overrideWithValue(...).

#include <string>

#include "app/state/container.h"

namespace tw::app {

// The home folder as an absolute UTF-8 path; empty when the platform knows
// none (the home-folder rule is then skipped, the other rules still hold).
extern const Provider<std::string> homeFolderProvider;

}  // namespace tw::app
