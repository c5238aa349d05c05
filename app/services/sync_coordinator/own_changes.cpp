/*
 * Judges a folder change by its kind, its names and whether a run is under way, leaving it to the
 * engine's ignore rules which names are its own.
 */
#include "app/services/sync_coordinator/own_changes.h"

#include "engine/src/util/paths.h"

namespace tw::app {

bool isEngineName(const QString& name) {
  const QByteArray utf8 = name.toUtf8();
  return !utf8.isEmpty() && engine::IgnoreRules::ignoresFile(std::string_view(utf8.constData(), size_t(utf8.size())));
}

bool mayBeUsersChange(const FolderChange& change, bool ownRunUnderway) {
  using Kind = FolderChange::Kind;
  switch (change.kind) {
    case Kind::unknown:
      return true;
    case Kind::renamed:
      // Only the old name is tested, so a.txt renamed to an ignored name still counts while no run
      // is under way.
      if (isEngineName(change.from)) return false;
      return !ownRunUnderway;
    case Kind::removed:
      return !isEngineName(change.name) && !ownRunUnderway;
    case Kind::added:
      if (isEngineName(change.name)) return false;
      return !(ownRunUnderway && change.folder);
    case Kind::written:
      return !isEngineName(change.name);
  }
  return true;
}

}  // namespace tw::app
