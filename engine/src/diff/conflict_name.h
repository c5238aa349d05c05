#pragma once
// Names of conflict copies: the local version of a file both sides changed is
// kept beside it under a name carrying the device and the date.

#include <cstddef>
#include <string>
#include <string_view>

namespace tw::engine {

// 'docs/a.txt', 'laptop', '2024-03-07' -> 'docs/a (conflict from laptop on 2024-03-07).txt';
// attempt n > 0 adds " <n+1>" after the date. A name whose copy would pass
// kMaxNameBytes in its last segment has its stem cut at a character and
// tagged with a short hash of the whole name, so the copy fits every file
// system and server and two long names never share a copy's name.
inline constexpr std::size_t kMaxNameBytes = 255;
std::string conflictName(std::string_view relPath, std::string_view deviceName, std::string_view dateStamp,
                         int attempt = 0);

// The start of the name of each copy conflictName gives relPath whose stem
// it does not cut: "docs/a (conflict from " for "docs/a.txt".
std::string conflictCopyPrefix(std::string_view relPath);
// Whether copyRelPath is a name conflictName gives relPath for some device,
// date and attempt (a name with a cut stem is not recognised).
bool isConflictCopyOf(std::string_view copyRelPath, std::string_view relPath);

// The device name as it appears inside a conflict name: control characters
// and / \ : * ? " ' < > | become spaces, white space runs collapse, the ends
// are trimmed, "device" when nothing is left, then at most 40 code points.
std::string safeDeviceName(std::string_view name);

}  // namespace tw::engine
