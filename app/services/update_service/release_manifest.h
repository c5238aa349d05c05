#pragma once
// The release manifest: a small JSON document naming the newest release,
// its release notes and one installer per platform. Every field is checked
// strictly; any fault is a FormatError whose message names the field.

#include <string>
#include <string_view>

#include "app/services/update_service/semantic_version.h"

namespace tw::app {

// A newer release than the running one.
struct ReleaseInfo {
  SemanticVersion version;
  std::string downloadUrl;  // HTTPS address of the installer
  std::string notesUrl;     // HTTPS address of the release notes
  bool operator==(const ReleaseInfo&) const = default;
};

// True when the address parses strictly, its scheme is "https" in any case,
// its host is not empty and it carries no user information.
bool isHttpsAddress(std::string_view address);

// Reads a manifest for one platform key ("windows"). Throws FormatError:
// "Invalid manifest", "Invalid version", "Invalid notesUrl", "Invalid
// platforms", "Invalid platforms.<key>", "Invalid platforms.<key>.url",
// "Invalid platforms.<key>.sha256", "Invalid installer checksum", or the
// semantic-version parser's error. The installer digest is checked for its
// form (64 hexadecimal digits) and not kept.
ReleaseInfo parseReleaseManifest(std::string_view text, std::string_view platform);

}  // namespace tw::app
