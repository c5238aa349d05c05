#pragma once
// Ends the event loop when the process is asked to terminate (SIGTERM at
// the end of a desktop session, SIGINT from a terminal), so the normal
// quit path runs: sync workers get their time to stop and the database is
// closed. A second signal while quitting ends the process at once.

namespace tw::ui {

// Call once, after the QCoreApplication exists. Does nothing where the
// platform has no such signals.
void quitOnTerminationSignals();

}  // namespace tw::ui
