#pragma once
// Which changes of a watched folder call for a run of its pairing. A run
// writes into its own folder: downloads land in a temporary file that then
// takes the target's name, local deletions and conflict copies remove and
// rename entries, and folders on the way are made. Counting those as the
// user's would start the next run, whose own writes would start the next
// one, and a run that keeps failing would do so without end.

#include "app/services/sync_coordinator/folder_watch.h"

namespace tw::app {

// True for the names the engine itself keeps in a pairing's top folder and
// never syncs: a download in progress (ending ".tarnwicker-tmp") and the
// metadata folder ".tarnwicker".
bool isEngineName(const QString& name);

// Whether `change` may be the user's, so that it calls for a run:
// - changes of the engine's own names never do, nor a rename from such a
//   name (a finished download taking its place);
// - while a run of the pairing is under way (`ownRunUnderway`), neither do
//   removals, renames and new folders, which that run makes itself: a user's
//   deletion or rename in those seconds is synced by the next run that
//   something else starts. New and written files still count: a run never
//   writes a file under its final name;
// - everything else does, and so do lost changes.
bool mayBeUsersChange(const FolderChange& change, bool ownRunUnderway);

}  // namespace tw::app
