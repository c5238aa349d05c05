#include "app/app/private_data_folder.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

#ifndef _WIN32
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#endif

namespace tw::ui {

namespace {

#ifndef _WIN32
// Only a folder where a folder belongs and a file where a file belongs. The
// data folder may be a link the user made to a folder elsewhere; a database
// name that is a link is not followed.
void setMode(const QString& path, mode_t mode, bool folder) {
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  if ((folder ? ::stat(native.constData(), &st) : ::lstat(native.constData(), &st)) != 0) {
    if (folder || errno != ENOENT)
      qWarning("Cannot read the mode of %s: %s", native.constData(), std::strerror(errno));
    return;
  }
  if ((folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) || (st.st_mode & 07777) == mode) return;
  if (::chmod(native.constData(), mode) != 0)
    qWarning("Cannot make %s private: %s", native.constData(), std::strerror(errno));
}
#endif

}  // namespace

void makeDataFolderPrivate(const QString& dir, const QStringList& databaseFiles) {
#ifndef _WIN32
  setMode(dir, 0700, true);
  const QDir folder(dir);
  for (const QString& name : databaseFiles) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
      setMode(folder.filePath(name + QLatin1String(suffix)), 0600, false);
    }
  }
#else
  Q_UNUSED(dir);
  Q_UNUSED(databaseFiles);
#endif
}

}  // namespace tw::ui
