/*
 * Turns a sync report and its nested records into JSON and back. Reading goes through small
 * helpers that look a member up, check its JSON type and throw TypeError naming the place and the
 * type found. SyncReport::fromJson passes each conflict on to ConflictRecord::fromJson, which
 * reads its two versions through readVersion. The first bad member ends the read, so the caller
 * gets a complete report or an exception.
 */
#include "engine/src/model/report.h"

#include "core/errors.h"

namespace tw::engine {
namespace {

// A missing member arrives as a null pointer and reads "null", just like a JSON null, so the error
// text does not tell the two apart.
const char* typeName(const ordered_json* v) {
  if (!v || v->is_null()) return "null";
  if (v->is_string()) return "string";
  if (v->is_boolean()) return "bool";
  if (v->is_number_integer() || v->is_number_unsigned()) return "int";
  if (v->is_number_float()) return "double";
  if (v->is_array()) return "list";
  return "map";
}

[[noreturn]] void wrongType(std::string_view where, std::string_view expected, const ordered_json* v) {
  throw TypeError("SyncReport " + std::string(where) + ": expected " + std::string(expected) + ", found " +
                  typeName(v));
}

std::string readString(const ordered_json& object, std::string_view key, std::string_view where) {
  const ordered_json* v = json::member(object, key);
  auto s = v ? json::asString(*v) : std::nullopt;
  // Tests whether a string was found, not its text, so an empty one passes.
  if (!s) wrongType(std::string(where) + "." + std::string(key), "string", v);
  return *s;
}

int64_t readInt(const ordered_json& object, std::string_view key, std::string_view where = "") {
  const ordered_json* v = json::member(object, key);
  auto i = v ? json::asInt64(*v) : std::nullopt;
  // Members of the report itself are named bare. Nested ones get their path: a missing localSize
  // under "file" gives "SyncReport conflicts[].file.localSize: expected int, found null".
  if (!i) wrongType(where.empty() ? std::string(key) : std::string(where) + "." + std::string(key), "int", v);
  return *i;
}

std::optional<int64_t> readOptInt(const ordered_json& object, std::string_view key, std::string_view where) {
  const ordered_json* v = json::member(object, key);
  // Only absence reads as none; a value of another type still throws, through readInt.
  if (!v || v->is_null()) return std::nullopt;
  return readInt(object, key, where);
}

// The elements of an array member; `optional` lets a missing or null member
// read as empty.
const ordered_json* readArray(const ordered_json& object, std::string_view key, bool optional) {
  const ordered_json* v = json::member(object, key);
  // `optional` forgives absence, not a wrong type: a string under "notes" still throws. Null is
  // returned only when `optional` is true.
  if ((!v || v->is_null()) && optional) return nullptr;
  if (!v || !v->is_array()) wrongType(key, "list", v);
  return v;
}

void requireObject(const ordered_json& v, std::string_view where) {
  if (!v.is_object()) wrongType(where, "map", &v);
}

// A version member of a conflict; missing or null reads as none.
std::optional<ConflictVersion> readVersion(const ordered_json& object, std::string_view key) {
  const ordered_json* v = json::member(object, key);
  if (!v || v->is_null()) return std::nullopt;
  const std::string where = "conflicts[]." + std::string(key);
  requireObject(*v, where);
  // Filled by position, so the order must match the fields of ConflictVersion; two swapped sizes
  // would still compile.
  return ConflictVersion{readInt(*v, "localSize", where), readInt(*v, "localMtimeMicros", where),
                         readString(*v, "remoteRef", where), readInt(*v, "remoteSize", where),
                         readOptInt(*v, "remoteModifiedMs", where)};
}

}  // namespace

ordered_json FileFailure::toJson() const {
  ordered_json j = ordered_json::object();
  j["relPath"] = relPath;
  j["message"] = message;
  return j;
}

ordered_json ConflictVersion::toJson() const {
  ordered_json j = ordered_json::object();
  j["localSize"] = localSize;
  j["localMtimeMicros"] = localMtimeMicros;
  j["remoteRef"] = remoteRef;
  j["remoteSize"] = remoteSize;
  // An unknown time is written as null, keeping the key present; readOptInt turns it back into
  // none.
  j["remoteModifiedMs"] = remoteModifiedMs ? ordered_json(*remoteModifiedMs) : ordered_json(nullptr);
  return j;
}

ordered_json ConflictRecord::toJson() const {
  ordered_json j = ordered_json::object();
  j["relPath"] = relPath;
  j["conflictRelPath"] = conflictRelPath;
  j["device"] = device;
  // A version that is none is left out altogether, which readVersion accepts.
  if (file) j["file"] = file->toJson();
  if (copy) j["copy"] = copy->toJson();
  return j;
}

ConflictRecord ConflictRecord::fromJson(const ordered_json& e) {
  requireObject(e, "conflicts[]");
  return ConflictRecord{readString(e, "relPath", "conflicts[]"), readString(e, "conflictRelPath", "conflicts[]"),
                        readString(e, "device", "conflicts[]"), readVersion(e, "file"), readVersion(e, "copy")};
}

ordered_json SyncReport::toJson() const {
  ordered_json j = ordered_json::object();
  j["pairingId"] = pairingId;
  j["startedAtMs"] = startedAtMs;
  j["durationMs"] = durationMs;
  j["filesTransferred"] = filesTransferred;
  j["bytesTransferred"] = bytesTransferred;
  j["filesDeleted"] = filesDeleted;
  j["status"] = std::string(kSyncStatusNames.name(status));
  // Created before the loop so that an empty list is stored as []. fromJson needs this for
  // "failures", where a missing or null member throws.
  j["failures"] = ordered_json::array();
  for (const auto& f : failures) j["failures"].push_back(f.toJson());
  j["conflicts"] = ordered_json::array();
  for (const auto& c : conflicts) j["conflicts"].push_back(c.toJson());
  j["notes"] = ordered_json::array();
  for (const auto& n : notes) j["notes"].push_back(n);
  return j;
}

SyncReport SyncReport::fromJson(const ordered_json& json) {
  requireObject(json, "report");
  SyncReport r;
  r.pairingId = readString(json, "pairingId", "report");
  r.startedAtMs = readInt(json, "startedAtMs");
  r.durationMs = readInt(json, "durationMs");
  r.filesTransferred = readInt(json, "filesTransferred");
  r.bytesTransferred = readInt(json, "bytesTransferred");
  r.filesDeleted = readInt(json, "filesDeleted");
  r.status = kSyncStatusNames.parse(readString(json, "status", "report"));
  // Dereferenced without a check because readArray, with `optional` false, either throws or
  // returns an array.
  for (const auto& e : *readArray(json, "failures", false)) {
    requireObject(e, "failures[]");
    r.failures.push_back(FileFailure{readString(e, "relPath", "failures[]"), readString(e, "message", "failures[]")});
  }
  if (const auto* conflicts = readArray(json, "conflicts", true)) {
    for (const auto& e : *conflicts) r.conflicts.push_back(ConflictRecord::fromJson(e));
  }
  if (const auto* notes = readArray(json, "notes", true)) {
    for (const auto& e : *notes) {
      auto s = json::asString(e);
      // The list may be null, but an element of it may not: [null] throws here.
      if (!s) wrongType("notes[]", "string", &e);
      r.notes.push_back(*s);
    }
  }
  return r;
}

}  // namespace tw::engine
