#pragma once
// The outcome of one run of one pairing.

#include <cstdint>
#include <string>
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

struct ConflictRecord {
  std::string relPath;
  std::string conflictRelPath;
  std::string device;
  // {"relPath", "conflictRelPath", "device"}
  ordered_json toJson() const;
  bool operator==(const ConflictRecord&) const = default;
};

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
