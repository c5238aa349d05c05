#pragma once
// The local socket through which a later start asks the running instance to
// show its window (single_instance.h), kept where only this user can reach
// it, and the check that the process at its other end is this user's. A
// socket in a folder other users may write to could be made by one of them
// first: that one would then get the request and the later start would end
// for nothing.
//
// Linux and other Unix systems only.

#include <QString>
#include <QtGlobal>

namespace tw::ui {

// The socket's path for a data folder: in the folder when it fits a socket
// address, else a name of its own (from the folder's path) in a folder only
// this user may enter: $XDG_RUNTIME_DIR when it is one, else
// "tarnwicker-<uid>" in the temporary folder, made with mode 0700 when
// missing and closed to others when this user owns it. Empty when that
// folder is not this user's (another user's, a link, not a folder) or cannot
// be made; `problem`, when given, then says why.
QString instanceSocketPath(const QString& dataFolder, QString* problem = nullptr);

// True when the process at the other end of the connected local socket
// `descriptor` runs as this process's user (the kernel's peer credentials).
bool peerIsThisUser(qintptr descriptor);

}  // namespace tw::ui
