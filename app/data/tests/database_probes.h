#pragma once
// Looks into and faults of the application database and the sync index for
// the tests above the data layer, so that their SQL stays in this layer's
// folder: what a conflict row was marked with, how many rows a pairing has
// in a table, and writes the database refuses the way a full disk would.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/sqlite.h"

namespace tw::data::testing {

// The resolution name and the time a conflict row was marked with; none
// without such a row.
using ConflictMark = std::pair<std::optional<std::string>, std::optional<int64_t>>;
inline std::optional<ConflictMark> conflictResolutionOf(sql::Database& db, int64_t conflictId) {
  auto st = db.prepare("SELECT resolution, resolved_at_ms FROM conflicts WHERE id = ?");
  st.bindAll(conflictId);
  if (!st.step()) return std::nullopt;
  return ConflictMark{st.row().optText(0), st.row().optInt64(1)};
}

// The rows of `table` whose pairing_id is `pairingId` (a table of the
// application database or the index's sync_index).
inline int64_t rowsOfPairing(sql::Database& db, const std::string& table, const std::string& pairingId) {
  auto st = db.prepare("SELECT COUNT(*) FROM " + table + " WHERE pairing_id = ?");
  st.bind(1, pairingId);
  st.step();
  return st.row().int64(0);
}

// The writes a refusal stands in the way of.
enum class RefusedWrite { insert, update, remove };

inline std::string refusalName(RefusedWrite write, const std::string& table) {
  switch (write) {
    case RefusedWrite::insert:
      return "refuse_insert_" + table;
    case RefusedWrite::update:
      return "refuse_update_" + table;
    case RefusedWrite::remove:
      break;
  }
  return "refuse_delete_" + table;
}

// From now on every such write to `table` fails with "disk is full", until
// allowWrites.
inline void refuseWrites(sql::Database& db, RefusedWrite write, const std::string& table) {
  const char* op = write == RefusedWrite::insert ? "INSERT" : write == RefusedWrite::update ? "UPDATE" : "DELETE";
  db.exec("CREATE TRIGGER " + refusalName(write, table) + " BEFORE " + op + " ON " + table +
          " BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
}

inline void allowWrites(sql::Database& db, RefusedWrite write, const std::string& table) {
  db.exec("DROP TRIGGER " + refusalName(write, table));
}

}  // namespace tw::data::testing
