#include "app/state/home_folder.h"

#include <QDir>

namespace tw::app {

const Provider<std::string> homeFolderProvider("homeFolderProvider", [](Ref&) {
  const QString home = QDir::homePath();
  // Qt answers the root when it finds no home folder; that is no home.
  if (home.isEmpty() || home == QDir::rootPath()) return std::string();
  return home.toStdString();
});

}  // namespace tw::app
