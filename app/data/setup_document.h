#pragma once
// SetupDocument: the whole setup of one device (accounts without credentials,
// pairings, their rules, the notification switch and the theme) in the JSON
// form that setup files and setup codes carry. Parsing, validating and
// encoding are pure: no file, database or clock is touched.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/models.h"
#include "core/errors.h"

namespace tw::data {

// Largest accepted document or setup file, in bytes.
inline constexpr size_t kSetupMaxBytes = 2 * 1024 * 1024;
// Deepest nesting of arrays and objects a document may hold, its own object
// counted; the format itself needs five levels.
inline constexpr size_t kSetupMaxNesting = 32;
inline constexpr std::string_view kSetupFileName = "tarnwicker-setup.json";

// Raised when a setup is to be imported or applied while another one is
// being applied: nothing is read and nothing changes. A second application
// while the first waits for runs to drain would resume admission under the
// first one's replacement. Defined with the document so that the texts of
// the interface can tell it from other state errors by its type.
class SetupApplyUnderWay : public StateError {
 public:
  SetupApplyUnderWay() : StateError("A setup is already being applied") {}
};

// Raised when two pairings of a document overlap (overlappingPairing): the
// later one in the document and the one it overlaps, by name.
class SetupPairingsOverlap : public FormatError {
 public:
  SetupPairingsOverlap(std::string pairing, std::string other);
  const std::string& pairing() const noexcept { return pairing_; }
  const std::string& other() const noexcept { return other_; }

 private:
  std::string pairing_;
  std::string other_;
};

struct SetupDocument {
  // When the document was made, microseconds since the epoch (UTC).
  int64_t exportedAtUs = 0;
  // Only notificationsEnabled and themeMode travel; none when the document's
  // settings object is empty.
  std::optional<AppSettings> settings;
  std::vector<Account> accounts;
  std::vector<Pairing> pairings;
  // Pairing id -> its rules in list order; one entry per pairing when valid.
  OrderedMap<std::vector<FilterRuleRecord>> rulesByPairing;

  // Parses and validates `text`. Every failure is a FormatError: the
  // readers' "<path> must be ..." messages, "Unsupported setup format",
  // "Unsupported setup version", "Setup document exceeds 2 MiB", "Setup
  // document is nested too deeply" (refused before the JSON is built), the
  // JSON reader's and glob parser's own errors, checkFolders' refusals, and
  // "Invalid setup document: " followed by the text of any other failure
  // (chiefly validation).
  static SetupDocument parse(std::string_view text);

  // Throws ArgumentError with the first broken rule's message.
  void validate() const;

  // Refuses the first pairing whose folders may not be linked
  // (pairing_folders.h) with a FormatError that begins with the field's
  // path and names the pairing: a local folder that is not absolute, "/" or
  // `homeFolder` itself, a remote folder with a "." or ".." piece. Then the
  // first pairing that overlaps one before it in the document
  // (overlappingPairing, the local folders as they resolve on this device)
  // with SetupPairingsOverlap. parse
  // applies it without a home folder (empty skips that rule); applying an
  // imported document applies it with the device's own.
  void checkFolders(std::string_view homeFolder) const;

  // Validates, then the compact JSON text (version 2).
  std::string encode() const;
  // The setup file's content: the same JSON with two-space indentation and
  // no final line break.
  std::string encodeFile() const;
  // Reads a setup file; one over 2 MiB is refused with "Setup file exceeds
  // 2 MiB" before it is read. A file that cannot be opened or read throws
  // FileSystemError.
  static SetupDocument parseFile(const std::string& path);

  bool operator==(const SetupDocument&) const = default;
};

// ISO-8601 UTC text of a time: "2024-05-01T10:00:00.000Z", with three more
// digits of microseconds only when they are not zero.
std::string isoUtc(int64_t epochMicros);

}  // namespace tw::data
