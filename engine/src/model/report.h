#pragma once
// The outcome of one run of one pairing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/enum_names.h"
#include "core/json.h"

namespace tw::engine {

enum class SyncStatus { ok, partial, attention, failed };

inline constexpr EnumNames<SyncStatus, 4> kSyncStatusNames{"SyncStatus",
                                                           {{{SyncStatus::ok, "ok"},
                                                             {SyncStatus::partial, "partial"},
                                                             {SyncStatus::attention, "attention"},
                                                             {SyncStatus::failed, "failed"}}}};

struct FileFailure {
  std::string relPath;  // "" for a failure of the whole run
  std::string message;  // the error's text, whole
  // {"relPath", "message"}
  ordered_json toJson() const;
  bool operator==(const FileFailure&) const = default;
};

// One path of a conflict as the run left it on both sides: the local file
// by size and time, the server's by its ref (or, without one, its size and
// time). A resolution acts only on these versions.
struct ConflictVersion {
  int64_t localSize = 0;
  int64_t localMtimeMicros = 0;
  std::string remoteRef;  // "" when the server gave none
  int64_t remoteSize = 0;
  std::optional<int64_t> remoteModifiedMs = std::nullopt;
  // {"localSize", "localMtimeMicros", "remoteRef", "remoteSize", "remoteModifiedMs"}
  ordered_json toJson() const;
  bool operator==(const ConflictVersion&) const = default;
};

struct ConflictRecord {
  std::string relPath;
  std::string conflictRelPath;
  std::string device;
  // The file at relPath (the other side's version, downloaded) and the
  // conflict copy (this device's, uploaded), once the run has put each in
  // place on both sides; none when it did not get that far.
  std::optional<ConflictVersion> file = std::nullopt;
  std::optional<ConflictVersion> copy = std::nullopt;
  // {"relPath", "conflictRelPath", "device"}, then "file" and "copy" when
  // known.
  ordered_json toJson() const;
  // Reads what toJson wrote; "file" and "copy" may be missing or null (a
  // report stored before they were recorded).
  static ConflictRecord fromJson(const ordered_json& json);
  bool operator==(const ConflictRecord&) const = default;
};

// Notes are stored in English and shown in the user's language; a note of
// a known form is this prefix and then a relative path.
// A local file left out of the run because its name holds a backslash,
// which no remote path carries.
inline constexpr std::string_view kBackslashNameNote = "skipped, a backslash in the name cannot go to the remote: ";

struct SyncReport {
  std::string pairingId;
  int64_t startedAtMs = 0;
  int64_t durationMs = 0;
  int64_t filesTransferred = 0;
  int64_t bytesTransferred = 0;
  int64_t filesDeleted = 0;
  SyncStatus status = SyncStatus::ok;
  std::vector<FileFailure> failures;
  std::vector<ConflictRecord> conflicts;
  std::vector<std::string> notes;

  // The stored form: every member always present, in field order. Store it
  // with json::dump (compact; invalid UTF-8 is replaced, never thrown).
  ordered_json toJson() const;
  // Strict reading. A missing or null required member, or one of another
  // JSON type (an integer written as 1.5 or "12"), throws TypeError; an
  // unknown status throws ArgumentError. "conflicts" and "notes" may be
  // missing or null; "failures" may not. Unlisted members are ignored.
  static SyncReport fromJson(const ordered_json& json);

  bool operator==(const SyncReport&) const = default;
};

}  // namespace tw::engine
