// AppDatabase: run reports and conflicts.

#include "app/data/app_database.h"
#include "core/json.h"

namespace tw::data {

namespace {

namespace conflicts_col {
// Indexes into the select list of openConflictRows, so they must follow the order of its SELECT
// text. versionsJson comes last: the query that leaves that column out keeps the other indexes
// valid.
constexpr int id = 0, pairingId = 1, relPath = 2, conflictRelPath = 3, device = 4, createdAtMs = 5,
              resolvedAtMs = 6, resolution = 7, versionsJson = 8;
}

// {"file": ..., "copy": ...} as engine::ConflictRecord writes them; NULL
// when neither is known.
std::optional<std::string> versionsText(const engine::ConflictRecord& record) {
  if (!record.file && !record.copy) return std::nullopt;
  ordered_json j = ordered_json::object();
  // A side that is not known gets no key at all: a record with only a copy gives an object with
  // the single key "copy".
  if (record.file) j["file"] = record.file->toJson();
  if (record.copy) j["copy"] = record.copy->toJson();
  return json::dump(j);
}

// The stored versions; a text that does not read (left by another tool or
// cut short) reads as none, which only makes the resolution ask for another
// run first.
void readVersions(const std::optional<std::string>& text, ConflictRow& row) {
  if (!text) return;
  auto parsed = json::tryParse(*text);
  if (!parsed || !parsed->is_object()) return;
  try {
    // Taken, not copied: a bulk resolution reads thousands of these.
    ordered_json record = std::move(*parsed);
    // The stored text holds only the two versions, while ConflictRecord::fromJson reads a whole
    // record, so the paths are put back from the row. The device is a mere filler, since only file
    // and copy are taken from the result.
    record["relPath"] = row.relPath;
    record["conflictRelPath"] = row.conflictRelPath;
    record["device"] = "";
    auto read = engine::ConflictRecord::fromJson(record);
    // Reached only when fromJson has returned, so a text that fails there leaves both versions
    // unset, not just one.
    row.file = read.file;
    row.copy = read.copy;
  } catch (const std::exception&) {
  }
}

// Strict, unlike readVersions: the exception leaves the calling list method, so one unreadable row
// fails the whole listing.
engine::SyncReport reportFrom(const std::string& text) {
  auto parsed = json::tryParse(text);
  if (!parsed) throw FormatError("report_json is not JSON");
  if (!parsed->is_object()) throw TypeError("report_json must be a JSON object");
  return engine::SyncReport::fromJson(*parsed);
}

}  // namespace

void AppDatabase::insertReport(const std::string& pairingId, const engine::SyncReport& report) {
  const Lock held = lock();
  // The start time is stored in its own column as well, so that the lists can sort and limit in
  // SQL without parsing any report.
  db_.prepare("INSERT INTO activity (pairing_id, started_at_ms, report_json) VALUES (?, ?, ?)")
      .bindAll(pairingId, report.startedAtMs, json::dump(report.toJson()))
      .run();
}

std::vector<engine::SyncReport> AppDatabase::listReports(const std::string& pairingId, int64_t limit) {
  const Lock held = lock();
  std::vector<engine::SyncReport> out;
  // Of two reports with the same start time, the one with the higher id comes first. To SQLite a
  // limit of 0 gives no rows and a negative one means no limit.
  auto st = db_.prepare(
      "SELECT report_json FROM activity WHERE pairing_id = ? ORDER BY started_at_ms DESC, id DESC LIMIT ?");
  st.bindAll(pairingId, limit);
  while (st.step()) out.push_back(reportFrom(st.row().text(0)));
  return out;
}

std::vector<engine::SyncReport> AppDatabase::listReportSummaries(const std::string& pairingId, int64_t limit) {
  const Lock held = lock();
  std::vector<engine::SyncReport> out;
  // SQLite drops the conflicts before the text is parsed here (a text that
  // is not JSON fails the statement).
  auto st = db_.prepare(
      "SELECT json_remove(report_json, '$.conflicts') "
      "FROM activity WHERE pairing_id = ? ORDER BY started_at_ms DESC, id DESC LIMIT ?");
  // The rows arrive without the key "conflicts", so this listing relies on SyncReport::fromJson
  // accepting a report that lacks it.
  st.bindAll(pairingId, limit);
  while (st.step()) out.push_back(reportFrom(st.row().text(0)));
  return out;
}

std::optional<engine::SyncReport> AppDatabase::lastReport(const std::string& pairingId) {
  const Lock held = lock();
  // listReports takes the lock a second time on this thread, which works because the mutex is
  // recursive.
  auto reports = listReports(pairingId, 1);
  if (reports.empty()) return std::nullopt;
  return std::move(reports.front());
}

std::vector<PairingReport> AppDatabase::listRecentReports() {
  const Lock held = lock();
  std::vector<PairingReport> out;
  // The limit applies across the pairings together, so one that runs often can fill all 60 places
  // and leave none for the others.
  auto st = db_.prepare("SELECT pairing_id, report_json FROM activity ORDER BY started_at_ms DESC, id DESC LIMIT ?");
  st.bindAll(int64_t{60});
  while (st.step()) {
    auto r = st.row();
    out.push_back({r.text(0), reportFrom(r.text(1))});
  }
  return out;
}

void AppDatabase::insertConflict(const std::string& pairingId, const engine::ConflictRecord& record,
                                 int64_t createdAtMs) {
  const Lock held = lock();
  // resolved_at_ms is not among the columns written; the queries for open conflicts select the
  // rows where it is NULL.
  db_.prepare(
         "INSERT INTO conflicts (pairing_id, rel_path, conflict_rel_path, device, created_at_ms, versions_json) "
         "VALUES (?, ?, ?, ?, ?, ?)")
      .bindAll(pairingId, record.relPath, record.conflictRelPath, record.device, createdAtMs, versionsText(record))
      .run();
}

void AppDatabase::recordRun(const std::string& pairingId, const engine::SyncReport& report) {
  const Lock held = lock();
  // Both inserts run inside this one transaction, so a report never stays without its conflict
  // rows when one of them fails. A report with 3 conflicts adds one activity row and 3 conflict
  // rows, all with the report's start time; their ids then decide their order in the open list.
  transaction([&] {
    insertReport(pairingId, report);
    for (const auto& conflict : report.conflicts) insertConflict(pairingId, conflict, report.startedAtMs);
  });
}

std::map<std::string, int64_t> AppDatabase::openConflictCounts() {
  const Lock held = lock();
  std::map<std::string, int64_t> out;
  // GROUP BY yields no row for a pairing without open conflicts, so callers must read a missing
  // key as 0.
  auto st = db_.prepare(
      "SELECT pairing_id, COUNT(*) AS n FROM conflicts WHERE resolved_at_ms IS NULL GROUP BY pairing_id");
  while (st.step()) out[st.row().text(0)] = st.row().int64(1);
  return out;
}

std::vector<ConflictRow> AppDatabase::listOpenConflicts(const std::string& pairingId) {
  return openConflictRows(pairingId, true);
}

std::vector<ConflictRow> AppDatabase::listOpenConflictPaths(const std::string& pairingId) {
  return openConflictRows(pairingId, false);
}

// Shared by both public lists, which take no lock themselves; it is taken here.
std::vector<ConflictRow> AppDatabase::openConflictRows(const std::string& pairingId, bool withVersions) {
  const Lock held = lock();
  using namespace conflicts_col;
  std::vector<ConflictRow> out;
  // The columns in the table's order (conflicts_col); a list of paths
  // leaves the versions in the file, which would otherwise be read and
  // sorted with every row.
  auto st = db_.prepare(std::string("SELECT id, pairing_id, rel_path, conflict_rel_path, device, created_at_ms, "
                                    "resolved_at_ms, resolution") +
                        (withVersions ? ", versions_json" : "") +
                        " FROM conflicts WHERE pairing_id = ? AND resolved_at_ms IS NULL ORDER BY created_at_ms ASC, "
                        "id ASC");
  st.bindAll(pairingId);
  while (st.step()) {
    auto r = st.row();
    // Every column must have its type, although only a few are kept.
    r.text(conflicts_col::pairingId);
    r.text(device);
    r.int64(createdAtMs);
    // NULL in each row that gets here, because of the WHERE clause; the call only checks the type.
    r.optInt64(resolvedAtMs);
    r.optText(resolution);
    ConflictRow row{r.int64(id), r.text(relPath), r.text(conflictRelPath)};
    if (withVersions) {
      std::optional<std::string> versions;
      // A versions column of the wrong type counts as no versions, so the conflict is still
      // listed. The other columns are read outside this try, and a wrong type there fails the
      // whole list.
      try {
        versions = r.optText(versionsJson);
      } catch (const TypeError&) {
      }
      readVersions(versions, row);
    }
    out.push_back(std::move(row));
  }
  return out;
}

void AppDatabase::resolveConflict(int64_t conflictId, const std::string& resolution, int64_t resolvedAtMs) {
  const Lock held = lock();
  // Whether the conflict is still open is not checked: a second call overwrites the first
  // resolution and time, and an unknown id changes nothing.
  db_.prepare("UPDATE conflicts SET resolved_at_ms = ?, resolution = ? WHERE id = ?")
      .bindAll(resolvedAtMs, resolution, conflictId)
      .run();
}

void AppDatabase::resolveConflicts(const std::vector<std::pair<int64_t, std::string>>& resolutions,
                                   int64_t resolvedAtMs) {
  const Lock held = lock();
  // Prepared once and bound anew for each pair. Unless the caller has opened a transaction, each
  // run commits by itself, so a failure midway leaves the earlier conflicts resolved.
  auto update = db_.prepare("UPDATE conflicts SET resolved_at_ms = ?, resolution = ? WHERE id = ?");
  for (const auto& [id, resolution] : resolutions) {
    update.bindAll(resolvedAtMs, resolution, id);
    update.run();
  }
}

}  // namespace tw::data
