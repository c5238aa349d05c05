#pragma once
// The application-support folder holds server addresses, user names, local
// paths and the name and hash of every synced file: nobody but the user may
// read it. New database files are made that way by the SQLite layer; this
// tightens a folder and files made before, or made by hand.

#include <QString>
#include <QStringList>

namespace tw::ui {

// Sets `dir` to 0700 and each named database file in it, with its
// "-journal", "-wal" and "-shm" files, to 0600, where they exist. A mode
// that cannot be set is logged and start-up goes on: the files stay usable.
// Does nothing on Windows, where the per-user folder is private already.
void makeDataFolderPrivate(const QString& dir, const QStringList& databaseFiles);

}  // namespace tw::ui
