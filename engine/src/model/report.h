#pragma once
// The outcome of one run of one pairing.

#include <cstdint>
#include <string>
#include <vector>

#include "core/enum_names.h"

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
  bool operator==(const FileFailure&) const = default;
};

struct ConflictRecord {
  std::string relPath;
  std::string conflictRelPath;
  std::string device;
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
  bool operator==(const SyncReport&) const = default;
};

}  // namespace tw::engine
